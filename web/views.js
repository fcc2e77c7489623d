// The views that the editor and the frame host for each other, registered once as
// application components: the root window places the play bar, the editor and the key
// panel; the play bar opens the member centre. Neither folder imports the other's files.
import { defineAsyncComponent } from 'vue';
import { PlayBar, TinymceEditor, InsertKeyBoard } from './editor/index.js';

// The member centre is loaded when first shown.
const Member = defineAsyncComponent(() => import('./frame/index.js').then((frame) => frame.Member));

export default {
  install(app) {
    app.component('PlayBar', PlayBar);
    app.component('TinymceEditor', TinymceEditor);
    app.component('InsertKeyBoard', InsertKeyBoard);
    app.component('Member', Member);
  },
};

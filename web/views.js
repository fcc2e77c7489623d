// The editor's views that the root window places (the play bar, the editor and the key panel),
// registered once as application components, so that the frame never imports the editor's files.
// The editor reaches the frame only through the play bar's commands (shared/playbarCommands.js).
import { PlayBar, TinymceEditor, InsertKeyBoard } from './editor/index.js';

export default {
  install(app) {
    app.component('PlayBar', PlayBar);
    app.component('TinymceEditor', TinymceEditor);
    app.component('InsertKeyBoard', InsertKeyBoard);
  },
};

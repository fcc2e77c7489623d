// The Element Plus components and directives the page uses, registered by name. Registering
// only these (instead of the whole library) keeps the rest of the library out of the page's
// script, which the web view must fetch and compile before anything shows. Those the editor's
// window shows at start are part of the page's script; the others (tables, dialogs and the
// controls of the member centre, the lists and the settings) are loaded when a view first
// shows one.
import { defineAsyncComponent } from 'vue';
// Those of the start, one list (./elementPlusParts.js): every name exported there is registered.
import * as atStart from './elementPlusParts.js';

// Each library module with the components it gives.
const later = [
  [() => import('element-plus/es/components/collapse/index.mjs'), ['ElCollapse', 'ElCollapseItem']],
  [() => import('element-plus/es/components/dialog/index.mjs'), ['ElDialog']],
  [() => import('element-plus/es/components/divider/index.mjs'), ['ElDivider']],
  [() => import('element-plus/es/components/empty/index.mjs'), ['ElEmpty']],
  [() => import('element-plus/es/components/input-number/index.mjs'), ['ElInputNumber']],
  [() => import('element-plus/es/components/progress/index.mjs'), ['ElProgress']],
  [() => import('element-plus/es/components/radio/index.mjs'), ['ElRadio', 'ElRadioGroup']],
  [() => import('element-plus/es/components/switch/index.mjs'), ['ElSwitch']],
  [() => import('element-plus/es/components/table/index.mjs'), ['ElTable', 'ElTableColumn']],
  [() => import('element-plus/es/components/tag/index.mjs'), ['ElTag']],
];

export default {
  install(app) {
    for (const plugin of Object.values(atStart)) app.use(plugin);
    for (const [load, names] of later)
      for (const name of names)
        app.component(
          name,
          defineAsyncComponent(() => load().then((m) => m[name])),
        );
  },
};

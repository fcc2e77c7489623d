// Registers the Element Plus components and directives the page uses (./elementPlusParts.js) by
// name. Registering only these (instead of the whole library) keeps the rest of the library out of
// the page's script, which the web view must fetch and compile before anything shows.
import * as parts from './elementPlusParts.js';

export default {
  install(app) {
    for (const plugin of Object.values(parts)) app.use(plugin);
  },
};

// Exports the "second" plugin for module bundlers.
require('./plugin.js');

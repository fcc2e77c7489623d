// The time-mark plugin as the editor library's tree delivers it under /tinymce/plugins/second/:
// plain scripts for the library's own loader by URL. The build makes them from the page's
// module (./secondPlugin.js), so the plugin is written once.
import { minifySync } from 'vite';
import { TIME_ELEMENT_ID, timeMarkHtml, insertTimeMark, installTimeMarkCaret, registerSecondPlugin } from './secondPlugin.js';

export const SECOND_PLUGIN_DIR = 'plugins/second';

/** The folder's files by name: index.js, plugin.js and its compact twin plugin.min.js. */
export function secondPluginFiles() {
  const plugin = [
    '/**',
    ' * The time-mark plugin "second": the command "second", its toolbar button and the mark',
    ` * ${timeMarkHtml('HH:MM:SS')} taken from the play bar's time element.`,
    ' */',
    '(function () {',
    "  'use strict';",
    `  var TIME_ELEMENT_ID = ${JSON.stringify(TIME_ELEMENT_ID)};`,
    `${timeMarkHtml}`,
    `${insertTimeMark}`,
    `${installTimeMarkCaret}`,
    `(${registerSecondPlugin})(tinymce);`,
    '}());',
    '',
  ].join('\n');
  const min = minifySync('plugin.js', plugin);
  if (min.errors.length) throw new Error(`the time-mark plugin does not minify: ${min.errors.map((e) => e.message).join('; ')}`);
  return {
    'index.js': '// Exports the "second" plugin for module bundlers.\nrequire(\'./plugin.js\');\n',
    'plugin.js': plugin,
    'plugin.min.js': min.code,
  };
}

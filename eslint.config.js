// Lint rules of the front end, the shell's page modules, the stand-ins, the tests and the
// benchmarks. Layout is Prettier's (.prettierrc.json); these rules look for mistakes.
import js from '@eslint/js';
import vue from 'eslint-plugin-vue';
import globals from 'globals';
import prettier from 'eslint-config-prettier';

// The page's layout, checked: a subsystem is reached from outside only through its index.js; the
// frame and the editor never import each other (the frame places the editor's views through
// ../views.js, the play bar asks the frame for its overlays through shared/playbarCommands.js);
// the shared stores and helpers import no subsystem. Imports are relative, so a rule is written per
// folder depth: from web/<subsystem>/<depth folders>/file, '../' repeated depth+1 times reaches web/.
const SUBSYSTEMS = ['frame', 'editor', 'service', 'subtitles', 'recognition', 'proofreading', 'records'];
const NEVER_EACH_OTHER = { frame: 'editor', editor: 'frame' };
const MAX_DEPTH = 4;
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function layoutPatterns(own, up) {
  const root = escape(up);
  const others = SUBSYSTEMS.filter((s) => s !== own);
  const patterns = [];
  if (own === 'shared') {
    patterns.push({ regex: `^${root}(${SUBSYSTEMS.join('|')})/`, message: 'shared/ serves every subsystem and imports none of them.' });
    return patterns;
  }
  if (NEVER_EACH_OTHER[own]) {
    const other = NEVER_EACH_OTHER[own];
    patterns.push({
      regex: `^${root}${other}/`,
      message: `${own}/ and ${other}/ never import each other: the frame places the editor's views through views.js, the editor sends it commands.`,
    });
  }
  const reachable = others.filter((s) => s !== NEVER_EACH_OTHER[own]);
  // Style sheets the page entry links are files, not a subsystem's code.
  patterns.push({ regex: `^${root}(${reachable.join('|')})/(?!index\\.js$)(?!.*\\.css$)`, message: 'Reach another subsystem through its index.js.' });
  return patterns;
}

function layoutRules() {
  const blocks = [{ files: ['web/*.js'], rules: { 'no-restricted-imports': ['error', { patterns: layoutPatterns(null, './') }] } }];
  for (const own of [...SUBSYSTEMS, 'shared']) {
    for (let depth = 0; depth < MAX_DEPTH; depth++) {
      const folders = '*/'.repeat(depth);
      blocks.push({
        files: [`web/${own}/${folders}*.js`, `web/${own}/${folders}*.vue`],
        ignores: ['**/*.test.js'],
        rules: { 'no-restricted-imports': ['error', { patterns: layoutPatterns(own, '../'.repeat(depth + 1)) }] },
      });
    }
  }
  return blocks;
}

export default [
  { ignores: ['dist/', 'build/', 'node_modules/', 'standin/certs/', 'standin/keys/'] },
  js.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // `_` names what a signature or a catch must take and does not use.
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' }],
      // Component, event and property names are the system's own (Member, emit_playBar, isJiaoDui).
      'vue/multi-word-component-names': 'off',
      'vue/v-on-event-hyphenation': 'off',
      'vue/attribute-hyphenation': 'off',
      'vue/prop-name-casing': 'off',
      // Errors reach the user as texts; where a cause matters it is logged where it is caught.
      'preserve-caught-error': 'off',
    },
  },
  ...layoutRules(),
  // Tests define the small components they mount beside the test.
  { files: ['**/*.test.js'], rules: { 'vue/one-component-per-file': 'off' } },
  // Scripts the web engine runs as they are, not as modules.
  { files: ['shell/js/bridge.js', 'shell/src/**/*.js'], languageOptions: { sourceType: 'script' } },
  // The capture's processor runs in the audio worklet's scope.
  { files: ['web/public/js/*.js'], languageOptions: { globals: { ...globals.audioWorklet } } },
  prettier,
];

// Lint rules of the front end, the shell's page modules, the stand-ins, the tests and the
// benchmarks. Layout is Prettier's (.prettierrc.json); these rules look for mistakes.
import js from '@eslint/js';
import vue from 'eslint-plugin-vue';
import globals from 'globals';
import prettier from 'eslint-config-prettier';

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
  // Tests define the small components they mount beside the test.
  { files: ['**/*.test.js'], rules: { 'vue/one-component-per-file': 'off' } },
  // Scripts the web engine runs as they are, not as modules.
  { files: ['shell/js/bridge.js', 'shell/src/**/*.js'], languageOptions: { sourceType: 'script' } },
  // The capture's processor runs in the audio worklet's scope.
  { files: ['web/public/js/*.js'], languageOptions: { globals: { ...globals.audioWorklet } } },
  prettier,
];

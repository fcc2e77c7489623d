import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.js';
import { fileURLToPath } from 'node:url';

export default mergeConfig(
  viteConfig,
  defineConfig({
    root: fileURLToPath(new URL('.', import.meta.url)),
    test: {
      environment: 'happy-dom',
      // Pages link style sheets; the tests never need their contents.
      environmentOptions: { happyDOM: { settings: { disableCSSFileLoading: true, handleDisabledFileLoadingAsSuccess: true } } },
      include: ['web/**/*.test.js', 'shell/js/**/*.test.js'],
      setupFiles: ['web/test/setup.js'],
      restoreMocks: true,
      // Mounting the whole root view takes a few seconds on a busy machine; a hang still fails.
      testTimeout: 30000,
    },
  }),
);

// Loads the front end's recognition modules (capture, the real-time client and its send
// controller, file streaming) into the running page, bundled as the front-end build bundles
// them, so that a test drives them in the real window with the real shell underneath.
// Afterwards they are at window.__recognition.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { loadInstallSettings } from '../../vite.config.js';
import { root } from './harness.mjs';

const modules = ['useSpeechRecognition', 'fileStreamAsrClient', 'audioStretches', 'audioWorkletRecorder', 'pcmBufferPool', 'protocol'];
let bundled;

async function bundle() {
  if (bundled) return bundled;
  const dir = mkdtempSync(join(tmpdir(), 'vlm-seam-'));
  try {
    const entry = join(dir, 'entry.js');
    const lines = modules.map((m) => `export * from ${JSON.stringify(join(root, 'web', 'recognition', `${m}.js`))};`);
    // The shell's file system as the modules use it, for benchmarks of the same calls.
    lines.push(`export * as shellFs from ${JSON.stringify(join(root, 'shell', 'js', 'fs.js'))};`);
    writeFileSync(entry, lines.join('\n'));
    const [output] = await build({
      configFile: false,
      root: join(root, 'web'),
      logLevel: 'silent',
      resolve: { alias: { '@shell': join(root, 'shell', 'js') } },
      define: { __INSTALL_SETTINGS__: JSON.stringify(loadInstallSettings(join(root, 'config', 'settings.json'))) },
      build: { write: false, minify: false, lib: { entry, formats: ['es'], fileName: 'seam' } },
    });
    bundled = output.output.find((o) => o.type === 'chunk' && o.isEntry).code;
    return bundled;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function loadRecognition(app) {
  const code = await bundle();
  const result = await app.session.executeAsync(
    `const [code, done] = arguments;
     import(URL.createObjectURL(new Blob([code], { type: 'text/javascript' }))).then(
       (m) => { window.__recognition = m; done(true); },
       (e) => done(String(e)));`,
    [code],
  );
  if (result !== true) throw new Error(`could not load the recognition modules in the page: ${result}`);
}

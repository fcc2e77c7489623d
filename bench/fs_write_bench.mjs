// A 115 MB writeFile from the page into the temporary folder (one raw-bytes call through the
// bridge and the file-system plugin), timed beside `cp` of the same bytes on the same disk.
// Prints figures only; the goal is to stay within 2x of cp.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, freshDataDir, binary, root } from '../e2e/lib/harness.mjs';

const runs = Number(process.env.RUNS || 5);
const size = 115 * 1000 * 1000;

if (!existsSync(binary)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const dataDir = freshDataDir();
const tempDir = join(dataDir, 'tmp');
mkdirSync(tempDir, { recursive: true });
const app = await startApp({ dataDir, env: { TMPDIR: tempDir } });
try {
  // The page module as the front end imports it, loaded from the source tree.
  const core = readFileSync(join(root, 'shell/js/core.js'), 'utf8');
  const fs = readFileSync(join(root, 'shell/js/fs.js'), 'utf8');
  const loaded = await app.session.executeAsync(
    `const [core, fs, done] = arguments;
     const url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
     import(url(fs.replace("'./core.js'", JSON.stringify(url(core)))))
       .then((m) => { window.__fs = m; done(true); }, (e) => done(String(e)));`,
    [core, fs],
  );
  if (loaded !== true) throw new Error(`could not load the fs module: ${loaded}`);
  await app.session.setTimeouts({ script: 120000 });

  const pageTimes = [];
  for (let i = 0; i < runs; i++) {
    const r = await app.session.executeAsync(
      `const [size, i, done] = arguments;
       if (!window.__pcm) {
         window.__pcm = new Uint8Array(size);
         for (let k = 0; k < size; k += 4096) window.__pcm[k] = k & 0xff;
       }
       const { writeFile, BaseDirectory } = window.__fs;
       const t0 = performance.now();
       writeFile('vlm_bench_' + i + '.pcm', window.__pcm, { baseDir: BaseDirectory.Temp })
         .then(() => done({ ms: performance.now() - t0 }), (e) => done({ error: String(e) }));`,
      [size, i],
    );
    if (r.error) throw new Error(r.error);
    if (statSync(join(tempDir, `vlm_bench_${i}.pcm`)).size !== size) throw new Error('the written file has the wrong size');
    pageTimes.push(r.ms);
    rmSync(join(tempDir, `vlm_bench_${i}.pcm`));
  }

  // The same bytes once more as the source of cp.
  await app.session.executeAsync(
    `const done = arguments[0];
     window.__fs.writeFile('vlm_bench_src.pcm', window.__pcm, { baseDir: window.__fs.BaseDirectory.Temp }).then(() => done(true));`,
  );
  const src = join(tempDir, 'vlm_bench_src.pcm');
  const cpTimes = [];
  for (let i = 0; i < runs; i++) {
    const dst = join(tempDir, `vlm_bench_cp_${i}.pcm`);
    const t0 = process.hrtime.bigint();
    execFileSync('cp', [src, dst]);
    cpTimes.push(Number(process.hrtime.bigint() - t0) / 1e6);
    rmSync(dst);
  }

  const page = median(pageTimes);
  const cp = median(cpTimes);
  const mb = size / 1e6;
  console.log(`writeFile ${mb} MB from the page   median ${page.toFixed(0)} ms  (${(mb / (page / 1000)).toFixed(0)} MB/s, min ${Math.min(...pageTimes).toFixed(0)}, ${runs} runs)`);
  console.log(`cp of the same ${mb} MB             median ${cp.toFixed(0)} ms  (${(mb / (cp / 1000)).toFixed(0)} MB/s, min ${Math.min(...cpTimes).toFixed(0)}, ${runs} runs)`);
  console.log(`ratio to cp: ${(page / cp).toFixed(2)}x (goal: within 2x)`);
} finally {
  await app.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

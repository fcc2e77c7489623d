// Whole files between the page and the disk: a 115 MB writeFile into the temporary folder and a
// readFile of it back (both over the shell's byte channel), timed beside `cp` of the same bytes
// on the same disk. Prints figures only; the goal is to stay within 3x of cp either way.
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
  const readTimes = [];
  for (let i = 0; i < runs; i++) {
    const r = await app.session.executeAsync(
      `const [size, i, done] = arguments;
       if (!window.__pcm) {
         window.__pcm = new Uint8Array(size);
         for (let k = 0; k < size; k += 4096) window.__pcm[k] = k & 0xff;
       }
       const { writeFile, readFile, BaseDirectory } = window.__fs;
       const name = 'vlm_bench_' + i + '.pcm';
       (async () => {
         let t0 = performance.now();
         await writeFile(name, window.__pcm, { baseDir: BaseDirectory.Temp });
         const write = performance.now() - t0;
         t0 = performance.now();
         const back = await readFile(name, { baseDir: BaseDirectory.Temp });
         const read = performance.now() - t0;
         if (back.byteLength !== size || back[4096] !== window.__pcm[4096]) throw new Error('read back other bytes');
         return { write, read };
       })().then(done, (e) => done({ error: String(e) }));`,
      [size, i],
    );
    if (r.error) throw new Error(r.error);
    if (statSync(join(tempDir, `vlm_bench_${i}.pcm`)).size !== size) throw new Error('the written file has the wrong size');
    pageTimes.push(r.write);
    readTimes.push(r.read);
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
  const read = median(readTimes);
  const cp = median(cpTimes);
  const mb = size / 1e6;
  const line = (what, times) =>
    `${what} median ${median(times).toFixed(0)} ms  (${(mb / (median(times) / 1000)).toFixed(0)} MB/s, min ${Math.min(...times).toFixed(0)}, ${runs} runs)`;
  console.log(line(`writeFile ${mb} MB from the page`.padEnd(34), pageTimes));
  console.log(line(`readFile of it into the page`.padEnd(34), readTimes));
  console.log(line(`cp of the same ${mb} MB`.padEnd(34), cpTimes));
  console.log(`write: ratio to cp ${(page / cp).toFixed(2)}x; read: ratio to cp ${(read / cp).toFixed(2)}x (goal: each within 3x)`);
} finally {
  await app.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

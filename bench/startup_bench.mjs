// Process start to the page's first script: the program beside a bare WebKitGTK host loading the
// same page, and the program's start to its root view mounted with the title set.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ensureDisplay, programEnv, binary, root } from '../e2e/lib/harness.mjs';

const runs = Number(process.env.RUNS || 7);
const dist = join(root, 'dist', 'index.html');
const host = join(tmpdir(), 'vlm-bare-host');

execFileSync('sh', ['-c', `gcc -O2 -o ${host} ${join(root, 'bench', 'bare_host.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`]);
await ensureDisplay();

function once(cmd, args, env) {
  return new Promise((res, rej) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.stderr.on('data', (d) => {
      err += d;
      if (err.includes('startup-probe')) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        child.kill('SIGKILL');
        res(ms);
      }
    });
    child.on('exit', () => {
      clearTimeout(timer);
      if (!err.includes('startup-probe')) rej(new Error(`no probe line: ${err.slice(0, 300)}`));
    });
  });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function series(label, cmd, args, extraEnv) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const data = mkdtempSync(join(tmpdir(), 'vlm-bench-'));
    times.push(await once(cmd, args, programEnv(data, { SHELL_AUTOMATION: '', ...extraEnv })));
  }
  console.log(`${label.padEnd(44)} median ${median(times).toFixed(0)} ms  (min ${Math.min(...times).toFixed(0)}, ${runs} runs)`);
  return median(times);
}

if (!existsSync(binary) || !existsSync(dist)) {
  console.log('build the program and the front end first (make native)');
  process.exit(0);
}
const bare = await series('bare WebKitGTK host, first script', host, [pathToFileURL(resolve(dist)).href], {});
const ours = await series('vlm_rec, first script', binary, [], { SHELL_STARTUP_PROBE: 'first-script' });
console.log(`ratio to the bare host: ${(ours / bare).toFixed(2)}x (goal: within 1.15x)`);
await series('vlm_rec, root view mounted and title set', binary, [], { SHELL_STARTUP_PROBE: 'title' });

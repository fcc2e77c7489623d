// Process start to the page's first script: the program beside a bare WebKitGTK host loading the
// same page; the program's start to its root view mounted with the title set, and to an editor
// that takes keys, beside the bare host's first script.
import { spawn } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ensureDisplay, programEnv, binary, root } from '../e2e/lib/harness.mjs';
import { bareHost, buildBareHost, median } from './lib/hosts.mjs';

const runs = Number(process.env.RUNS || 7);
const dist = join(root, 'dist', 'index.html');

buildBareHost();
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
const bare = await series('bare WebKitGTK host, first script', bareHost, [pathToFileURL(resolve(dist)).href], {});
const ours = await series('vlm_rec, first script', binary, [], { SHELL_STARTUP_PROBE: 'first-script' });
console.log(`ratio to the bare host: ${(ours / bare).toFixed(2)}x (goal: within 1.15x)`);
await series('vlm_rec, root view mounted and title set', binary, [], { SHELL_STARTUP_PROBE: 'title' });
const editor = await series('vlm_rec, start to a usable editor', binary, [], { SHELL_STARTUP_PROBE: 'editor' });
console.log(`start to a usable editor beside the bare host's first script: ${(editor / bare).toFixed(2)}x (goal: within 1.5x)`);

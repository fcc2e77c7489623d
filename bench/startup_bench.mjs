// Process start to the page's first script: the program beside a bare WebKitGTK host loading the
// same page; then the program's start to each moment on its way to an editor that takes keys
// (window shown, first script, the page's modules evaluated, the root view mounted, the title
// set, the editor library's init done, the first frame that holds the editor drawn), and the
// last of them beside the bare host's first script.
import { spawn } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ensureDisplay, programEnv, binary, root, removeQuietly } from '../e2e/lib/harness.mjs';
import { bareHost, buildBareHost, median } from './lib/hosts.mjs';

const runs = Number(process.env.RUNS || 7);
const dist = join(root, 'dist', 'index.html');

buildBareHost();
await ensureDisplay();

// One start with a fresh data folder: the time from spawning to each "startup-mark" line, up
// to the "startup-probe" line of the named moment.
function once(cmd, args, env) {
  return new Promise((res, rej) => {
    const t0 = process.hrtime.bigint();
    const since = () => Number(process.hrtime.bigint() - t0) / 1e6;
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const marks = {};
    let err = '';
    let seen = 0;
    let done = false;
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.stderr.on('data', (d) => {
      err += d;
      const lines = err.split('\n');
      for (const line of lines.slice(seen, -1)) {
        const mark = /^startup-mark (\S+)/.exec(line);
        if (mark && !(mark[1] in marks)) marks[mark[1]] = since();
        if (line.startsWith('startup-probe') && !done) {
          done = true;
          marks.probe = since();
          clearTimeout(timer);
          child.kill('SIGKILL');
          res(marks);
        }
      }
      seen = lines.length - 1;
    });
    child.on('exit', () => {
      clearTimeout(timer);
      if (!done) rej(new Error(`no probe line: ${err.slice(0, 300)}`));
    });
  });
}

async function series(cmd, args, extraEnv) {
  const results = [];
  for (let i = 0; i < runs; i++) {
    const data = mkdtempSync(join(tmpdir(), 'vlm-bench-'));
    results.push(await once(cmd, args, programEnv(data, { SHELL_AUTOMATION: '', ...extraEnv })));
    await removeQuietly(data);
  }
  return results;
}

function line(label, times) {
  console.log(`${label.padEnd(56)} median ${median(times).toFixed(0)} ms  (min ${Math.min(...times).toFixed(0)}, ${times.length} runs)`);
  return median(times);
}

if (!existsSync(binary) || !existsSync(dist)) {
  console.log('build the program and the front end first (make native)');
  process.exit(0);
}
const bare = line(
  'bare WebKitGTK host, first script',
  (await series(bareHost, [pathToFileURL(resolve(dist)).href], {})).map((m) => m.probe),
);
const ours = line(
  'vlm_rec, first script',
  (await series(binary, [], { SHELL_STARTUP_PROBE: 'first-script' })).map((m) => m.probe),
);
console.log(`ratio to the bare host: ${(ours / bare).toFixed(2)}x (goal: within 1.15x)`);

// The moments of one start, in the order they come.
const moments = [
  ['window-shown', 'window shown'],
  ['first-script', 'first script'],
  ['modules-evaluated', "page's modules evaluated"],
  ['app-mounted', 'root view mounted'],
  ['title', 'root view mounted and title set'],
  ['editor-init', 'editor library ready (init done)'],
];
const starts = await series(binary, [], { SHELL_STARTUP_PROBE: 'editor' });
for (const [key, label] of moments) {
  const times = starts.map((m) => m[key]).filter((t) => t !== undefined);
  if (times.length) line(`vlm_rec, ${label}`, times);
}
const editor = line(
  'vlm_rec, start to a usable editor (first frame drawn)',
  starts.map((m) => m.probe),
);
console.log(`start to a usable editor beside the bare host's first script: ${(editor / bare).toFixed(2)}x (goal: within 1.5x)`);

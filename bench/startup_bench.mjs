// Start-up, as whole processes started round by round in turn, each with a fresh data folder:
// - launch to a usable editor (the first frame drawn that holds an editor taking keys) beside a
//   bare WebKitGTK host showing a bare editor page with the program's editor configuration;
// - launch to the page's first script beside the bare host's first script of the same page.
// The program's moments on its way to the editor are printed under the first figure.
import { spawn } from 'node:child_process';
import { mkdtempSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ensureDisplay, programEnv, binary, root, removeQuietly } from '../e2e/lib/harness.mjs';
import { bareHost, buildBareHost } from './lib/hosts.mjs';
import { bareEditorPage } from './lib/bare_editor.mjs';
import { ratioLine, valueLine } from './lib/report.mjs';

const rounds = Number(process.env.RUNS || 9);
const dist = join(root, 'dist', 'index.html');

if (!existsSync(binary) || !existsSync(dist)) {
  console.log('build the program and the front end first (make native)');
  process.exit(0);
}
buildBareHost();
await ensureDisplay();

// One start with a fresh data folder: the time from spawning to each "startup-mark" line, up
// to the "startup-probe" line that ends it.
async function once(cmd, args, extraEnv) {
  const data = mkdtempSync(join(tmpdir(), 'vlm-bench-'));
  try {
    return await new Promise((res, rej) => {
      const t0 = process.hrtime.bigint();
      const since = () => Number(process.hrtime.bigint() - t0) / 1e6;
      const child = spawn(cmd, args, { env: programEnv(data, { SHELL_AUTOMATION: '', ...extraEnv }), stdio: ['ignore', 'ignore', 'pipe'] });
      const marks = {};
      let err = '';
      let seen = 0;
      let done = false;
      const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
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
  } finally {
    await removeQuietly(data);
  }
}

const editorPage = bareEditorPage();
const starts = { bareEditor: [], editor: [], bareScript: [], script: [] };
for (let round = 0; round < rounds; round++) {
  starts.bareEditor.push(await once(bareHost, [editorPage], { BARE_HOST_PAGE_PROBE: '1' }));
  starts.editor.push(await once(binary, [], { SHELL_STARTUP_PROBE: 'editor' }));
  starts.bareScript.push(await once(bareHost, [pathToFileURL(resolve(dist)).href], {}));
  starts.script.push(await once(binary, [], { SHELL_STARTUP_PROBE: 'first-script' }));
}

const probes = (list) => list.map((m) => m.probe);
ratioLine('start-up: launch to a usable editor', probes(starts.editor), probes(starts.bareEditor), {
  anchorName: 'the bare editor page in a bare host',
});
const moments = [
  ['window-shown', 'window shown'],
  ['first-script', 'first script'],
  ['modules-evaluated', "page's modules evaluated"],
  ['app-mounted', 'root view mounted'],
  ['editor-init', 'editor library ready (init done)'],
];
for (const [key, label] of moments) {
  const times = starts.editor.map((m) => m[key]).filter((t) => t !== undefined);
  if (times.length) valueLine(`program, ${label}`, times);
}
ratioLine("start-up: launch to the page's first script", probes(starts.script), probes(starts.bareScript), {
  anchorName: "a bare host's first script of the same page",
});

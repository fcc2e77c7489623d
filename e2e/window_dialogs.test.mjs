// Window events, dialogs and global shortcuts in the real window. Xvfb has no desktop, so the
// test starts a minimal window manager of its own (the shell's test helper) to carry out full
// screen and keep-above, and drags files from a helper program with real pointer input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync, mkdirSync, readdirSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startApp, ensureDisplay, freshDataDir, binary, root, childrenOf, cpuTicks, sleep, waitFor } from './lib/harness.mjs';
import { pcmToWav } from '../standin/lib/wav.mjs';

const helperDir = join(dirname(binary), 'bin');
const helper = (name) => join(helperDir, name);
const hasXdotool = (process.env.PATH ?? '').split(':').some((d) => d && existsSync(join(d, 'xdotool')));

let display;
let wm;
let app;
let appData;
let files;
const helpers = new Set();

function startHelper(name, args = []) {
  const child = spawn(helper(name), args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
  helpers.add(child);
  child.on('exit', () => helpers.delete(child));
  const ready = new Promise((res, rej) => {
    child.stdout.on('data', (d) => d.toString().includes('ready') && res(child));
    child.on('exit', (code) => rej(new Error(`${name} ended with ${code}`)));
  });
  return ready;
}

function xdotool(...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
}

// What xdotool answers, or '' when it has no answer (no window has the focus, none matched).
function xdotoolSays(...args) {
  try {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  } catch {
    return '';
  }
}

// Every window on screen, the ones without a title too (a question asked without one).
const shownWindows = () => xdotoolSays('search', '--onlyvisible', '--classname', '.').split('\n').filter(Boolean);

// The page's own modules of the shell, loaded as they are in the front end's build.
async function loadShellModules(target) {
  const names = ['core', 'event', 'window', 'dialog', 'global-shortcut'];
  const sources = Object.fromEntries(names.map((n) => [n, readFileSync(join(root, 'shell', 'js', `${n}.js`), 'utf8')]));
  const r = await target.session.executeAsync(
    `const [names, sources, done] = arguments;
     const urls = {};
     for (const n of names) {
       const code = sources[n].replace(/from '\\.\\/([\\w-]+)\\.js'/g, (_, dep) => "from '" + urls[dep] + "'");
       urls[n] = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
     }
     Promise.all(names.map(async (n) => [n, await import(urls[n])])).then(
       (mods) => { window.__shell = Object.fromEntries(mods); done(true); },
       (e) => done(String(e)));`,
    [names, sources],
  );
  assert.equal(r, true);
}

function wav(seconds = 1, rate = 16000) {
  const samples = seconds * rate;
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) pcm.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  return pcmToWav(pcm, { rate });
}

// Every drag event the page hears, through the page module, from here on in window.__drags.
// The page checks the admission from inside its drop handler, as the root view would play it.
async function recordDrags() {
  const r = await app.session.executeAsync(
    `const done = arguments[0];
     window.__drags = [];
     if (window.__recordingDrags) return done(true);
     window.__recordingDrags = true;
     window.__shell.window.getCurrentWindow().onDragDropEvent(async (e) => {
       const entry = { ...e.payload };
       if (e.payload.type === 'drop' && e.payload.paths.length) {
         entry.admitted = await window.__SHELL_INTERNALS__.invoke('plugin:automation|asset_admitted', { path: e.payload.paths[0] });
       }
       window.__drags.push(entry);
     }).then(() => done(true), (e) => done(String(e)));`,
  );
  assert.equal(r, true);
}

const state = async () => (await app.invoke('plugin:automation|window_state', {})).ok;

// The program a driver started, and what the system knows of a process.
const programOf = (running) =>
  Number(
    execFileSync('pgrep', ['-P', String(running.driver.pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')[0],
  );
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');
  } catch (_) {
    return false;
  }
};
const proc = (pid, what) => {
  try {
    return readFileSync(`/proc/${pid}/${what}`, 'utf8').split('\0').filter(Boolean);
  } catch (_) {
    return null;
  }
};

before(async () => {
  display = await ensureDisplay();
  if (existsSync(helper('x11_test_wm'))) {
    // On a shared display a window manager may run already (the helper then ends with 2): it does
    // the same job.
    wm = await startHelper('x11_test_wm').then(
      () => true,
      (e) => e.message.endsWith('ended with 2'),
    );
  }
  appData = freshDataDir();
  app = await startApp({ dataDir: appData });
  await loadShellModules(app);
  files = join(app.dataDir, 'files');
  mkdirSync(files, { recursive: true });
});

after(async () => {
  await app?.stop();
  for (const child of helpers) child.kill('SIGKILL');
  if (appData) await removeWhenQuiet(appData);
});

test('a file opened and saved through the scripted dialogs', async () => {
  const input = join(files, '会议记录.txt');
  writeFileSync(input, '第一段 第二段\n第三段');
  const output = join(files, 'out.doc');
  await app.invoke('plugin:automation|dialog_reset');
  for (const answer of [input, output, null]) await app.invoke('plugin:automation|dialog_push', { answer });
  const result = await app.session.executeAsync(
    `const done = arguments[0];
     const { dialog } = window.__shell;
     const i = window.__SHELL_INTERNALS__;
     (async () => {
       const path = await dialog.open({ multiple: false, directory: false, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] });
       const text = await i.invoke('read_file', { path });
       const target = await dialog.save({ filters: [{ name: 'word文档', extensions: ['doc'] }, { name: 'txt文本文件', extensions: ['txt'] }] });
       await i.invoke('write_file', { path: target, content: '<p>' + text + '</p>' });
       const cancelled = await dialog.save({ filters: [{ name: 'SRT字幕', extensions: ['srt'] }] });
       return { path, text, target, cancelled };
     })().then(done, (e) => done({ error: String(e) }));`,
  );
  assert.deepEqual(result, { path: input, text: '第一段 第二段\n第三段', target: output, cancelled: null });
  assert.deepEqual(readFileSync(output), Buffer.from('\ufeff<p>第一段 第二段\n第三段</p>'));
  const calls = (await app.invoke('plugin:automation|dialog_calls')).ok;
  assert.deepEqual(calls, [
    { command: 'open', options: { multiple: false, directory: false, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] } },
    {
      command: 'save',
      options: {
        filters: [
          { name: 'word文档', extensions: ['doc'] },
          { name: 'txt文本文件', extensions: ['txt'] },
        ],
      },
    },
    { command: 'save', options: { filters: [{ name: 'SRT字幕', extensions: ['srt'] }] } },
  ]);
});

test('a dialog without a scripted answer waits for one', async () => {
  await app.invoke('plugin:automation|dialog_reset');
  await app.eval(`window.__answer = 'pending';
    window.__shell.dialog.ask('保存字幕?', { title: 'Velmora', kind: 'info' }).then((v) => (window.__answer = v));`);
  await waitFor(async () => (await app.invoke('plugin:automation|dialog_calls')).ok.length === 1, { what: 'the question' });
  // No answer is to come by itself: one would be back within this pause.
  await sleep(200);
  assert.equal(await app.eval('return window.__answer'), 'pending');
  await app.invoke('plugin:automation|dialog_push', { answer: true });
  await waitFor(async () => (await app.eval('return window.__answer')) === true, { what: 'the answer' });
});

test('the real file chooser and message box answer the keyboard', { skip: !hasXdotool && 'xdotool is not installed' }, async () => {
  const existing = join(files, 'picked.txt');
  writeFileSync(existing, 'x');
  await app.invoke('plugin:automation|dialog_use_native', { native: true });
  try {
    // Asks through the page and waits for the dialog to take the keys: a new window on screen,
    // which has the focus once the window manager gave it (without one, keys go to the window
    // below the pointer).
    const ask = async (script) => {
      const before = shownWindows();
      await app.eval(`window.__native = 'pending'; (${script}).then((v) => (window.__native = v), (e) => (window.__native = 'error: ' + e));`);
      await waitFor(
        () => {
          const dialog = shownWindows().find((id) => !before.includes(id));
          return dialog && (!wm || xdotoolSays('getwindowfocus') === dialog);
        },
        { what: 'the dialog to take the keys', timeout: 15000 },
      );
    };
    const answer = () => app.eval('return window.__native');
    const settled = (what) => waitFor(async () => (await answer()) !== 'pending', { what, timeout: 15000 });

    // Open: type the file's name into the chooser, which starts in the default folder.
    await ask(
      `window.__shell.dialog.open({ title: '打开文本', defaultPath: ${JSON.stringify(files)}, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] })`,
    );
    // The chooser takes the keys in their order: the name, then Return.
    xdotool('type', '--delay', '40', existing);
    xdotool('key', 'Return');
    await settled('the open dialog');
    assert.equal(await answer(), existing);

    // Save: the suggested name is taken with Return.
    await ask(`window.__shell.dialog.save({ title: '文本另存为', defaultPath: ${JSON.stringify(join(files, 'new.doc'))} })`);
    xdotool('key', 'Return');
    await settled('the save dialog');
    assert.equal(await answer(), join(files, 'new.doc'));

    // A question: Return takes the accepting button, Escape closes it without an answer.
    await ask(`window.__shell.dialog.confirm('识别任务进行中，确认结束?', { okLabel: '是', cancelLabel: '否' })`);
    xdotool('key', 'Return');
    await settled('the confirmation');
    assert.equal(await answer(), true);
    await ask(`window.__shell.dialog.ask('继续?')`);
    xdotool('key', 'Escape');
    await settled('the question');
    assert.equal(await answer(), false);
  } finally {
    await app.invoke('plugin:automation|dialog_use_native', { native: false });
  }
});

test('a simulated drop is admitted before the page hears of it, and plays', async () => {
  const tone = join(files, 'Tone.WAV');
  const notes = join(files, 'notes.TXT');
  const other = join(files, 'other.wav');
  for (const f of [tone, other]) writeFileSync(f, wav());
  writeFileSync(notes, 'x');
  await recordDrags();
  assert.deepEqual(await app.invoke('plugin:automation|asset_admitted', { path: tone }), { ok: false });
  await app.invoke('plugin:automation|simulate_drop', { paths: [tone, notes], position: { x: 300, y: 200 } });
  const drags = await waitFor(
    async () => {
      const d = await app.eval('return window.__drags');
      return d.length === 3 && d;
    },
    { what: 'the drag events' },
  );
  const position = { x: 300, y: 200 };
  assert.deepEqual(drags, [
    { type: 'enter', paths: [tone, notes], position },
    { type: 'over', paths: [tone, notes], position },
    { type: 'drop', paths: [tone, notes], position, admitted: true },
  ]);
  for (const [path, admitted] of [
    [notes, true],
    [other, false],
    [join(files, '.', 'Tone.WAV'), true],
  ])
    assert.deepEqual(await app.invoke('plugin:automation|asset_admitted', { path }), { ok: admitted }, path);

  // A drag that leaves again admits nothing.
  await app.invoke('plugin:automation|simulate_drop', { paths: [other], position, cancel: true });
  await waitFor(async () => (await app.eval('return window.__drags.length')) === 6, { what: 'the cancelled drag' });
  assert.deepEqual(
    (await app.eval('return window.__drags')).slice(3).map((d) => d.type),
    ['enter', 'over', 'leave'],
  );
  assert.deepEqual(await app.invoke('plugin:automation|asset_admitted', { path: other }), { ok: false });
  assert.match((await app.invoke('plugin:automation|simulate_drop', { paths: ['relative.wav'] })).err, /absolute path/);

  // The dropped file plays through its asset address; one never dropped does not load.
  const mediaBase = await app.eval('return window.__SHELL_INTERNALS__.mediaBase');
  assert.ok(mediaBase, 'the page knows where admitted files are served');
  const load = (path) =>
    app.session.executeAsync(
      `const [path, done] = arguments;
       const audio = new Audio(window.__SHELL_INTERNALS__.convertFileSrc(path));
       audio.addEventListener('loadedmetadata', () => done({ duration: audio.duration }));
       audio.addEventListener('error', () => done({ failed: audio.error && audio.error.code }));
       audio.load();`,
      [path],
    );
  const played = await load(tone);
  assert.ok(Math.abs(played.duration - 1) < 0.05, JSON.stringify(played));
  assert.ok((await load(other)).failed, 'a file that was not dropped must not load');
});

test(
  'files dragged from another program reach the page and the view stays',
  {
    skip: (!hasXdotool && 'xdotool is not installed') || (!existsSync(helper('x11_drag_source')) && 'the drag helper is not built'),
  },
  async () => {
    const dragged = join(files, 'dragged.mp3');
    writeFileSync(dragged, 'ID3');
    await recordDrags();
    const href = await app.eval('return location.href');
    const source = await startHelper('x11_drag_source', ['1600', '200', dragged]);
    try {
      // The drag starts at 1660, 260: inside the helper's window once it stands where it asked to.
      await waitFor(
        () => {
          const [id] = xdotoolSays('search', '--onlyvisible', '--name', '^drag source$').split('\n');
          const at = id && xdotoolSays('getwindowgeometry', id).match(/Position: (\d+),(\d+).*\n.*Geometry: (\d+)x(\d+)/);
          if (!at) return false;
          const [x, y, w, h] = at.slice(1).map(Number);
          return x <= 1660 && 1660 < x + w && y <= 260 && 260 < y + h;
        },
        { what: 'the drag source in its place' },
      );
      const drag = (to, back) => {
        xdotool('mousemove', '1660', '260');
        xdotool('mousedown', '1');
        for (const [x, y] of [[1640, 260], [1500, 300], [1200, 350], [900, 400], to, [to[0] + 5, to[1] + 5]]) {
          xdotool('mousemove', String(x), String(y));
        }
        if (back)
          for (const [x, y] of [
            [1200, 300],
            [1500, 260],
            [1660, 260],
          ])
            xdotool('mousemove', String(x), String(y));
      };
      drag([700, 400], false);
      // The last moves are to reach the page before the button goes up, and the page cannot be
      // asked meanwhile (a WebDriver command while the drag goes on ends it): a pause.
      await sleep(300);
      xdotool('mouseup', '1');
      const drags = await waitFor(
        async () => {
          const d = await app.eval('return window.__drags');
          return d.some((e) => e.type === 'drop') && d;
        },
        { what: 'the drop' },
      );
      assert.equal(drags[0].type, 'enter');
      assert.deepEqual(drags[0].paths, [dragged]);
      const drop = drags.find((e) => e.type === 'drop');
      assert.deepEqual(drop.paths, [dragged]);
      // Where the pointer let go, inside the window (the last move went to 705, 405 on the screen).
      const win = await app.session.windowRect();
      assert.ok(Math.abs(drop.position.x - (705 - win.x)) <= 2 && Math.abs(drop.position.y - (405 - win.y)) <= 2, JSON.stringify([drop.position, win]));
      assert.equal(drop.admitted, true);
      assert.ok(drags.some((e) => e.type === 'over'));
      assert.ok(!drags.some((e) => e.type === 'leave'), 'a drop is no leave');
      // The web view did not navigate to the file: the page and its state are still there.
      assert.equal(await app.eval('return location.href'), href);

      await app.eval('window.__drags = [];');
      drag([700, 400], true);
      xdotool('mouseup', '1');
      const left = await waitFor(
        async () => {
          const d = await app.eval('return window.__drags');
          return d.some((e) => e.type === 'leave') && d;
        },
        { what: 'the leave' },
      );
      assert.ok(!left.some((e) => e.type === 'drop'));
    } finally {
      source.kill('SIGKILL');
    }
  },
);

test('the title set by the page is the name of the X window', async () => {
  const title = 'Velmora录音整理 8.2.0  ♬ tone.wav';
  await app.eval(`window.__shell.window.getCurrentWindow().setTitle(${JSON.stringify(title)})`);
  await waitFor(async () => (await state()).netWmName === title, { what: 'the title' });
});

test('full screen and always on top from the page reach the real window', async (t) => {
  if (!wm) return t.skip('no window manager: the test helper is not built or could not start');
  await app.eval('window.__shell.window.getCurrentWindow().setFullscreen(true)');
  const full = await waitFor(
    async () => {
      const s = await state();
      return s.netWmState.includes('_NET_WM_STATE_FULLSCREEN') && s.fullscreen && s;
    },
    { what: 'full screen' },
  );
  assert.deepEqual(full.geometry, { width: 1920, height: 1080 });
  assert.deepEqual(await app.invoke('plugin:window|is_fullscreen', { label: 'main' }), { ok: true });
  await app.eval('window.__shell.window.getCurrentWindow().setFullscreen(false)');
  await waitFor(
    async () => {
      const s = await state();
      return !s.netWmState.includes('_NET_WM_STATE_FULLSCREEN') && s.geometry.width === 1460;
    },
    { what: 'the window back from full screen' },
  );

  await app.eval('window.__shell.window.getCurrentWindow().setAlwaysOnTop(true)');
  await waitFor(async () => (await state()).netWmState.includes('_NET_WM_STATE_ABOVE'), { what: 'keep above' });
  assert.deepEqual(await app.invoke('plugin:window|is_always_on_top', { label: 'main' }), { ok: true });
  await app.eval('window.__shell.window.getCurrentWindow().setAlwaysOnTop(false)');
  await waitFor(async () => !(await state()).netWmState.includes('_NET_WM_STATE_ABOVE'), { what: 'keep above off' });
});

test('a global shortcut hears its keys from anywhere until it is unregistered', { skip: !hasXdotool && 'xdotool is not installed' }, async () => {
  const registered = await app.session.executeAsync(
    `const done = arguments[0];
     window.__keys = [];
     window.__shell['global-shortcut'].register(['CommandOrControl+Shift+K', 'F10'], (e) => window.__keys.push(e)).then(() => done(true), (e) => done(String(e)));`,
  );
  assert.equal(registered, true);
  assert.deepEqual(await app.invoke('plugin:global-shortcut|is_registered', { shortcut: 'ctrl+shift+k' }), { ok: true });
  xdotool('key', 'ctrl+shift+k');
  xdotool('key', 'F10');
  const keys = await waitFor(
    async () => {
      const k = await app.eval('return window.__keys');
      return k.length === 4 && k;
    },
    { what: 'the shortcut events' },
  );
  const id = keys[0].id;
  assert.deepEqual(
    keys.map(({ shortcut, state }) => [shortcut, state]),
    [
      ['CommandOrControl+Shift+K', 'Pressed'],
      ['CommandOrControl+Shift+K', 'Released'],
      ['F10', 'Pressed'],
      ['F10', 'Released'],
    ],
  );
  assert.equal(keys[1].id, id);
  assert.notEqual(keys[2].id, id);

  // Another chord, and the same one without its modifiers, are not taken.
  xdotool('key', 'ctrl+k');
  assert.deepEqual(await app.invoke('plugin:global-shortcut|register', { shortcuts: ['Shift+Control+K'], handler: '__CHANNEL__:1' }), {
    err: 'The shortcut "Shift+Control+K" is already registered',
  });
  await app.invoke('plugin:global-shortcut|unregister_all');
  xdotool('key', 'ctrl+shift+k');
  // Nothing is to be heard: a shortcut still taken would be delivered within this pause.
  await sleep(300);
  assert.equal(await app.eval('return window.__keys.length'), 4);
  assert.deepEqual(await app.invoke('plugin:global-shortcut|is_registered', { shortcut: 'F10' }), { ok: false });
});

// A program that ends by itself leaves its web engine's helpers a moment to go as well.
async function removeWhenQuiet(dir) {
  await waitFor(
    () => {
      try {
        rmSync(dir, { recursive: true, force: true });
        return true;
      } catch (_) {
        return false;
      }
    },
    { what: `${dir} to be removed` },
  );
}

test('exit ends the program', async () => {
  const dataDir = freshDataDir();
  const other = await startApp({ dataDir });
  const pid = programOf(other);
  try {
    await other.invoke('plugin:process|exit', { code: 7 }).catch(() => {});
    await waitFor(() => !alive(pid), { what: 'the program to end' });
  } finally {
    await other.stop();
    await removeWhenQuiet(dataDir);
  }
});

test('restart starts the same executable again with this environment and no arguments', async () => {
  const mark = `restart-${process.pid}-${Date.now()}`;
  const dataDir = freshDataDir();
  const other = await startApp({ dataDir, env: { E2E_RESTART_MARK: mark } });
  const old = programOf(other);
  const oldEnv = proc(old, 'environ');
  let fresh;
  try {
    await other.invoke('plugin:process|restart').catch(() => {});
    await waitFor(() => !alive(old), { what: 'the old process to end' });
    const program = realpathSync(binary);
    const exe = (pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`);
      } catch (_) {
        return null;
      }
    };
    fresh = await waitFor(
      () =>
        readdirSync('/proc')
          .map(Number)
          .find((pid) => pid && pid !== old && exe(pid) === program && (proc(pid, 'environ') ?? []).includes(`E2E_RESTART_MARK=${mark}`)),
      { what: 'the new process' },
    );
    assert.deepEqual(proc(fresh, 'cmdline'), [realpathSync(binary)]);
    const freshEnv = new Set(proc(fresh, 'environ'));
    assert.deepEqual(
      oldEnv.filter((v) => !freshEnv.has(v)),
      [],
    );
  } finally {
    // Every process the restart made (the new program, a fork on its way to it, the web engine's
    // helpers) carries the mark, and nobody else will end them. The driver carries it too.
    const marked = readdirSync('/proc')
      .map(Number)
      .filter((pid) => pid && pid !== old && pid !== other.driver.pid && (proc(pid, 'environ') ?? []).includes(`E2E_RESTART_MARK=${mark}`));
    for (const pid of marked) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch (_) {
        // already gone
      }
    }
    await other.stop();
    await removeWhenQuiet(dataDir);
  }
});

// The play bar's own guard lets a close go at once while nothing runs. It is taken away, so that
// the guard given (the body of an async handler of `event`) is the page's only one; window.__asked
// counts the requests it hears.
async function replaceCloseGuard(target, guard) {
  const r = await target.session.executeAsync(
    `const done = arguments[0];
     const i = window.__SHELL_INTERNALS__;
     (async () => {
       const ids = Array.from({ length: 1000 }, (_, k) => k + 1);
       await Promise.all(ids.map((eventId) => i.invoke('plugin:event|unlisten', { event: 'corvane://close-requested', eventId })));
       window.__asked = 0;
       await window.__shell.window.getCurrentWindow().onCloseRequested(async (event) => {
         window.__asked++;
         ${guard}
       });
     })().then(() => done(true), (e) => done(String(e)));`,
  );
  assert.equal(r, true);
}

// The window manager's close button, as a desktop sends it.
const closeByWindowManager = (pid) => execFileSync(helper('x11_close_window'), [String(pid)], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });

test('a page stuck in a script still closes: the second close after one it never heard ends the program', async (t) => {
  if (!existsSync(helper('x11_close_window'))) return t.skip('the test helper is not built');
  const dataDir = freshDataDir();
  const other = await startApp({ dataDir });
  const pid = programOf(other);
  try {
    await loadShellModules(other);
    // A guard that keeps the window open, as one does while work is unsaved.
    await replaceCloseGuard(other, 'event.preventDefault();');
    // A page that hears every request keeps its window, however far apart they come.
    closeByWindowManager(pid);
    await waitFor(async () => (await other.eval('return window.__asked')) === 1, { what: 'the page to hear the request' });
    // The second request comes later than the 5 s a request may go unheard: heard, it still
    // closes nothing.
    await sleep(5500);
    closeByWindowManager(pid);
    await waitFor(async () => (await other.eval('return window.__asked')) === 2, { what: 'the second request' });
    // The window is to stay: a close that got through would end the program within this pause.
    await sleep(300);
    assert.ok(alive(pid), 'the guard kept the window');

    // Stuck for good, once the driver has had its answer: the page hears nothing more. It is
    // stuck once its web process has spun a good while on the processor.
    const web = childrenOf(pid).filter((child) => (proc(child, 'cmdline') ?? []).some((arg) => arg.includes('WebKitWebProcess')));
    const idle = cpuTicks(web);
    await other.eval('setTimeout(() => { for (;;) {} }, 300); return true;');
    await waitFor(() => cpuTicks(web) - idle >= 30, { what: 'the page to spin in its script' });
    closeByWindowManager(pid);
    // The window is to stay: a close that got through would end the program within this pause.
    await sleep(1000);
    assert.ok(alive(pid), 'one unheard request alone closes nothing');
    // The next request comes once the first has gone unheard for more than 5 s.
    await sleep(4500);
    closeByWindowManager(pid);
    await waitFor(() => !alive(pid), { what: 'the program to end', timeout: 10000 });
  } finally {
    await other.stop();
    await removeWhenQuiet(dataDir);
  }
});

// Last: the allowed close ends the program.
test('close requests come one at a time; a prevented close keeps the window, an allowed one ends the program', async () => {
  const program = programOf(app);
  await app.invoke('plugin:automation|dialog_reset');
  // A guard that asks as the play bar's does while a task runs.
  await replaceCloseGuard(
    app,
    `const yes = await window.__shell.dialog.confirm('识别任务进行中，确认结束?', { kind: 'warning' });
     if (!yes) event.preventDefault();`,
  );
  const close = () => app.invoke('plugin:window|close', { label: 'main' });
  await close();
  await waitFor(async () => (await app.invoke('plugin:automation|dialog_calls')).ok.length === 1, { what: 'the question' });
  // A second click while the question is open asks nothing more.
  await close();
  // A second question would be asked within this pause.
  await sleep(300);
  assert.equal((await app.invoke('plugin:automation|dialog_calls')).ok.length, 1);
  assert.equal(await app.eval('return window.__asked'), 1);

  await app.invoke('plugin:automation|dialog_push', { answer: false });
  // The window is to stay: a close that went ahead would take it within this pause.
  await sleep(300);
  assert.ok((await state()).geometry, 'the window is still there');

  await close();
  await waitFor(async () => (await app.invoke('plugin:automation|dialog_calls')).ok.length === 2, { what: 'the second question' });
  // The answer closes the window while the call is still being answered.
  await app.invoke('plugin:automation|dialog_push', { answer: true }).catch(() => {});
  await waitFor(() => !alive(program), { what: 'the program to end', timeout: 10000 });
});

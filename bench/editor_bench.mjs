// Typing and playing in the program beside a bare editor on the same engine.
//
// A 3-hour recording gives a transcript of about 40,000 Chinese characters. The same document
// goes into the program's editor and into a bare TinyMCE page with the program's editor
// configuration in the bare WebKitGTK host; the same keys go to both through the window
// (WebKitWebDriver), each timed from the moment it is sent to the frame painted after it. Then
// the same MP3 plays in the program's play bar and in a visible <audio controls> element of the
// bare page (a player that shows its position, as the play bar does), both at once, and the CPU
// time of each host (with its web-engine processes) is taken over windows of 10 s, the two hosts'
// windows in turn; and a burst of quick keys is typed into the program while it plays and while
// it is paused. Nothing here passes or fails: the figures are printed beside their goals.
//   node bench/editor_bench.mjs   (VLM_BINARY picks another build)
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { binary, root, startApp, waitFor, removeQuietly } from '../e2e/lib/harness.mjs';
import { programEditorConfig } from './lib/bare_editor.mjs';
import { aiIconSvg } from '../web/editor/tinymce/aiIcon.js';
import { buildBareHost, cpuPercent, describe, quantiles, startBare } from './lib/hosts.mjs';
import { ratioLine } from './lib/report.mjs';

const CHARACTERS = 40000;
const PRESSES = 60;
const WARM_UP = 15;
const BURST = 53;
const PLAY_SECONDS = 1200; // a long recording, as transcripts are made from
const CPU_WINDOW_MS = 10000;
const CPU_ROUNDS = Number(process.env.RUNS || 3);

if (!existsSync(binary)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'vlm-editor-bench-'));

// A real MP3 (coloured noise, so every frame decodes to sound), long enough to play throughout.
const mp3 = join(work, 'interview.mp3');
execFileSync('ffmpeg', [
  '-loglevel',
  'error',
  '-y',
  '-f',
  'lavfi',
  '-i',
  `anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=${PLAY_SECONDS}`,
  '-ac',
  '2',
  '-c:a',
  'libmp3lame',
  '-b:a',
  '128k',
  mp3,
]);

// The bare page: TinyMCE from the installed package with the program's editor configuration
// (toolbar, plugins, language, skin, from the run-time files the program embeds), as high as the
// program's editor and with the same view styles of the text, and a visible media element.
// It is served over http on loopback, as a page of a real origin: from a file: page the
// engine's media stack fails range requests on blob addresses now and then.
const barePage = join(work, 'bare.html');
const tinymceUrl = '/tinymce/tinymce.min.js';
writeFileSync(
  barePage,
  `<!doctype html><html><head><meta charset="utf-8"><script src="${tinymceUrl}"></script></head>
<body style="margin:0">
<div style="height:140px"><input type="file" id="open_sound" accept="audio/*"><audio id="bare-audio" controls></audio></div>
<textarea id="ed"></textarea>
<script>
  // The engine's blob source fails a first range request now and then; loading again helps.
  const audio = document.getElementById('bare-audio');
  let url = null;
  let tries = 0;
  const load = () => {
    audio.src = url;
    audio.play().catch(() => {});
  };
  audio.addEventListener('error', () => {
    if (++tries < 5) load();
  });
  document.getElementById('open_sound').addEventListener('change', (e) => {
    url = URL.createObjectURL(e.target.files[0]);
    load();
  });
  tinymce.init({
    ...${JSON.stringify(programEditorConfig('/tinymce'))},
    selector: '#ed',
    height: window.innerHeight - 140,
    save_onsavecallback() {},
    setup: (ed) => {
      ed.ui.registry.addIcon('ai', ${JSON.stringify(aiIconSvg)});
      ed.ui.registry.addButton('myAiButton', { icon: 'ai', text: '识别', tooltip: 'Ai语音识别', onAction() {} });
      ed.on('init', () => {
        const s = ed.getBody().style;
        s.fontSize = '24pt';
        s.textAlign = 'justify';
        s.textIndent = '2em';
      });
    },
  });
</script></body></html>`,
);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff': 'font/woff' };
const server = http.createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  const file =
    path === '/bare.html' ? barePage : path === tinymceUrl ? join(root, 'node_modules', path) : path.startsWith('/tinymce/') ? join(root, 'dist', path) : null;
  if (!file || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const bareUrl = `http://127.0.0.1:${server.address().port}/bare.html`;

// 400 paragraphs of 100 characters, each opened by a time mark, as a transcript reads; the
// caret at the end; every keydown timed to the next painted frame.
const LOAD_DOCUMENT = `const [total] = arguments;
  const text = '我们今天讨论的是关于录音整理工作的具体安排以及后续的时间计划大家可以畅所欲言提出自己的意见和建议';
  const paragraphs = [];
  for (let n = 0, i = 0; n < total; i++) {
    let p = '';
    while (p.length < 100) p += text;
    p = p.slice(0, 100);
    n += p.length;
    const t = new Date(i * 27000).toISOString().slice(11, 19);
    paragraphs.push('<p><span style="color: #3598db;">【' + t + '】</span>' + p + '</p>');
  }
  const ed = tinymce.activeEditor;
  ed.setContent(paragraphs.join(''));
  ed.focus();
  ed.selection.select(ed.getBody(), true);
  ed.selection.collapse(false);
  window.__lat = [];
  window.__keys = [];
  window.__painted = [];
  ed.getBody().addEventListener('keydown', () => {
    const t0 = performance.now();
    window.__keys.push(t0);
    requestAnimationFrame(() => setTimeout(() => {
      window.__lat.push(performance.now() - t0);
      window.__painted.push(performance.timeOrigin + performance.now());
    }, 0));
  }, true);
  return ed.getContent({ format: 'text' }).length;`;

const editorReady = (app) =>
  waitFor(() => app.eval('return !!(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized)'), {
    timeout: 30000,
    what: 'the editor',
  });

const keyAction = (value) => [
  { type: 'keyDown', value },
  { type: 'keyUp', value },
];

// One key at a time, each its own WebDriver call, delivered through the window as a user's key
// is: from the moment the key is sent to the host to the frame painted after it (the page's
// clock and this one are the same wall clock). The first keys after a new document lay it out
// and warm the engine up; they are not counted.
async function keystrokes(app, value, times) {
  for (let i = 0; i < WARM_UP; i++) await app.session.actions([{ type: 'key', id: 'kb', actions: keyAction(value) }]);
  await new Promise((r) => setTimeout(r, 1000));
  await app.eval('window.__lat = []; window.__painted = [];');
  const sent = [];
  for (let i = 0; i < times; i++) {
    sent.push(performance.timeOrigin + performance.now());
    await app.session.actions([{ type: 'key', id: 'kb', actions: keyAction(value) }]);
    await waitFor(() => app.eval('return window.__painted.length;').then((n) => n > i), { what: 'the frame' });
  }
  const painted = await app.eval('return window.__painted.slice();');
  return quantiles(painted.map((t, i) => t - sent[i]));
}

// Quick keys in one go: from the first key's arrival to the last one's painted frame.
async function burst(app) {
  await app.eval('window.__lat = []; window.__keys = [];');
  const t0 = Date.now();
  await app.session.actions([{ type: 'key', id: 'kb', actions: Array.from({ length: BURST }, () => keyAction('a')).flat() }]);
  await waitFor(() => app.eval('return window.__lat.length;').then((n) => n >= BURST), { timeout: 60000, what: 'the burst' });
  const inPage = await app.eval('return window.__keys.at(-1) + window.__lat.at(-1) - window.__keys[0];');
  return { inPage, total: Date.now() - t0 };
}

const figures = {};

async function typing(label, app) {
  await editorReady(app);
  const length = await app.eval(LOAD_DOCUMENT, [CHARACTERS]);
  const keys = await keystrokes(app, 'a', PRESSES);
  console.log(`${label}: document of ${length} characters`);
  console.log(`  keystroke (sent through the window, to its painted frame): ${describe(keys)}`);
  return keys;
}

async function startPlaying(label, app, playingCheck) {
  await (await app.session.find('#open_sound')).sendKeys(mp3);
  try {
    await waitFor(() => app.eval(playingCheck), { timeout: 20000, what: `${label} to play` });
    return true;
  } catch (e) {
    console.log(`  ${label} did not play: ${e.message}`);
    return false;
  }
}

const ratio = (a, b) => (a / b).toFixed(2);
// The engine finishes the last keys' work (undo levels, layout) before a quiet figure is taken.
const settle = () => new Promise((r) => setTimeout(r, 3000));

buildBareHost();

// The bare editor, then the program; the bare host stays open to play beside the program.
const bare = await startBare(bareUrl);
const app = await startApp();
try {
  figures.bareKeys = await typing('bare TinyMCE', bare);
  await settle();
  figures.bareIdle = await cpuPercent(bare, CPU_WINDOW_MS / 2);
  console.log(`  CPU with nothing playing: ${figures.bareIdle.toFixed(1)}% of a core`);

  figures.keys = await typing('vlm_rec', app);
  figures.marks = await keystrokes(app, '\uE03A', PRESSES / 2); // F10
  console.log(`  time mark F10 (sent through the window, to its painted frame): ${describe(figures.marks)}`);
  await settle();
  figures.idle = await cpuPercent(app, CPU_WINDOW_MS / 2);
  console.log(`  CPU with nothing playing: ${figures.idle.toFixed(1)}% of a core`);
  figures.pausedBurst = await burst(app);

  const barePlays = await startPlaying(
    'the bare <audio controls>',
    bare,
    "const a = document.getElementById('bare-audio'); return !a.paused && a.currentTime > 0;",
  );
  const appPlays = await startPlaying(
    'the play bar',
    app,
    "return !!document.querySelector('#btn-play .fa-pause') && document.getElementById('NowSecond').textContent !== '00:00:00';",
  );
  figures.bareCpu = [];
  figures.cpu = [];
  if (barePlays && appPlays) {
    await new Promise((r) => setTimeout(r, 1000));
    for (let round = 0; round < CPU_ROUNDS; round++) {
      figures.bareCpu.push(await cpuPercent(bare, CPU_WINDOW_MS));
      figures.cpu.push(await cpuPercent(app, CPU_WINDOW_MS));
    }
  }
  figures.playingBurst = await burst(app);
  console.log(`  ${BURST} quick keys while paused:  ${figures.pausedBurst.inPage.toFixed(0)} ms in the page (${figures.pausedBurst.total} ms with the driver)`);
  console.log(
    `  ${BURST} quick keys while playing: ${figures.playingBurst.inPage.toFixed(0)} ms in the page (${figures.playingBurst.total} ms with the driver)`,
  );
} finally {
  await app.stop();
  await bare.stop();
}

console.log('\nsummary');
console.log(
  `  keystroke (sent through the window) to paint, ratio to a bare editor with the program's configuration: ${ratio(figures.keys.median, figures.bareKeys.median)}x (goal: within 1.2x); p95 ${figures.keys.p95.toFixed(1)} ms (goal: under 50 ms)`,
);
if (figures.cpu.length)
  ratioLine('  CPU playing an MP3 (goal: within 1.2x)', figures.cpu, figures.bareCpu, {
    unit: '% of a core',
    digits: 1,
    anchorName: 'a visible <audio controls> in a bare page',
  });
console.log(`  typing while playing, ratio to paused: ${ratio(figures.playingBurst.inPage, figures.pausedBurst.inPage)}x (goal: within 1.2x)`);
server.close();
await removeQuietly(work);

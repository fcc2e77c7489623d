// Subtitle figures: cutting a three-hour transcript (about 3,000 sentences with words) in Node,
// live and from file results; reading a 10 MB SRT text; and, in the real window, opening a
// three-hour SRT (about 3,000 cues) in the SRT editor until it is usable and one arrow-key time
// step on its last cue.
//   node bench/subtitles_bench.mjs   (VLM_BINARY picks another build; NO_WINDOW=1 skips the window)
globalThis.localStorage ??= { getItem: () => null, setItem() {}, removeItem() {} };

const { threeHourSentences } = await import('../web/subtitles/bench/transcript.mjs');
const { LiveSrtGenerator } = await import('../web/subtitles/liveSrtGenerator.js');
const { buildSrtFullSmart } = await import('../web/subtitles/subtitleSegmenter.js');
const { formatSrtTime, readSrt, writeSrt } = await import('../web/subtitles/srtText.js');

const quiet = () => {};
const settings = { maxWords: 20, delPunc: true };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

function timed(runs, fn) {
  const times = [];
  let value;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    value = fn();
    times.push(performance.now() - t0);
  }
  return { median: median(times), best: Math.min(...times), value };
}

const sentences = threeHourSentences();
const minutes = sentences.at(-1).end_time / 60000;
const words = sentences.reduce((n, s) => n + s.words.length, 0);
console.log(`transcript: ${sentences.length} sentences, ${words} words, ${minutes.toFixed(0)} minutes`);

const file = timed(7, () => buildSrtFullSmart({ transcripts: [{ sentences }] }, {}, { settings, log: quiet }));
const fileCues = readSrt(file.value).cues.length;
console.log(`file results, full-smart: median ${ms(file.median)}, best ${ms(file.best)} for ${fileCues} cues (goal under 100 ms)`);

const live = timed(5, () => {
  const gen = new LiveSrtGenerator({}, { settings, log: quiet });
  let srt = '';
  for (const s of sentences) srt = gen.addSentence(s);
  return { srt, count: gen.getEntryCount() };
});
console.log(
  `live generator, one sentence at a time with the whole SRT after each: median ${ms(live.median)}, best ${ms(live.best)} for ${live.value.count} cues`,
);

// About 10 MB of SRT text as another program writes it: CRLF and a byte-order mark.
const big = [];
for (let i = 0, size = 0; size < 10 * 1024 * 1024; i++) {
  const b = `${i + 1}\r\n${formatSrtTime(i * 1000)} --> ${formatSrtTime(i * 1000 + 900)}\r\n第${i}条字幕，有一些文字在这里 and some words\r\n\r\n`;
  big.push(b);
  size += Buffer.byteLength(b);
}
const bigText = `\uFEFF${big.join('')}`;
const read = timed(5, () => readSrt(bigText));
console.log(
  `reading ${(Buffer.byteLength(bigText) / 1048576).toFixed(1)} MB of SRT (${read.value.cues.length} cues): median ${ms(read.median)}, best ${ms(read.best)}`,
);

if (process.env.NO_WINDOW) process.exit(0);

// ---- the real window ---------------------------------------------------------------------
const { startApp, waitFor } = await import('../e2e/lib/harness.mjs');
const { addTaskRecord } = await import('../e2e/lib/taskdb.mjs');

// Three hours of cues: one every 3.6 s.
const cues = Array.from({ length: 3000 }, (_, i) => ({ start: i * 3600, end: i * 3600 + 3200, text: `第${i + 1}条字幕的文字内容在这里，长度和平常差不多` }));
const srt = writeSrt(cues, { ending: 'blank' });

const app = await startApp();
try {
  await waitFor(() => app.eval('return !!window.__vlmSubtitles'), { timeout: 20000, what: 'the subtitles seam' });
  const id = await addTaskRecord(app, { unionid: 'bench', fileName: 'bench', usageSec: 10800, status: 'completed', srt, createdAt: Date.now() });

  await app.eval('window.__vlmSubtitles.ready();');
  const opens = [];
  for (let i = 0; i < 5; i++) {
    const t = await app.session.executeAsync(
      `const [id, done] = arguments;
       const t0 = performance.now();
       window.__vlmSubtitles.openRecord(id).then(() => requestAnimationFrame(() => setTimeout(() => {
         const list = document.querySelector('.srt-list');
         done({ ms: performance.now() - t0, first: !!document.querySelector('.srt-block[data-index="0"]'), height: list && list.scrollHeight });
       }, 0)), (e) => done({ err: String(e) }));`,
      [id],
    );
    if (t.err || !t.first || !(t.height >= 3000 * 30)) throw new Error(`the editor did not open: ${JSON.stringify(t)}`);
    opens.push(t.ms);
  }
  console.log(`SRT editor, 3,000 cues from the record to the first painted list: median ${ms(median(opens))}, best ${ms(Math.min(...opens))} (goal under 1 s)`);

  // The last cue scrolled into view, the real pointer on its end time, then arrow presses.
  await app.eval(`const list = document.querySelector('.srt-list'); list.scrollTop = list.scrollHeight;`);
  await waitFor(() => app.eval(`return !!document.querySelector('.srt-block[data-index="2999"]');`), { what: 'the last cue' });
  await app.eval(`
    window.__steps = [];
    window.__work = [];
    window.addEventListener('keydown', () => {
      const t0 = performance.now();
      // After the key's handlers and the view's update (both done before a new task runs)...
      setTimeout(() => window.__work.push(performance.now() - t0), 0);
      // ...and once the next frame has been painted.
      requestAnimationFrame(() => setTimeout(() => window.__steps.push(performance.now() - t0), 0));
    }, true);`);
  // The keyboard with the page, as after the clicks that open the records page.
  await (await app.session.find('.srt-hint')).click();
  const end = await app.session.find('.srt-block[data-index="2999"] .srt-end');
  await app.session.actions([
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: end.ref, x: 0, y: 0 }] },
  ]);
  const before = await end.text();
  const PRESSES = 30;
  for (let i = 0; i < PRESSES; i++) {
    await app.session.actions([
      {
        type: 'key',
        id: 'kb',
        actions: [
          { type: 'keyDown', value: '\uE014' },
          { type: 'keyUp', value: '\uE014' },
        ],
      },
    ]);
  }
  await waitFor(() => app.eval('return window.__steps.length;').then((n) => n >= PRESSES), { what: 'the frames' });
  const steps = await app.eval('return window.__steps.slice();');
  const work = await app.eval('return window.__work.slice();');
  const after = await end.text();
  // The same presses with the pointer off the times: what a key press costs the window anyway.
  await app.eval('window.__steps = []; window.__work = [];');
  const hint = await app.session.find('.srt-hint');
  await app.session.actions([
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: hint.ref, x: 0, y: 0 }] },
  ]);
  for (let i = 0; i < PRESSES; i++) {
    await app.session.actions([
      {
        type: 'key',
        id: 'kb',
        actions: [
          { type: 'keyDown', value: '\uE014' },
          { type: 'keyUp', value: '\uE014' },
        ],
      },
    ]);
  }
  await waitFor(() => app.eval('return window.__steps.length;').then((n) => n >= PRESSES), { what: 'the frames' });
  const idle = await app.eval('return window.__steps.slice();');
  const idleWork = await app.eval('return window.__work.slice();');
  console.log(`one arrow-key step on the last cue (goal under 50 ms; ${before} -> ${after}):`);
  console.log(`  handler and view update: median ${ms(median(work))}, worst ${ms(Math.max(...work))}`);
  console.log(`  key press to painted frame: median ${ms(median(steps))}, worst ${ms(Math.max(...steps))}`);
  console.log(`  the same key with no time under the pointer: update ${ms(median(idleWork))}, painted frame ${ms(median(idle))}`);
} finally {
  await app.stop();
}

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
console.log(`live generator, one sentence at a time with the whole SRT after each: median ${ms(live.median)}, best ${ms(live.best)} for ${live.value.count} cues`);

// About 10 MB of SRT text as another program writes it: CRLF and a byte-order mark.
const big = [];
for (let i = 0, size = 0; size < 10 * 1024 * 1024; i++) {
  const b = `${i + 1}\r\n${formatSrtTime(i * 1000)} --> ${formatSrtTime(i * 1000 + 900)}\r\n第${i}条字幕，有一些文字在这里 and some words\r\n\r\n`;
  big.push(b);
  size += Buffer.byteLength(b);
}
const bigText = `\uFEFF${big.join('')}`;
const read = timed(5, () => readSrt(bigText));
console.log(`reading ${(Buffer.byteLength(bigText) / 1048576).toFixed(1)} MB of SRT (${read.value.cues.length} cues): median ${ms(read.median)}, best ${ms(read.best)}`);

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

  const opens = [];
  for (let i = 0; i < 5; i++) {
    const t = await app.session.executeAsync(
      `const [id, done] = arguments;
       const t0 = performance.now();
       window.__vlmSubtitles.openRecord(id).then(() => requestAnimationFrame(() => setTimeout(() => {
         done({ ms: performance.now() - t0, blocks: document.querySelectorAll('.srt-block').length });
       }, 0)), (e) => done({ err: String(e) }));`,
      [id],
    );
    if (t.err || t.blocks !== 3000) throw new Error(`the editor did not open: ${JSON.stringify(t)}`);
    opens.push(t.ms);
  }
  console.log(`SRT editor, 3,000 cues from the record to the first painted list: median ${ms(median(opens))}, best ${ms(Math.min(...opens))} (goal under 1 s)`);

  // The last cue scrolled into view, the real pointer on its end time, then arrow presses.
  await app.eval(`const list = document.querySelector('.srt-list'); list.scrollTop = list.scrollHeight;
    window.__steps = [];
    window.addEventListener('keydown', () => {
      const t0 = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__steps.push(performance.now() - t0), 0));
    }, true);`);
  // The keyboard with the page, as after the clicks that open the records page.
  await (await app.session.find('.srt-hint')).click();
  const end = await app.session.find('.srt-block:last-child .srt-end');
  await app.session.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: end.ref, x: 0, y: 0 }] }]);
  const before = await end.text();
  const PRESSES = 30;
  for (let i = 0; i < PRESSES; i++) {
    await app.session.actions([{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE014' }, { type: 'keyUp', value: '\uE014' }] }]);
  }
  await waitFor(() => app.eval('return window.__steps.length;').then((n) => n >= PRESSES), { what: 'the frames' });
  const steps = await app.eval('return window.__steps.slice();');
  const after = await end.text();
  console.log(`one arrow-key step on the last cue, key press to painted frame: median ${ms(median(steps))}, worst ${ms(Math.max(...steps))} (goal under 50 ms; ${before} -> ${after})`);
} finally {
  await app.stop();
}

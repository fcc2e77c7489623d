// The file-system module and local media in the real window: a temporary PCM file written and
// read back in recognition frames from the page, and an admitted WAV file played and sought by
// an <audio> element through convertFileSrc.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, freshDataDir, root } from './lib/harness.mjs';

let app;
let dataDir;
let tempDir;

// Loads the page modules (@shell/core, @shell/fs) into the running page as they are in the
// source tree, so that the test drives the same code the front end imports.
async function loadFsModule() {
  const core = readFileSync(join(root, 'shell/js/core.js'), 'utf8');
  const fs = readFileSync(join(root, 'shell/js/fs.js'), 'utf8');
  const r = await app.session.executeAsync(
    `const [core, fs, done] = arguments;
     const url = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
     const coreUrl = url(core);
     import(url(fs.replace("'./core.js'", JSON.stringify(coreUrl))))
       .then((m) => { window.__fs = m; done(true); }, (e) => done(String(e)));`,
    [core, fs],
  );
  assert.equal(r, true);
}

// A 16-bit WAV file of a sine tone, the same in every channel.
function sineWav(seconds, rate, channels) {
  const frames = Math.round(seconds * rate);
  const bytes = frames * channels * 2;
  const buf = Buffer.alloc(44 + bytes);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + bytes, 4);
  buf.write('WAVE', 8);
  buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(channels, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * channels * 2, 28);
  buf.writeUInt16LE(channels * 2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(bytes, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000);
    for (let c = 0; c < channels; c++) buf.writeInt16LE(v, 44 + (i * channels + c) * 2);
  }
  return buf;
}

before(async () => {
  dataDir = freshDataDir();
  tempDir = join(dataDir, 'tmp');
  mkdirSync(tempDir, { recursive: true });
  app = await startApp({ dataDir, env: { TMPDIR: tempDir } });
  await loadFsModule();
});

after(async () => {
  await app?.stop();
  if (dataDir) await (await import('./lib/harness.mjs')).removeQuietly(dataDir);
});

test('a temporary PCM file is written whole and read back in 12,800-byte frames', async () => {
  const r = await app.session.executeAsync(
    `const done = arguments[0];
     (async () => {
       const { writeFile, open, BaseDirectory } = window.__fs;
       const pcm = new Uint8Array(32000);
       for (let i = 0; i < pcm.length; i++) pcm[i] = (i * 7) & 0xff;
       const name = 'vlm_temp_audio_' + Date.now() + '.pcm';
       await writeFile(name, pcm, { baseDir: BaseDirectory.Temp });
       const file = await open(name, { read: true, baseDir: BaseDirectory.Temp });
       const sizes = [];
       let same = true, offset = 0;
       for (;;) {
         const buffer = new Uint8Array(12800);
         const n = await file.read(buffer);
         if (n === null) break;
         sizes.push(n);
         for (let i = 0; i < n; i++) if (buffer[i] !== pcm[offset + i]) same = false;
         offset += n;
       }
       await file.close();
       let afterClose;
       try { await file.read(new Uint8Array(1)); } catch (e) { afterClose = e; }
       return { name, sizes, same, afterClose };
     })().then(done, (e) => done({ error: String(e) }));`,
  );
  assert.deepEqual(r.sizes, [12800, 12800, 6400]);
  assert.equal(r.same, true);
  assert.match(r.afterClose, /^resource id \d+ is invalid$/);
  const onDisk = readFileSync(join(tempDir, r.name));
  assert.equal(onDisk.length, 32000);
  assert.equal(onDisk[12801], (12801 * 7) & 0xff);
});

test('a file outside the temporary and application folders is refused', async () => {
  const outside = join(dataDir, 'outside.txt');
  const r = await app.session.executeAsync(
    `const [path, done] = arguments;
     window.__fs.writeFile(path, new Uint8Array([1])).then(() => done('written'), (e) => done(String(e)));`,
    [outside],
  );
  assert.equal(r, `forbidden path: ${outside}`);
  assert.equal(existsSync(outside), false);
});

test('an admitted WAV file plays through convertFileSrc and seeks with a range request', async () => {
  const media = join(dataDir, 'media');
  mkdirSync(media, { recursive: true });
  const wav = join(media, '会议 录音.wav');
  // Long enough (three minutes, 34 MB) that the media stack does not hold it all before the seek.
  const seconds = 180;
  writeFileSync(wav, sineWav(seconds, 48000, 2));

  // Not admitted yet: the server refuses it.
  const base = await app.eval('return window.__SHELL_INTERNALS__.mediaBase;');
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/$/);
  const url = await app.eval('return window.__SHELL_INTERNALS__.convertFileSrc(arguments[0]);', [wav]);
  assert.equal(url, base + encodeURIComponent(wav));
  assert.equal((await fetch(url)).status, 404);

  assert.deepEqual(await app.invoke('plugin:automation|admit_asset', { path: wav }), { ok: true });
  const whole = await fetch(url);
  assert.equal(whole.status, 200);
  assert.equal(whole.headers.get('content-type'), 'audio/wav');
  assert.equal(Number(whole.headers.get('content-length')), 44 + seconds * 48000 * 4);
  await whole.arrayBuffer();
  // Another token, or the right token with the path of a file not admitted, gets nothing.
  assert.equal((await fetch(url.replace(/\/[0-9a-f]{64}\//, `/${'0'.repeat(64)}/`))).status, 404);
  assert.equal((await fetch(base + encodeURIComponent(join(dataDir, 'data')))).status, 404);

  const played = await app.session.executeAsync(
    `const [path, done] = arguments;
     const audio = new Audio();
     audio.preload = 'metadata';
     audio.src = window.__SHELL_INTERNALS__.convertFileSrc(path);
     document.body.appendChild(audio);
     window.__audio = audio;
     const timeout = setTimeout(() => done({ error: 'no playback', state: audio.readyState, err: audio.error && audio.error.message }), 15000);
     audio.addEventListener('error', () => { clearTimeout(timeout); done({ error: 'media error ' + (audio.error && audio.error.code) }); });
     audio.play().then(() => {
       const tick = () => {
         if (audio.currentTime > 0.3) { clearTimeout(timeout); done({ duration: audio.duration, time: audio.currentTime }); }
         else setTimeout(tick, 50);
       };
       tick();
     }, (e) => { clearTimeout(timeout); done({ error: String(e) }); });`,
    [wav],
  );
  assert.equal(played.error, undefined, JSON.stringify(played));
  assert.ok(Math.abs(played.duration - seconds) < 0.5, `duration ${played.duration}`);

  const sought = await app.session.executeAsync(
    `const done = arguments[0];
     const audio = window.__audio;
     const timeout = setTimeout(() => done({ error: 'no seek', time: audio.currentTime }), 15000);
     audio.addEventListener('seeked', () => {
       const start = audio.currentTime;
       const tick = () => {
         if (audio.currentTime > start + 0.2) { clearTimeout(timeout); audio.pause(); done({ start, time: audio.currentTime }); }
         else setTimeout(tick, 50);
       };
       tick();
     }, { once: true });
     audio.currentTime = 150;`,
  );
  assert.equal(sought.error, undefined, JSON.stringify(sought));
  assert.ok(sought.start >= 149.9 && sought.start < 151, `seeked to ${sought.start}`);
  assert.ok(sought.time > sought.start, 'playback goes on after the seek');

  const served = (await app.invoke('plugin:automation|media_requests')).ok;
  const ranged = served.filter((s) => s.status === 206 && s.range);
  assert.ok(ranged.length > 0, `a range request was served: ${JSON.stringify(served)}`);
  assert.ok(served.every((s) => s.status !== 403), JSON.stringify(served));
});

// The file-system module and local media in the real window: a temporary PCM file written and
// read back in recognition frames from the page, a large one over the shell's byte channel (and
// that channel's refusals), and an admitted WAV file played and sought by an <audio> element
// through convertFileSrc.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import net from 'node:net';
import { startApp, freshDataDir, root, sleep, waitFor } from './lib/harness.mjs';
import { pcmToWav } from '../standin/lib/wav.mjs';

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
  const pcm = Buffer.alloc(frames * channels * 2);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 12000);
    for (let c = 0; c < channels; c++) pcm.writeInt16LE(v, (i * channels + c) * 2);
  }
  return pcmToWav(pcm, { rate, channels });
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

test("a large file crosses the byte channel both ways, and its failures are the file commands' texts", async () => {
  const size = 40 * 1000 * 1000 + 3;
  const r = await app.session.executeAsync(
    `const [size, done] = arguments;
     (async () => {
       const { writeFile, readFile, open, BaseDirectory } = window.__fs;
       const temp = { baseDir: BaseDirectory.Temp };
       const pcm = new Uint8Array(size);
       for (let i = 0; i < size; i++) pcm[i] = (i * 31 + (i >> 16)) & 0xff;
       const name = 'vlm_temp_audio_big.pcm';
       await writeFile(name, pcm, { ...temp, mode: 0o600, createNew: true });
       const again = await writeFile(name, pcm, { ...temp, createNew: true }).then(() => 'written', (e) => e);
       const back = await readFile(name, temp);
       let same = back.length === size;
       for (let i = 0; same && i < size; i++) same = back[i] === pcm[i];
       const file = await open(name, { read: true, ...temp });
       let frames = 0, framesSame = true, offset = 0;
       const buffer = new Uint8Array(12800);
       for (;;) {
         const n = await file.read(buffer);
         if (n === null) break;
         frames++;
         for (let i = 0; framesSame && i < n; i += 97) framesSame = buffer[i] === pcm[offset + i];
         offset += n;
       }
       await file.close();
       const missing = await readFile('none.pcm', temp).then(() => 'read', (e) => e);
       return { name, same, frames, framesSame, offset, again, missing };
     })().then(done, (e) => done({ error: String(e) }));`,
    [size],
  );
  assert.equal(r.error, undefined, r.error);
  const onDisk = readFileSync(join(tempDir, r.name));
  const expected = Buffer.alloc(size);
  for (let i = 0; i < size; i++) expected[i] = (i * 31 + (i >> 16)) & 0xff;
  assert.equal(createHash('sha256').update(onDisk).digest('hex'), createHash('sha256').update(expected).digest('hex'));
  assert.equal(statSync(join(tempDir, r.name)).mode & 0o777, 0o600);
  assert.equal(r.same, true);
  assert.equal(r.again, 'File exists (os error 17)');
  assert.deepEqual([r.frames, r.offset, r.framesSame], [Math.ceil(size / 12800), size, true]);
  assert.equal(r.missing, 'No such file or directory (os error 2)');
  // The bytes went over the channel: pieces put and ranges fetched, none refused.
  const served = (await app.invoke('plugin:automation|media_requests')).ok;
  assert.ok(served.filter((s) => s.method === 'PUT' && s.status === 204).length >= 5, JSON.stringify(served));
  assert.ok(served.filter((s) => s.method === 'GET' && s.status === 206).length >= 5, JSON.stringify(served));
  rmSync(join(tempDir, r.name));
});

test('the byte channel answers no request without the token, from another origin, or outside the scopes', async () => {
  const outside = join(dataDir, 'outside.pcm');
  const refused = await app.session.executeAsync(
    `const [path, done] = arguments;
     window.__fs.writeFile(path, new Uint8Array(5 * 1024 * 1024)).then(() => done('written'), (e) => done(String(e)));`,
    [outside],
  );
  assert.equal(refused, `forbidden path: ${outside}`);
  assert.equal(existsSync(outside), false);

  // A live upload, and requests at it that are not the page's.
  const offer = await app.invoke('plugin:fs|write_file', { path: join(tempDir, 'up.pcm'), size: 4 });
  const url = offer.ok.url;
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/transfer\/[0-9a-f]{64}$/);
  const own = 'corvane://localhost';
  const put = (address, headers) => fetch(`${address}?at=0`, { method: 'PUT', headers, body: 'evil' });
  const cases = [
    ['no token', url.replace(/\/[0-9a-f]{64}\/transfer/, '/transfer'), { Origin: own }, 404],
    ['another token', url.replace(/\/[0-9a-f]{64}\/transfer/, `/${'0'.repeat(64)}/transfer`), { Origin: own }, 404],
    ['another origin', url, { Origin: 'http://127.0.0.1:8080' }, 403],
    ['no origin', url, {}, 403],
  ];
  for (const [what, address, headers, status] of cases) {
    const res = await put(address, headers);
    assert.equal(res.status, status, what);
    assert.equal(res.headers.get('access-control-allow-origin'), null, what);
  }
  // A page of another origin in the window's engine cannot read an answer either.
  const fromForeign = await app.session.executeAsync(
    `const [url, done] = arguments;
     const frame = document.createElement('iframe');
     frame.srcdoc = '<script>fetch(' + JSON.stringify(url + '?at=0') + ', { method: "PUT", body: "evil" }).then((r) => parent.postMessage("answered " + r.status, "*"), (e) => parent.postMessage("refused", "*"));</' + 'script>';
     frame.sandbox = 'allow-scripts';
     window.addEventListener('message', (e) => { frame.remove(); done(e.data); }, { once: true });
     document.body.appendChild(frame);`,
    [url],
  );
  assert.equal(fromForeign, 'refused');
  assert.equal(statSync(join(tempDir, 'up.pcm')).size, 0);
  assert.equal((await put(url, { Origin: own })).status, 204);
  assert.equal(readFileSync(join(tempDir, 'up.pcm'), 'utf8'), 'evil');
});

test('an admitted WAV file plays through convertFileSrc and seeks with a range request', async () => {
  // What the server answered before this test (the byte channel's refusals among it) is not its own.
  const earlier = (await app.invoke('plugin:automation|media_requests')).ok.length;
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

  const served = (await app.invoke('plugin:automation|media_requests')).ok.slice(earlier);
  const ranged = served.filter((s) => s.status === 206 && s.range);
  assert.ok(ranged.length > 0, `a range request was served: ${JSON.stringify(served)}`);
  assert.ok(
    served.every((s) => s.status !== 403),
    JSON.stringify(served),
  );
});

// Another process of this machine keeps the server full: connections that send nothing, each
// opened again as soon as it is closed.
function holdIdleConnections(port, count) {
  const sockets = new Set();
  let running = true;
  let reopened = 0;
  let connected = 0;
  const open = () => {
    const socket = net.connect(port, '127.0.0.1');
    sockets.add(socket);
    socket.on('connect', () => connected++);
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      if (running) {
        reopened++;
        open();
      }
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    reopened: () => reopened,
    // How many connections the server has taken so far.
    connected: () => connected,
    stop() {
      running = false;
      for (const s of sockets) s.destroy();
    },
  };
}

test("idle connections that fill the server never keep out the page's media requests or its byte channel", async () => {
  const media = join(dataDir, 'media');
  mkdirSync(media, { recursive: true });
  const wav = join(media, 'held.wav');
  writeFileSync(wav, sineWav(2, 16000, 1));
  assert.deepEqual(await app.invoke('plugin:automation|admit_asset', { path: wav }), { ok: true });
  const base = await app.eval('return window.__SHELL_INTERNALS__.mediaBase;');
  const idle = holdIdleConnections(Number(new URL(base).port), 80);
  try {
    await waitFor(() => idle.connected() >= 80, { what: 'the idle connections' });
    // Twenty media elements load the file from the page, one every half second.
    const results = [];
    let slowest = 0;
    for (let i = 0; i < 20; i++) {
      const started = Date.now();
      results.push(
        await app.session.executeAsync(
          `const [path, done] = arguments;
         const audio = new Audio();
         audio.preload = 'metadata';
         const timer = setTimeout(() => done('no answer'), 20000);
         audio.addEventListener('loadedmetadata', () => { clearTimeout(timer); done(Math.round(audio.duration)); });
         audio.addEventListener('error', () => { clearTimeout(timer); done('error ' + (audio.error && audio.error.code)); });
         audio.src = window.__SHELL_INTERNALS__.convertFileSrc(path);`,
          [wav],
        ),
      );
      slowest = Math.max(slowest, Date.now() - started);
      // The loads are spread out while the idle connections come and go: a pause between them.
      await sleep(500);
    }
    assert.deepEqual(results, Array(20).fill(2));
    // A whole file both ways over the byte channel, as a single-file run writes its PCM.
    const transfer = await app.session.executeAsync(
      `const done = arguments[0];
       (async () => {
         const { writeFile, readFile, remove, BaseDirectory } = window.__fs;
         const temp = { baseDir: BaseDirectory.Temp };
         const pcm = new Uint8Array(6 * 1024 * 1024).map((_, i) => i * 7);
         await writeFile('vlm_temp_audio_held.pcm', pcm, { ...temp, mode: 0o600, createNew: true });
         const back = await readFile('vlm_temp_audio_held.pcm', temp);
         await remove('vlm_temp_audio_held.pcm', temp);
         return back.length === pcm.length && back.every((b, i) => b === pcm[i]);
       })().then(done, (e) => done(String(e)));`,
    );
    assert.equal(transfer, true);
    assert.ok(idle.reopened() >= 20, `the idle connections gave way (${idle.reopened()} reopened)`);
    console.log(`held: 20 of 20 media requests served, the slowest in ${slowest} ms; ${idle.reopened()} idle connections gave way and were reopened`);
  } finally {
    idle.stop();
  }
});

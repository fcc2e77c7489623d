// Media files whose own counts lie, streamed by a single-file run of the play bar in the real
// window as a user starts one: an M4A whose index claims 2^28 frames, an MP3 whose Info header
// claims one frame, and two MP3 files joined end to end. The recognition stand-in counts the
// audio it is sent, which is compared with ffmpeg's decoding of the same file.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { childrenOf, startApp, freePort, freshDataDir, removeQuietly, waitFor } from './lib/harness.mjs';
import { logIn, taskRecords } from './lib/account_login.mjs';
import { editorReady, toasts } from './lib/editor_page.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import { pcmToWav, speakPcm } from '../standin/lib/speech.mjs';

const vendorService = await import('../standin/services/vendor.mjs');

let app;
let vendor;
let recognition;
const vendorData = freshDataDir();
const work = freshDataDir();

before(async () => {
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
  await editorReady(app);
  await logIn(app, vendor, '媒体测试员');
});

after(async () => {
  await app?.stop();
  await recognition?.stop();
  await vendor?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(work);
});

// Real speech encoded by ffmpeg (`args` after the input), as the bytes of the file.
function encoded(name, sentences, args) {
  const wav = join(work, `${name}.wav`);
  writeFileSync(wav, pcmToWav(speakPcm(sentences, { gapMs: 500, tailMs: 500 })));
  const out = join(work, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, ...args, out]);
  return readFileSync(out);
}
const mp3 = (name, sentences) => encoded(name, sentences, ['-ar', '44100', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k']);

// Milliseconds of sound in ffmpeg's decoding of the file to 16 kHz mono.
const ffmpegMs = (path) =>
  execFileSync('ffmpeg', ['-v', 'quiet', '-i', path, '-ac', '1', '-ar', '16000', '-f', 's16le', '-'], { maxBuffer: 1 << 28 }).length / 32;

// The highest resident memory of the program's web processes so far, in MiB.
function webProcessPeak() {
  const all = [];
  const walk = (pid) => childrenOf(pid).forEach((c) => (all.push(c), walk(c)));
  walk(app.driver.pid);
  let peak = 0;
  for (const pid of all) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (/^Name:\s*WebKitWebProces/m.test(status)) peak = Math.max(peak, Number(/VmHWM:\s*(\d+)/.exec(status)?.[1] ?? 0) / 1024);
    } catch (_) {
      // gone
    }
  }
  return peak;
}

async function newRecords(known) {
  const all = await taskRecords(app);
  assert.ok(Array.isArray(all), String(all));
  return all.filter((r) => !known.some((k) => k.id === r.id));
}

// Picks the file in the stream starter's chooser and waits for the run's record to end.
async function streamFile(path) {
  const known = await taskRecords(app);
  const runsBefore = recognition.runs().length;
  await app.eval("document.querySelectorAll('.el-message').forEach((m) => m.remove()); document.querySelector('#audio_ai').value = '';");
  await (await app.session.find('#audio_ai')).sendKeys(path);
  const record = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'completed' || r.status === 'error'), {
    timeout: 120000,
    what: 'the run to end',
  });
  await waitFor(async () => !(await app.eval("return !!document.querySelector('.audio-ai-button .processing-indicator');")), {
    timeout: 20000,
    what: 'the stream starter to be free',
  });
  return { record, runs: recognition.runs().slice(runsBefore) };
}

describe('media files whose counts lie', () => {
  test('an M4A whose index claims 2^28 frames fails as an undecodable file, with nothing made for the frames it claims: its record and toast say so, no connection', async () => {
    const bytes = encoded('claims.m4a', ['open the window and turn on the light'], ['-c:a', 'aac', '-b:a', '96k']);
    // The frame-size box says 2^28 frames of one byte each, in place: its table stays.
    const stsz = bytes.indexOf('stsz', 0, 'latin1');
    assert.ok(stsz > 0, 'the file has a frame-size table');
    bytes.writeUInt32BE(1, stsz + 8);
    bytes.writeUInt32BE(2 ** 28, stsz + 12);
    const path = join(work, 'claims.m4a');
    writeFileSync(path, bytes);

    const peakBefore = webProcessPeak();
    assert.ok(peakBefore > 0, 'the web process is found');
    const { record, runs } = await streamFile(path);
    // Twelve bytes a claimed frame would be 3 GiB; the file itself is well under 1 MiB.
    const grown = webProcessPeak() - peakBefore;
    assert.ok(grown < 256, `the web process grew by ${grown.toFixed(0)} MiB`);
    assert.equal(record.status, 'error');
    assert.equal(record.message, '读取失败格式不支持');
    assert.deepEqual(runs, [], 'no connection');
    await waitFor(async () => (await toasts(app)).includes('读取音频流错误,请转换成mp3格式或使用任务列表模式重试。'), { what: 'the failure toast' });
  });

  test('an MP3 whose Info header claims one frame streams all of its sound', async (t) => {
    const bytes = mp3('one-frame.mp3', ['we will meet at the station at noon', 'open the window and turn on the light']);
    const tag = Math.max(bytes.indexOf('Info', 0, 'latin1'), bytes.indexOf('Xing', 0, 'latin1'));
    assert.ok(tag > 0 && bytes[tag + 7] & 1, 'the file has an Info header with a frame count');
    bytes.writeUInt32BE(1, tag + 8);
    const path = join(work, 'one-frame.mp3');
    writeFileSync(path, bytes);

    const { record, runs } = await streamFile(path);
    assert.equal(record.status, 'completed');
    assert.equal(runs.length, 1);
    const want = ffmpegMs(path);
    assert.ok(want > 5000, `ffmpeg decodes ${want} ms`);
    t.diagnostic(`streamed ${runs[0].audioMs} ms, ffmpeg ${want} ms`);
    assert.ok(Math.abs(runs[0].audioMs - want) <= 60, `streamed ${runs[0].audioMs} ms, ffmpeg ${want} ms`);
  });

  test('two MP3 files joined end to end stream whole, as long as ffmpeg decodes the joined file', async (t) => {
    const first = mp3('first.mp3', ['open the window and turn on the light']);
    const second = mp3('second.mp3', ['we will meet at the station at noon']);
    const path = join(work, 'joined.mp3');
    writeFileSync(path, Buffer.concat([first, second]));

    const { record, runs } = await streamFile(path);
    assert.equal(record.status, 'completed');
    assert.equal(runs.length, 1);
    const want = ffmpegMs(path);
    assert.ok(want > ffmpegMs(join(work, 'first.mp3')) + 2000, `ffmpeg decodes ${want} ms`);
    t.diagnostic(`streamed ${runs[0].audioMs} ms, ffmpeg ${want} ms`);
    assert.ok(Math.abs(runs[0].audioMs - want) <= 60, `streamed ${runs[0].audioMs} ms, ffmpeg ${want} ms`);
  });
});

// Live recognition over a virtual microphone and file streaming recognition, in the real
// window, against the stand-in recognition service on free ports with real speech.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, freePort, removeQuietly, waitFor } from './lib/harness.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { loadRecognition } from './lib/recognition_seam.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakPcm, speakWav, wavData, wordsFound } from '../standin/lib/speech.mjs';
import { toneWithNoise } from '../standin/lib/media.mjs';

const KEY = 'e2e-recognition-key';
let app;
let mic;
let service;
let work;
let programTemp;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'vlm-e2e-asr-'));
  programTemp = join(work, 'tmp');
  execFileSync('mkdir', ['-p', programTemp]);
  mic = await startVirtualMicrophone();
  service = await startRecognition({ port: await freePort(), verifyKey: (key) => key === KEY });
  app = await startApp({
    env: { ...mic.env, TMPDIR: programTemp, VLM_SERVICES: JSON.stringify({ recognition_ws: service.url }) },
  });
  await loadRecognition(app);
});

after(async () => {
  await app?.stop();
  await service?.stop();
  await mic?.stop();
  if (work) await removeQuietly(work);
});

// Runs `body` (an async function of the page, given the recognition modules and `args`) and
// returns what it returns.
function inPage(body, ...args) {
  return app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (${body})(window.__recognition, ...args).then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`,
    args,
  );
}

const finalsOf = (results) => results.filter((r) => r.sentence?.sentence_end).map((r) => r.sentence);

describe('live recognition over the microphone', () => {
  test('a spoken sentence is recognised: statuses, results and the stop in order', async () => {
    const said = 'please call me back tomorrow morning';
    const started = await inPage(async (r, key) => {
      window.__live = { results: [], statuses: [], errors: [] };
      const live = window.__live;
      live.run = await r.useSpeechRecognition(key, {
        onResult: (item) => live.results.push(item),
        onStatus: (s) => live.statuses.push(s),
        onError: (e) => live.errors.push(String(e.message || e)),
        onComplete: () => (live.completed = true),
      });
      live.run.start();
      return live.statuses;
    }, KEY);
    assert.deepEqual(started, { ok: ['启动录音', '连接模型'] });
    await waitFor(() => service.activeRuns() === 1 && service.runs().at(-1)?.frames > 0, { timeout: 15000, what: 'PCM frames at the service' });

    await mic.speak(pcmToWav(Buffer.concat([silence(500), wavData(speakWav(said)), silence(300)])));
    const spokenAt = Date.now();
    const finals = await waitFor(
      async () => {
        const got = await app.eval('return window.__live.results;');
        const f = finalsOf(got);
        return f.length > 0 && f;
      },
      { timeout: 20000, what: 'a final sentence in the page' },
    );
    const latencyMs = Date.now() - spokenAt;
    const heard = finals.map((s) => s.text).join(' ');
    assert.ok(wordsFound(said, heard) >= 0.6, `heard: ${heard}`);
    assert.ok(finals[0].words.length > 0);

    const stopped = await inPage(async () => {
      await window.__live.run.stop();
      return window.__live;
    });
    assert.ok(stopped.ok, stopped.err);
    const { statuses, errors, completed } = stopped.ok;
    assert.deepEqual(errors, []);
    assert.equal(completed, true, 'task-finished reached the page before the stop completed');
    assert.deepEqual(statuses.slice(0, 3), ['启动录音', '连接模型', '识别中']);
    assert.deepEqual(statuses.slice(-2), ['录音停止', '识别停止']);
    const run = service.runs().at(-1);
    assert.ok(run.audioMs > 2000, `the service heard ${run.audioMs} ms of audio`);
    console.log(`live: final result ${latencyMs} ms after the speech ended playing; service ${run.finals[0]?.service_ms} ms`);
  });

  test('the shell grants the microphone and nothing else', async () => {
    const result = await inPage(async () => {
      const ask = async (constraints) => {
        try {
          const s = await navigator.mediaDevices.getUserMedia(constraints);
          s.getTracks().forEach((t) => t.stop());
          return 'granted';
        } catch (e) {
          return e.name;
        }
      };
      return [await ask({ audio: true }), await ask({ video: true }), await ask({ audio: true, video: true })];
    });
    assert.equal(result.ok[0], 'granted');
    assert.notEqual(result.ok[1], 'granted');
    assert.notEqual(result.ok[2], 'granted');
  });
});

// Media files of `speech`, made by ffmpeg from 16 kHz PCM.
function mediaFile(pcm, name, args) {
  const wav = join(work, `${name}.source.wav`);
  execFileSync('sh', ['-c', `cat > "${wav}"`], { input: pcmToWav(pcm) });
  const out = join(work, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...(args.pre ?? []), '-i', wav, ...args.post, out]);
  return readFileSync(out);
}

const formats = {
  'speech.wav': { type: 'audio/wav', cut: true, post: ['-ar', '44100', '-ac', '2'] },
  'speech.mp3': { type: 'audio/mpeg', cut: true, post: ['-ar', '44100', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k'] },
  'speech.m4a': { type: 'audio/mp4', cut: true, aac: true, post: ['-ar', '44100', '-ac', '2', '-c:a', 'aac'] },
  'speech.ogg': { type: 'audio/ogg', post: ['-ar', '48000', '-c:a', 'libopus'] },
  'speech.flac': { type: 'audio/flac', post: ['-ar', '44100', '-c:a', 'flac'] },
  'speech.mp4': {
    type: 'video/mp4',
    cut: true,
    aac: true,
    pre: ['-f', 'lavfi', '-i', 'color=c=navy:s=320x240:r=10'],
    post: ['-shortest', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ar', '44100', '-ac', '2'],
  },
  'speech.webm': {
    type: 'video/webm',
    pre: ['-f', 'lavfi', '-i', 'color=c=navy:s=320x240:r=10'],
    post: ['-shortest', '-c:v', 'libvpx', '-c:a', 'libopus'],
  },
  'speech.mkv': {
    type: 'video/x-matroska',
    pre: ['-f', 'lavfi', '-i', 'color=c=navy:s=320x240:r=10'],
    post: ['-shortest', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'libopus'],
  },
};

describe('file streaming recognition', () => {
  const said = ['open the window and turn on the light', 'we will meet at the station at noon'];
  let pcm;
  before(() => {
    pcm = speakPcm(said, { gapMs: 700, tailMs: 700 });
  });

  // Streams one file through a FileStreamAsrClient in the page.
  async function streamFile(name) {
    const bytes = mediaFile(pcm, name, formats[name]).toString('base64');
    const result = await inPage(
      async (r, key, b64, fileName, type) => {
        const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const log = { statuses: [], errors: [], results: [], completed: 0 };
        const client = new r.FileStreamAsrClient({
          onStatus: (s) => log.statuses.push(s),
          onError: (e) => log.errors.push(String(e?.message ?? e)),
          onSuccess: (item) => log.results.push(item),
          onComplete: () => (log.completed += 1),
        });
        await client.start(new File([data], fileName, { type }), key);
        return log;
      },
      KEY,
      bytes,
      name,
      formats[name].type,
    );
    assert.ok(result.ok, result.err);
    return result.ok;
  }

  for (const name of ['speech.mp3', 'speech.mp4']) {
    test(`an ${name.split('.')[1].toUpperCase()} file is recognised, and its temporary file goes`, async () => {
      const log = await streamFile(name);
      assert.deepEqual(log.errors, []);
      assert.equal(log.completed, 1);
      assert.equal(log.statuses[0], '开始识别');
      assert.equal(log.statuses[1], '任务开始');
      assert.deepEqual(log.statuses.slice(-2), ['任务完成', '识别结束']);
      const heard = finalsOf(log.results)
        .map((s) => s.text)
        .join(' ');
      assert.ok(wordsFound(said.join(' '), heard) >= 0.6, `heard: ${heard}`);
      const run = service.runs().at(-1);
      // Decoded at 16 kHz mono: the service got the whole recording (within the resampler's edges).
      assert.ok(Math.abs(run.audioMs - pcm.length / 32) < 100, `${run.audioMs} ms of ${pcm.length / 32}`);
      assert.deepEqual(
        readdirSync(programTemp).filter((f) => f.startsWith('vlm_temp_audio_')),
        [],
      );
    });
  }

  test('the temporary PCM file is readable by its owner only while its run lasts', async () => {
    const bytes = mediaFile(pcm, 'speech.wav', formats['speech.wav']).toString('base64');
    const running = inPage(
      async (r, key, b64) => {
        const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        window.__fileClient = new r.FileStreamAsrClient({});
        await window.__fileClient.start(new File([data], 'speech.wav', { type: 'audio/wav' }), key);
        return true;
      },
      KEY,
      bytes,
    );
    const temp = await waitFor(() => readdirSync(programTemp).find((f) => /^vlm_temp_audio_\d+\.pcm$/.test(f)), {
      timeout: 15000,
      what: 'the temporary PCM file',
    });
    const st = statSync(join(programTemp, temp));
    assert.equal(st.mode & 0o777, 0o600);
    assert.equal(st.size % 2, 0);
    await inPage(async () => window.__fileClient.stop());
    assert.deepEqual(await running, { ok: true });
    assert.deepEqual(
      readdirSync(programTemp).filter((f) => f.startsWith('vlm_temp_audio_')),
      [],
    );
  });

  // Our decoding beside ffmpeg's of the same file to 16 kHz mono. The formats cut into
  // stretches (WAV, MP3, AAC in MP4) match it sample for sample; an AAC file ends where its
  // edit list says, before the last frame's padding that ffmpeg keeps. The others are decoded
  // whole by the engine with its own resampler.
  const decodedByUs = (bytes, name, type) =>
    inPage(
      async (r, b64, fileName, mime) => {
        const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const out = await r.convertAudioToPcm(new File([data], fileName, { type: mime }));
        let text = '';
        for (let i = 0; i < out.length; i += 32768) text += String.fromCharCode(...out.subarray(i, i + 32768));
        return btoa(text);
      },
      bytes.toString('base64'),
      name,
      type,
    ).then((r) => (r.ok !== undefined ? new Int16Array(Buffer.from(r.ok, 'base64').buffer.slice(0)) : r.err));
  const ffmpegPcm = (name) =>
    new Int16Array(
      execFileSync('ffmpeg', ['-v', 'error', '-i', join(work, name), '-ac', '1', '-ar', '16000', '-f', 's16le', '-'], { maxBuffer: 1 << 28 }).buffer.slice(0),
    );
  const largestDifference = (a, b) => {
    let max = 0;
    for (let i = 0; i < Math.min(a.length, b.length); i++) max = Math.max(max, Math.abs(a[i] - b[i]));
    return max;
  };
  const shareWithin2 = (a, b) => {
    let near = 0;
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) if (Math.abs(a[i] - b[i]) <= 2) near++;
    return near / n;
  };
  // MP3 and WAV match ffmpeg's decoding within a few steps everywhere. The engine's AAC decoder
  // is another than ffmpeg's and differs by up to some hundred steps at places; a stretch joined
  // at the wrong place would differ by thousands, and almost everywhere.
  const closeToFfmpeg = (ours, theirs, aac) =>
    aac ? shareWithin2(ours, theirs) >= 0.9 && largestDifference(ours, theirs) <= 400 : largestDifference(ours, theirs) <= 8;
  const aacPadding = Math.ceil((1024 * 16000) / 44100);

  test('which formats the web engine decodes here, and how close to ffmpeg', async () => {
    const table = {};
    for (const [name, spec] of Object.entries(formats)) {
      const ours = await decodedByUs(mediaFile(pcm, name, spec), name, spec.type);
      assert.ok(ours instanceof Int16Array, `${name}: not decoded: ${ours}`);
      const theirs = ffmpegPcm(name);
      table[name] =
        `${Math.round(ours.length / 16)} ms, ffmpeg ${theirs.length - ours.length} samples longer, largest difference ${largestDifference(ours, theirs)}, ${(100 * shareWithin2(ours, theirs)).toFixed(2)} % within two steps`;
      assert.ok(Math.abs(ours.length / 16 - pcm.length / 32) < 150, `${name}: ${table[name]} of ${pcm.length / 32} ms`);
      if (!spec.cut) continue;
      if (spec.aac) assert.ok(theirs.length - ours.length >= 0 && theirs.length - ours.length <= aacPadding, `${name}: ${table[name]}`);
      else assert.equal(ours.length, theirs.length, name);
      assert.ok(closeToFfmpeg(ours, theirs, spec.aac), `${name}: ${table[name]}`);
    }
    console.log('decoded here:', JSON.stringify(table, null, 1));
  });

  test('a long MP3 and M4A decode in stretches that join seamlessly', async () => {
    for (const [name, args] of [
      ['long.mp3', ['-c:a', 'libmp3lame', '-b:a', '128k']],
      ['long.m4a', ['-c:a', 'aac']],
    ]) {
      const out = join(work, name);
      toneWithNoise(out, 150, args);
      const ours = await decodedByUs(readFileSync(out), name, name.endsWith('.mp3') ? 'audio/mpeg' : 'audio/mp4');
      assert.ok(ours instanceof Int16Array, `${name}: ${ours}`);
      const theirs = ffmpegPcm(name);
      assert.ok(ours.length === 150 * 16000 && theirs.length - ours.length <= aacPadding, `${name}: ${ours.length} samples, ffmpeg ${theirs.length}`);
      assert.ok(
        closeToFfmpeg(ours, theirs, name.endsWith('.m4a')),
        `${name}: largest difference ${largestDifference(ours, theirs)}, ${shareWithin2(ours, theirs)} within two steps`,
      );
    }
  });
});

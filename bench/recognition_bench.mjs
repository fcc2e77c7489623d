// Recognition figures, printed (nothing passes or fails on speed):
// 1. the bytes path of file streaming: the temporary PCM file of a one-hour recording (115 MB)
//    written from the page and read back in 12,800-byte frames, beside `cp` (goal: within 3x);
// 2. a one-hour 44.1 kHz stereo MP3: from handing it to file streaming to the first frame at
//    the service, beside ffmpeg decoding it to 16 kHz mono PCM (goal: within 3x), and the web
//    process's peak memory (goal: under 1.5 GB);
// 3. live: from the end of a sentence spoken into the virtual microphone to its final result in
//    the page, with the service's own time from the audio's arrival to its result beside it.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, freshDataDir, binary, freePort, waitFor } from '../e2e/lib/harness.mjs';
import { startVirtualMicrophone } from '../e2e/lib/microphone.mjs';
import { loadRecognition } from '../e2e/lib/recognition_seam.mjs';
import { start as startRecognition, defaultRecognizer } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakWav, wavData } from '../standin/lib/speech.mjs';
import { toneWithNoise } from '../standin/lib/media.mjs';

if (!existsSync(binary) || !existsSync(defaultRecognizer)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const KEY = 'bench-key';
// PARTS=bytes (or mp3, live, comma-separated) runs only those parts.
const parts = new Set((process.env.PARTS || 'bytes,mp3,live').split(','));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

// Peak resident memory (VmHWM) of the web engine's content processes under `pid`.
function webProcessPeakMb(pid) {
  let peak = 0;
  const walk = (p) => {
    let kids = [];
    try {
      kids = execFileSync('pgrep', ['-P', String(p)], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
    } catch (_) {
      // none
    }
    for (const k of kids) {
      try {
        const status = readFileSync(`/proc/${k}/status`, 'utf8');
        if (/^Name:\s*WebKitWebProces/m.test(status)) peak = Math.max(peak, Number(/VmHWM:\s*(\d+)/.exec(status)[1]) / 1024);
      } catch (_) {
        // gone
      }
      walk(k);
    }
  };
  walk(pid);
  return peak;
}

const dataDir = freshDataDir();
const tempDir = join(dataDir, 'tmp');
mkdirSync(tempDir, { recursive: true });
const mic = await startVirtualMicrophone();
const service = await startRecognition({ port: await freePort(), verifyKey: (k) => k === KEY });
const app = await startApp({
  dataDir,
  env: { ...mic.env, TMPDIR: tempDir, VLM_SERVICES: JSON.stringify({ recognition_ws: service.url }) },
});

function inPage(body, ...args) {
  return app.session
    .executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.from(arguments).slice(0, -1);
       (${body})(window.__recognition, ...args).then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`,
      args,
    )
    .then((r) => {
      if (r.err) throw new Error(r.err);
      return r.ok;
    });
}

try {
  await loadRecognition(app);
  await app.session.setTimeouts({ script: 600000 });

  // 1. The bytes path.
  if (parts.has('bytes')) {
    const size = 115_200_000; // one hour of 16 kHz mono 16-bit PCM
    const runs = Number(process.env.RUNS || 3);
    const writes = [];
    const reads = [];
    for (let i = 0; i < runs; i++) {
      const t = await inPage(
        async (rec, size, i) => {
          // As file streaming writes its temporary file and reads it back.
          const { writeFile, open, BaseDirectory } = rec.shellFs;
          const temp = { baseDir: BaseDirectory.Temp };
          if (!window.__benchPcm) {
            window.__benchPcm = new Uint8Array(size);
            for (let k = 0; k < size; k += 4096) window.__benchPcm[k] = k & 0xff;
          }
          const name = `vlm_bench_${i}.pcm`;
          let t0 = performance.now();
          await writeFile(name, window.__benchPcm, { ...temp, mode: 0o600, createNew: true });
          const write = performance.now() - t0;
          t0 = performance.now();
          const file = await open(name, { read: true, ...temp });
          let bytes = 0;
          let frames = 0;
          for (;;) {
            const n = await file.read(new Uint8Array(12800));
            if (!n) break;
            bytes += n;
            frames += 1;
          }
          await file.close();
          return { write, read: performance.now() - t0, bytes, frames };
        },
        size,
        i,
      );
      if (t.bytes !== size || t.frames !== Math.ceil(size / 12800)) throw new Error(`read back ${t.bytes} bytes in ${t.frames} frames`);
      writes.push(t.write);
      reads.push(t.read);
      if (i < runs - 1) rmSync(join(tempDir, `vlm_bench_${i}.pcm`));
    }
    const src = join(tempDir, `vlm_bench_${runs - 1}.pcm`);
    const cps = [];
    for (let i = 0; i < runs; i++) {
      const t0 = process.hrtime.bigint();
      execFileSync('cp', [src, join(tempDir, 'cp.pcm')]);
      cps.push(ms(t0));
      rmSync(join(tempDir, 'cp.pcm'));
    }
    rmSync(src);
    // The page keeps nothing of this part while the next one measures its memory.
    await inPage(async () => {
      window.__benchPcm = null;
      return true;
    });
    const cp = median(cps);
    console.log(`temporary PCM write, 115 MB      median ${median(writes).toFixed(0)} ms  (${(median(writes) / cp).toFixed(2)}x cp)`);
    console.log(`read back in 12,800-byte frames  median ${median(reads).toFixed(0)} ms  (${(median(reads) / cp).toFixed(2)}x cp; 9,000 frames)`);
    console.log(`cp of the same file              median ${cp.toFixed(0)} ms  (goal: each within 3x)`);
  }

  if (parts.has('mp3')) {
    // 2. A one-hour MP3.
    const mp3 = join(tempDir, 'hour.mp3');
    toneWithNoise(mp3, 3600, ['-c:a', 'libmp3lame', '-b:a', '128k']);
    let t0 = process.hrtime.bigint();
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', mp3, '-ac', '1', '-ar', '16000', '-f', 's16le', join(dataDir, 'hour.pcm')]);
    const ffmpegMs = ms(t0);
    rmSync(join(dataDir, 'hour.pcm'));
    await inPage(async (rec, path) => {
      window.__hourFile = new File([await rec.shellFs.readFile(path)], 'hour.mp3', { type: 'audio/mpeg' });
      return true;
    }, mp3);
    const before = service.runs().length;
    const startedAt = Date.now();
    await inPage(async (rec, key) => {
      window.__hourClient = new rec.FileStreamAsrClient({ onError: (e) => (window.__hourError = String(e)) });
      window.__hourRun = window.__hourClient.start(window.__hourFile, key);
      window.__hourFile = null;
      return true;
    }, KEY);
    const run = await waitFor(
      () =>
        service
          .runs()
          .slice(before)
          .find((r) => r.firstFrameAt),
      { timeout: 600000, interval: 200, what: 'the first frame' },
    );
    const firstFrameMs = run.firstFrameAt - startedAt;
    await inPage(async () => {
      await window.__hourClient.stop();
      await window.__hourRun;
      return true;
    });
    const pid = Number(execFileSync('pgrep', ['-P', String(app.driver.pid)], { encoding: 'utf8' }).split('\n')[0]);
    console.log(
      `one-hour MP3 (${(statSync(mp3).size / 1e6).toFixed(0)} MB, 44.1 kHz stereo): picked to first frame ${firstFrameMs} ms; ffmpeg to 16 kHz mono ${ffmpegMs.toFixed(0)} ms (${(firstFrameMs / ffmpegMs).toFixed(2)}x, goal within 3x)`,
    );
    console.log(`web process peak memory ${webProcessPeakMb(pid).toFixed(0)} MB (goal: under 1500 MB)`);
  }

  if (parts.has('live')) {
    // 3. Live.
    const sentences = ['please call me back tomorrow morning', 'open the window and turn on the light', 'we will meet at the station at noon'];
    await inPage(async (rec, key) => {
      window.__live = { finals: [] };
      window.__live.run = await rec.useSpeechRecognition(key, {
        onResult: (item) => item.sentence?.sentence_end && window.__live.finals.push({ at: Date.now(), text: item.sentence.text }),
      });
      window.__live.run.start();
      return true;
    }, KEY);
    await waitFor(() => service.runs().at(-1)?.frames > 0, { timeout: 15000, what: 'live frames' });
    for (const [i, said] of sentences.entries()) {
      await mic.speak(pcmToWav(Buffer.concat([silence(600), wavData(speakWav(said))])));
      const spokenEnd = Date.now();
      const final = await waitFor(async () => (await app.eval('return window.__live.finals;'))[i], { timeout: 30000, what: 'a final' });
      const own = service.runs().at(-1).finals[i];
      console.log(
        `live sentence ${i + 1}: final in the page ${final.at - spokenEnd} ms after the speech ended; the service's own time ${own?.service_ms} ms (recogniser ${own?.decode_ms} ms) — "${final.text}"`,
      );
      await new Promise((r) => setTimeout(r, 500));
    }
    await inPage(async () => {
      await window.__live.run.stop();
      return true;
    });
  }
} finally {
  await app.stop();
  await service.stop();
  await mic.stop();
  rmSync(dataDir, { recursive: true, force: true });
}

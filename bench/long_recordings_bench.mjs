// Long recordings, printed (nothing passes or fails on speed or memory):
// 1. a three-hour 44.1 kHz stereo MP3 and a three-hour M4A (AAC) picked in the play bar's
//    stream starter, as a user picks them: from the pick to the first frame at the recognition
//    service (goal: within 5 s), the web process's peak memory (goal: under 1,000 MB), and the
//    whole PCM of the run's temporary file beside ffmpeg's decoding of the same file to 16 kHz
//    mono (goal: the same length, samples within one step);
// 2. a live run of ten minutes of speech and silence through the virtual microphone: the web
//    and native processes' memory at its start and end (goal: growth under 50 MB), and CPU.
// PARTS=files,live (or one of them), FILES=mp3,m4a, HOURS=3 and LIVE_SECONDS=600 change what runs.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, openSync, readSync, closeSync, readdirSync, statSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';
import { startApp, binary, freePort, freshDataDir, removeQuietly, waitFor } from '../e2e/lib/harness.mjs';
import { startVirtualMicrophone } from '../e2e/lib/microphone.mjs';
import { logIn } from '../e2e/lib/account_login.mjs';
import { editorReady } from '../e2e/lib/editor_page.mjs';
import { start as startRecognition, defaultRecognizer } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakWav, wavData } from '../standin/lib/speech.mjs';
import { toneWithNoise } from '../standin/lib/media.mjs';
import { cpuPercent, memoryMb } from './lib/hosts.mjs';

if (!existsSync(binary) || !existsSync(defaultRecognizer)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const vendorService = await import('../standin/services/vendor.mjs');
const parts = new Set((process.env.PARTS || 'files,live').split(','));
const hours = Number(process.env.HOURS || 3);
const liveSeconds = Number(process.env.LIVE_SECONDS || 600);
// The media (gigabytes of them) are made once and kept in the user's cache folder, outside the
// source tree and its build folder; VLM_BENCH_MEDIA names another folder.
const mediaDir = process.env.VLM_BENCH_MEDIA || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'vlm-bench-media');
mkdirSync(mediaDir, { recursive: true });

// A tone with pink noise over it: every stretch of the file differs from every other.
function makeMedia(ext, codecArgs) {
  const out = join(mediaDir, `${hours}h.${ext}`);
  if (existsSync(out)) return out;
  const seconds = hours * 3600;
  toneWithNoise(`${out}.part.${ext}`, seconds, codecArgs);
  execFileSync('mv', [`${out}.part.${ext}`, out]);
  return out;
}

// Length and sample differences of two 16-bit PCM files, read a piece at a time.
function comparePcm(a, b) {
  const lengths = [statSync(a).size / 2, statSync(b).size / 2];
  const fa = openSync(a, 'r');
  const fb = openSync(b, 'r');
  const piece = 8 * 1024 * 1024;
  const ba = Buffer.alloc(piece);
  const bb = Buffer.alloc(piece);
  const counts = { within1: 0, within2: 0, over: 0, max: 0 };
  try {
    for (let at = 0; ; at += piece) {
      const na = readSync(fa, ba, 0, piece, at);
      const nb = readSync(fb, bb, 0, piece, at);
      const n = Math.min(na, nb) >> 1;
      if (n === 0) break;
      for (let i = 0; i < n; i++) {
        const d = Math.abs(ba.readInt16LE(i * 2) - bb.readInt16LE(i * 2));
        if (d <= 1) counts.within1++;
        else if (d <= 2) counts.within2++;
        else counts.over++;
        if (d > counts.max) counts.max = d;
      }
    }
  } finally {
    closeSync(fa);
    closeSync(fb);
  }
  return { lengths, ...counts };
}

async function longFile(name, codecArgs) {
  const media = makeMedia(name, codecArgs);
  const reference = join(mediaDir, `${hours}h.${name}.ffmpeg.pcm`);
  let t0 = process.hrtime.bigint();
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', media, '-ac', '1', '-ar', '16000', '-f', 's16le', reference]);
  const ffmpegMs = Number(process.hrtime.bigint() - t0) / 1e6;

  const dataDir = freshDataDir();
  const tempDir = join(dataDir, 'tmp');
  mkdirSync(tempDir, { recursive: true });
  const vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: join(dataDir, 'vendor') });
  const recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  const app = await startApp({ dataDir, env: { TMPDIR: tempDir, VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
  try {
    await editorReady(app);
    await logIn(app, vendor, '长文件测量');
    const input = await app.session.find('#audio_ai');
    await app.eval("document.querySelector('#audio_ai').value = '';");
    const picked = Date.now();
    await input.sendKeys(media);
    const connected = await waitFor(() => recognition.runs().length > 0 && Date.now(), { timeout: 600000, interval: 20, what: 'the connection' });
    const run = await waitFor(() => recognition.runs().find((r) => r.firstFrameAt), { timeout: 600000, interval: 20, what: 'the first frame' });
    const firstFrameMs = run.firstFrameAt - picked;
    // The temporary file is whole once it stops growing.
    const temp = () => readdirSync(tempDir).find((f) => f.startsWith('vlm_temp_audio_'));
    let last = -1;
    let still = 0;
    const decodeStart = Date.now();
    // Decoding a stretch takes the engine a few seconds on a busy machine: 20 s without growth.
    while (still < 40) {
      await new Promise((r) => setTimeout(r, 500));
      const size = temp() ? statSync(join(tempDir, temp())).size : -1;
      still = size === last && size > 0 ? still + 1 : 0;
      last = size;
    }
    const decodedMs = Date.now() - decodeStart - 20000;
    const peak = memoryMb(app, { peak: true });
    const cmp = comparePcm(join(tempDir, temp()), reference);
    const total = Math.min(...cmp.lengths);
    const pct = (n) => ((100 * n) / total).toFixed(4);
    console.log(`${hours}-hour ${name} (${(statSync(media).size / 1e6).toFixed(0)} MB), picked in the play bar:`);
    console.log(
      `  pick to first frame at the service   ${firstFrameMs} ms (goal: within 5000 ms); the task opened at the service ${connected - picked} ms after the pick`,
    );
    console.log(
      `  whole file decoded to the temporary file about ${(decodedMs / 1000).toFixed(0)} s after the first frame; ffmpeg decodes it in ${(ffmpegMs / 1000).toFixed(1)} s`,
    );
    console.log(`  web process peak memory              ${peak.web.toFixed(0)} MB (goal: under 1000 MB); native ${peak.native.toFixed(0)} MB`);
    console.log(`  PCM length                           ${cmp.lengths[0]} samples; ffmpeg ${cmp.lengths[1]} (${cmp.lengths[0] - cmp.lengths[1]})`);
    console.log(
      `  samples within one step of ffmpeg's  ${pct(cmp.within1)} %; within two ${pct(cmp.within2)} %; further ${cmp.over} samples (largest ${cmp.max})`,
    );
  } finally {
    await app.stop();
    await recognition.stop();
    await vendor.stop();
    await removeQuietly(dataDir);
    await removeQuietly(reference);
  }
}

async function liveRun() {
  const sentences = [
    'please call me back tomorrow morning',
    'open the window and turn on the light',
    'we will meet at the station at noon',
    'the weather is very nice today',
  ];
  const vendorData = freshDataDir();
  const mic = await startVirtualMicrophone();
  const vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  const recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  const app = await startApp({ env: { ...mic.env, VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
  try {
    await editorReady(app);
    await logIn(app, vendor, '长时间录音');
    await app.eval("document.querySelector('.record-btn').click();");
    await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 20000, what: 'the live run at the service' });
    // Settled after the start: the first sentence typed.
    await mic.speak(pcmToWav(Buffer.concat([silence(500), wavData(speakWav(sentences[0])), silence(2000)])));
    await new Promise((r) => setTimeout(r, 5000));
    const start = memoryMb(app);
    const began = Date.now();
    const cpu = cpuPercent(app, liveSeconds * 1000);
    let spoken = 0;
    while (Date.now() - began < liveSeconds * 1000 - 15000) {
      // Speech, then as long a silence.
      const said = sentences[spoken++ % sentences.length];
      await mic.speak(pcmToWav(Buffer.concat([silence(300), wavData(speakWav(said)), silence(4000)])));
    }
    const cpuUse = await cpu;
    const end = memoryMb(app);
    const finals = recognition.runs().at(-1).finals.length;
    const typed = await app.eval('return tinymce.activeEditor.getBody().textContent.length;');
    await app.eval("document.querySelector('.record-btn').click();");
    await waitFor(() => recognition.activeRuns() === 0, { timeout: 30000, what: 'the stop' });
    console.log(
      `live run of ${liveSeconds} s through the virtual microphone (${spoken} sentences spoken, ${finals} final results, ${typed} characters in the editor):`,
    );
    console.log(
      `  web process     ${start.web.toFixed(0)} MB at the start, ${end.web.toFixed(0)} MB at the end (${(end.web - start.web).toFixed(0)} MB; goal: under 50 MB)`,
    );
    console.log(
      `  native process  ${start.native.toFixed(0)} MB at the start, ${end.native.toFixed(0)} MB at the end (${(end.native - start.native).toFixed(0)} MB)`,
    );
    console.log(`  CPU over the run ${cpuUse.toFixed(1)} % of one core (the program and its web-engine processes)`);
  } finally {
    await app.stop();
    await recognition.stop();
    await vendor.stop();
    await mic.stop();
    await removeQuietly(vendorData);
  }
}

const files = new Set((process.env.FILES || 'mp3,m4a').split(','));
if (parts.has('files')) {
  if (files.has('mp3')) await longFile('mp3', ['-c:a', 'libmp3lame', '-b:a', '128k']);
  if (files.has('m4a')) await longFile('m4a', ['-c:a', 'aac', '-b:a', '128k']);
}
if (parts.has('live')) await liveRun();

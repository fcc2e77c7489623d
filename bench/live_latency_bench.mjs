// Live recognition latency, printed (nothing passes or fails on speed): a logged-in user records
// from the play bar's starter while sentences are spoken into the virtual microphone, and for
// every final sentence the time from the end of its speech to its first character painted in
// the editor, split where it goes:
//   the recogniser's own time  the audio it had heard after the last word when it ended the
//                              sentence (at least the pause that ends one), and its time from
//                              the arrival of that audio to the result it sends
//   capture                    from that audio played into the microphone to its samples in the
//                              page (sound server, web engine, audio worklet)
//   send                       from the samples in the page to the frame that carries them
//                              handed to the shell (the pool and the send controller)
//   paint                      from the result leaving the service to its first character painted
//                              (the connection back, the record written, the typing feed)
// Everything past the recogniser's own time is the program's share. The run is made twice:
// as the machine is, and with every core kept busy by other processes.
// "Played" is when the sound server finished playing the utterance (the player's end) less the
// audio after the spoken end; every clock is this machine's.
// SENTENCES=n speaks the first n sentences only; LOAD=none leaves out the run under load,
// LOAD=only makes that run alone.
import { existsSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { availableParallelism, loadavg } from 'node:os';
import { startApp, binary, freePort, freshDataDir, removeQuietly, waitFor } from '../e2e/lib/harness.mjs';
import { startVirtualMicrophone } from '../e2e/lib/microphone.mjs';
import { logIn } from '../e2e/lib/account_login.mjs';
import { editorReady } from '../e2e/lib/editor_page.mjs';
import { start as startRecognition, defaultRecognizer } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakWav, wavData } from '../standin/lib/speech.mjs';

if (!existsSync(binary) || !existsSync(defaultRecognizer)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const vendorService = await import('../standin/services/vendor.mjs');
const sentences = [
  'please call me back tomorrow morning',
  'open the window and turn on the light',
  'we will meet at the station at noon',
  'the weather is very nice today',
  'send me the report before friday',
  'my phone number is on the card',
  'turn left at the next corner',
  'the meeting starts at ten',
  'i would like a cup of coffee',
  'thank you for your help',
].slice(0, Number(process.env.SENTENCES || 10));
const LEAD_MS = 600;
const TAIL_MS = 1200;
const BYTES_PER_MS = 32;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Milliseconds of speech in 16-bit PCM up to its last loud sample.
function speechEndMs(pcm) {
  for (let i = pcm.length - 2; i >= 0; i -= 2) if (Math.abs(pcm.readInt16LE(i)) > 600) return i / BYTES_PER_MS;
  return pcm.length / BYTES_PER_MS;
}

// Keeps every core busy for as long as it runs.
function burnCores() {
  const burners = Array.from({ length: availableParallelism() }, () =>
    spawn(process.execPath, ['-e', 'for (;;) Math.sqrt(Math.random());'], { stdio: 'ignore' }),
  );
  return () => burners.forEach((b) => b.kill('SIGKILL'));
}

// In the page: every chunk from the worklet [time, samples so far] and every binary frame
// handed to the shell [time, bytes so far]; every change of the editor's text as the frame
// that shows it [time, text length].
const instrument = `
  if (window.__latency) {
    Object.assign(window.__latency, { chunks: [], frames: [], painted: [], samples: 0, bytes: 0 });
    return;
  }
  window.__latency = { chunks: [], frames: [], painted: [], samples: 0, bytes: 0 };
  const L = window.__latency;
  const desc = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    get() { return desc.get.call(this); },
    set(fn) {
      desc.set.call(this, typeof fn === 'function' ? function (event) {
        const d = event.data;
        if (d && d.type === 'pcm-data') { L.samples += d.data.length; L.chunks.push([Date.now(), L.samples]); }
        return fn.call(this, event);
      } : fn);
    },
  });
  const shell = window.__SHELL_INTERNALS__;
  const invoke = shell.invoke;
  shell.invoke = function (cmd, args) {
    if (cmd === 'plugin:websocket|send' && args instanceof Uint8Array) { L.bytes += args.length; L.frames.push([Date.now(), L.bytes]); }
    return invoke.apply(this, arguments);
  };
  const body = tinymce.activeEditor.getBody();
  new (body.ownerDocument.defaultView.MutationObserver)(() => {
    const length = body.textContent.length;
    requestAnimationFrame(() => L.painted.push([Date.now(), length]));
  }).observe(body, { characterData: true, childList: true, subtree: true });`;

async function measure(app, mic, recognition, label) {
  await app.eval("tinymce.activeEditor.setContent('');");
  await app.eval(instrument);
  const textLength = () => app.eval('return tinymce.activeEditor.getBody().textContent.length;');
  await app.eval("document.querySelector('.record-btn').click();");
  await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 30000, what: 'the live run at the service' });
  const rows = [];
  let finalsSeen = 0;
  for (const said of sentences) {
    const speech = wavData(speakWav(said));
    const pcm = Buffer.concat([silence(LEAD_MS), speech, silence(TAIL_MS)]);
    const lengthBefore = await textLength();
    await mic.speak(pcmToWav(pcm));
    // The player ends when the sound server has played the last sample.
    const spokenEnd = Date.now() - (pcm.length / BYTES_PER_MS - LEAD_MS - speechEndMs(speech));
    try {
      await waitFor(() => recognition.runs().at(-1).finals.length > finalsSeen, { timeout: 60000, what: 'a final sentence' });
    } catch (e) {
      console.log(`  "${said}": ${e.message}`);
      continue;
    }
    await sleep(300);
    const finals = recognition.runs().at(-1).finals.slice(finalsSeen);
    finalsSeen += finals.length;
    const typed = finals.reduce((n, f) => n + f.text.length, 0);
    try {
      await waitFor(async () => (await textLength()) >= lengthBefore + typed, { timeout: 60000, what: 'the sentence typed' });
    } catch (e) {
      console.log(`  "${finals.map((f) => f.text).join(' ')}": ${e.message}`);
      continue;
    }
    await sleep(100);
    const { chunks, frames, painted } = await app.eval('const { chunks, frames, painted } = window.__latency; return { chunks, frames, painted };');
    // The utterance's last final: its end is the end of the speech.
    const f = finals.at(-1);
    const firstFrame = painted.find(([t, n]) => t >= f.at && n > lengthBefore);
    if (!firstFrame) continue;
    // The audio the recogniser had heard when it gave the sentence: where it was in the page and
    // when the frame carrying its end was handed over.
    const needed = f.heard_ms * BYTES_PER_MS;
    const neededMs = f.heard_ms - f.end_time;
    const captured = chunks.find(([, n]) => n * 2 >= needed)?.[0];
    const sent = frames.find(([, n]) => n >= needed)?.[0];
    if (captured === undefined || sent === undefined) continue;
    const played = spokenEnd + neededMs;
    const row = {
      text: f.text,
      total: firstFrame[0] - spokenEnd,
      recogniser: neededMs + (f.at - sent),
      capture: captured - played,
      send: sent - captured,
      paint: firstFrame[0] - f.at,
    };
    row.program = row.total - row.recogniser;
    rows.push(row);
    console.log(
      `  "${f.text}": ${Math.round(row.total)} ms = recogniser ${Math.round(row.recogniser)} (audio after the last word ${neededMs}, work ${f.at - sent})` +
        ` + capture ${Math.round(row.capture)} + send ${row.send} + paint ${row.paint}`,
    );
  }
  // How the samples reach the page: chunks arriving within 2 ms of each other came together.
  const { chunks } = await app.eval('return { chunks: window.__latency.chunks };');
  const bursts = [];
  for (let i = 1, start = 0; i <= chunks.length; i++) {
    if (i < chunks.length && chunks[i][0] - chunks[i - 1][0] <= 2) continue;
    bursts.push((chunks[i - 1][1] - (start > 0 ? chunks[start - 1][1] : 0)) / 16);
    start = i;
  }
  await app.eval("document.querySelector('.record-btn').click();");
  await waitFor(() => recognition.activeRuns() === 0, { timeout: 30000, what: 'the stop' });
  if (rows.length === 0) return console.log(`live, ${label}: no sentence measured`);
  const line = (name, key) =>
    `  ${name.padEnd(22)} median ${Math.round(
      pct(
        rows.map((r) => r[key]),
        50,
      ),
    )} ms, p95 ${Math.round(
      pct(
        rows.map((r) => r[key]),
        95,
      ),
    )} ms`;
  console.log(
    `live, ${label} (load average ${loadavg()[0].toFixed(1)} on ${availableParallelism()} cores), from the end of a spoken sentence to its first character painted (${rows.length} sentences):`,
  );
  console.log(line('end to end', 'total'));
  console.log(line("the recogniser's own", 'recogniser'));
  console.log(line('beyond the recogniser', 'program'));
  console.log(line('  capture', 'capture'));
  console.log(line('  send', 'send'));
  console.log(line('  paint', 'paint'));
  console.log(`  the microphone's samples reach the page in bursts of median ${pct(bursts, 50)} ms, p95 ${pct(bursts, 95)} ms of audio`);
}

const vendorData = freshDataDir();
const mic = await startVirtualMicrophone();
const vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
const recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
const app = await startApp({ env: { ...mic.env, VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
let stopBurning = null;
try {
  await editorReady(app);
  await logIn(app, vendor, '延迟测量');
  if (process.env.LOAD !== 'only') await measure(app, mic, recognition, 'as the machine is');
  if (process.env.LOAD !== 'none') {
    stopBurning = burnCores();
    await sleep(2000);
    await measure(app, mic, recognition, 'every core kept busy');
  }
} finally {
  stopBurning?.();
  await app.stop();
  await recognition.stop();
  await vendor.stop();
  await mic.stop();
  await removeQuietly(vendorData);
}

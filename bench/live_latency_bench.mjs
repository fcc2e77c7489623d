// Live recognition latency, printed (nothing passes or fails on speed): a logged-in user records
// from the play bar's starter while sentences are spoken into the virtual microphone, and for
// every final sentence the time from its leaving the stand-in recognition service to its text
// painted in the editor: the first character (the run's record written, the typing feed
// started), and the whole sentence (the typing feed types one character per 50 ms). "Painted"
// is the first animation frame after the editor's text changed. Both clocks are this machine's.
import { existsSync } from 'node:fs';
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

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

const vendorData = freshDataDir();
const mic = await startVirtualMicrophone();
const vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
const recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
const app = await startApp({ env: { ...mic.env, VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
try {
  await editorReady(app);
  await logIn(app, vendor, '延迟测量');
  // Every change of the editor's text, as the frame that shows it: [time, text length].
  await app.eval(`const body = tinymce.activeEditor.getBody();
    window.__painted = [];
    new (body.ownerDocument.defaultView.MutationObserver)(() => {
      const length = body.textContent.length;
      requestAnimationFrame(() => window.__painted.push([Date.now(), length]));
    }).observe(body, { characterData: true, childList: true, subtree: true });`);
  const textLength = () => app.eval('return tinymce.activeEditor.getBody().textContent.length;');

  await app.eval("document.querySelector('.record-btn').click();");
  await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 20000, what: 'the live run at the service' });
  const first = [];
  const whole = [];
  const serviceOwn = [];
  let finalsSeen = 0;
  for (const said of sentences) {
    const lengthBefore = await textLength();
    await mic.speak(pcmToWav(Buffer.concat([silence(600), wavData(speakWav(said)), silence(900)])));
    // The finals of this utterance, and their text typed in full.
    await waitFor(() => recognition.runs().at(-1).finals.length > finalsSeen, { timeout: 30000, what: 'a final sentence' });
    await new Promise((r) => setTimeout(r, 300));
    const finals = recognition.runs().at(-1).finals.slice(finalsSeen);
    finalsSeen += finals.length;
    const typed = finals.reduce((n, f) => n + f.text.length, 0);
    await waitFor(async () => (await textLength()) >= lengthBefore + typed, { timeout: 30000, what: 'the sentence typed' });
    await new Promise((r) => setTimeout(r, 100));
    const painted = await app.eval('return window.__painted;');
    let at = lengthBefore;
    for (const f of finals) {
      const firstFrame = painted.find(([t, n]) => t >= f.at && n > at);
      const wholeFrame = painted.find(([t, n]) => t >= f.at && n >= at + f.text.length);
      at += f.text.length;
      if (!firstFrame || !wholeFrame) continue;
      first.push(firstFrame[0] - f.at);
      whole.push(wholeFrame[0] - f.at);
      serviceOwn.push(f.service_ms);
      console.log(`  "${f.text}" (${f.text.length} characters): first character ${firstFrame[0] - f.at} ms, whole ${wholeFrame[0] - f.at} ms; the service's own time ${f.service_ms} ms`);
    }
  }
  await app.eval("document.querySelector('.record-btn').click();");
  await waitFor(() => recognition.activeRuns() === 0, { timeout: 20000, what: 'the stop' });
  console.log(`live, from a final sentence leaving the service to its text painted in the editor (${first.length} sentences):`);
  console.log(`  first character  median ${pct(first, 50)} ms, p95 ${pct(first, 95)} ms`);
  console.log(`  whole sentence   median ${pct(whole, 50)} ms, p95 ${pct(whole, 95)} ms (typed at 50 ms a character)`);
  console.log(`  the service's own time from the audio that ended a sentence to the result: median ${pct(serviceOwn, 50)} ms, p95 ${pct(serviceOwn, 95)} ms`);
} finally {
  await app.stop();
  await recognition.stop();
  await vendor.stop();
  await mic.stop();
  await removeQuietly(vendorData);
}

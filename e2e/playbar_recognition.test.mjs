// The play bar's recognition starters in the real window, as a person uses them: a login through
// the stand-in vendor, a live run over the virtual microphone with real speech, a single-file
// run of a real speech file, a refused key, and runs the recognition service fails. The
// program talks to its own stand-ins on free ports; the recognition service accepts only the
// keys the vendor stand-in granted.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, freePort, freshDataDir, removeQuietly, waitFor, sleep } from './lib/harness.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { logIn, taskRecords } from './lib/account_login.mjs';
import { editorReady, content, toasts, seam } from './lib/editor_page.mjs';
import { start as startRecognition, errors as recognitionErrors } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakPcm, speakWav, wavData, wordsFound } from '../standin/lib/speech.mjs';

const vendorService = await import('../standin/services/vendor.mjs');

let app;
let mic;
let vendor;
let recognition;
let user;
const vendorData = freshDataDir();
const work = freshDataDir();
// The program's temporary folder, where a single-file run keeps its PCM.
const temp = join(work, 'tmp');

before(async () => {
  mic = await startVirtualMicrophone();
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  const services = { ...vendor.services, recognition_ws: recognition.url };
  mkdirSync(temp, { recursive: true });
  app = await startApp({ env: { ...mic.env, TMPDIR: temp, VLM_SERVICES: JSON.stringify(services) } });
  await editorReady(app);
  user = await logIn(app, vendor, '播放栏测试员');
  await seam(app, 'dialog_reset');
});

after(async () => {
  await app?.stop();
  await recognition?.stop();
  await vendor?.stop();
  await mic?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(work);
});

const exists = (selector) => app.eval('return !!document.querySelector(arguments[0])', [selector]);
const click = (selector) => app.eval('document.querySelector(arguments[0]).click();', [selector]);
const statusRow = () => app.eval("const r = document.querySelector('.myAiButton'); return r ? r.innerText : null;");
const recording = () => exists('.record-btn .recording-dot');
const fileRunning = () => exists('.audio-ai-button .processing-indicator');
const seconds = () => vendor.user({ uid: user.uid }).seconds;
const usage = () => vendor.usage().filter((u) => u.uid === user.uid);
// How many key requests have reached the vendor (counted as they arrive, before any answer).
const keyRequests = () => vendor.requests().filter((r) => r.action === 'GET_APIKEY').length;
const promptShown = () =>
  app.eval(
    "return [...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).map((b) => b.querySelector('.el-message-box__title').innerText.trim());",
  );
const clickPromptButton = (primary) =>
  app.eval(
    `const box = [...document.querySelectorAll('.el-message-box')].find((b) => b.offsetParent !== null);
     const buttons = [...box.querySelectorAll('.el-message-box__btns button')];
     buttons.find((b) => b.classList.contains('el-button--primary') === arguments[0]).click();`,
    [primary],
  );

// The stream starter's file chooser answered with a file: its hidden input takes it, cleared
// first as the starter clears it, so the same file counts again.
async function pickFile(path) {
  await app.eval("document.querySelector('#audio_ai').value = '';");
  await (await app.session.find('#audio_ai')).sendKeys(path);
}

async function newRecords(known) {
  const all = await taskRecords(app);
  assert.ok(Array.isArray(all), String(all));
  return all.filter((r) => !known.some((k) => k.id === r.id));
}

// Dismisses whatever toasts are up, so a later look finds only new ones.
const clearToasts = () => app.eval("document.querySelectorAll('.el-message').forEach((m) => m.remove());");

async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  writeFileSync(join(process.env.VLM_E2E_SHOTS, `${name}.png`), Buffer.from(await app.session.screenshot(), 'base64'));
}

const spoken = ['open the window and turn on the light', 'we will meet at the station at noon'];
// Real media of the speech, made by ffmpeg: an MP3, and an MP4 with a picture.
const media = {
  'meeting.mp3': { name: '🎵 meeting.mp3', args: ['-ar', '44100', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k'] },
  'meeting.mp4': {
    name: '🎥 meeting.mp4',
    pre: ['-f', 'lavfi', '-i', 'color=c=navy:s=320x240:r=10'],
    args: ['-shortest', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ar', '44100', '-ac', '2'],
  },
};
function makeMedia(file) {
  const wav = join(work, 'meeting.wav');
  if (!existsSync(wav)) writeFileSync(wav, pcmToWav(speakPcm(spoken, { gapMs: 700, tailMs: 700 })));
  const out = join(work, file);
  if (!existsSync(out)) execFileSync('ffmpeg', ['-v', 'error', '-y', ...(media[file].pre ?? []), '-i', wav, ...media[file].args, out]);
  return out;
}

describe('a logged-in user', () => {
  test('records live from the play bar: text in the editor, a completed record, seconds billed, subtitles saved', async () => {
    const said = 'please call me back tomorrow morning';
    const known = await taskRecords(app);
    const secondsBefore = seconds();
    const runsBefore = recognition.runs().length;
    await click('.record-btn');
    await waitFor(() => recording(), { timeout: 15000, what: 'the live run to start' });
    await waitFor(() => recognition.runs().length > runsBefore && recognition.activeRuns() === 1 && recognition.runs().at(-1).frames > 0, {
      timeout: 15000,
      what: 'PCM frames at the service',
    });
    assert.match(await statusRow(), /状态：.*时长：\d+秒/s);
    const [record] = await newRecords(known);
    assert.equal(record.fileName, '🎤 实时录音转写');
    assert.equal(record.status, 'processing');
    assert.equal(record.unionid, user.unionid);

    await mic.speak(pcmToWav(Buffer.concat([silence(500), wavData(speakWav(said)), silence(800)])));
    const typed = await waitFor(
      async () => {
        const text = await content(app);
        return wordsFound(said, text) >= 0.6 && text;
      },
      { timeout: 30000, what: 'the recognised text in the editor' },
    );
    await waitFor(async () => (await statusRow())?.includes('识别中'), { what: 'the status while recognising' });
    await screenshot('live-run');

    await click('.record-btn');
    await waitFor(async () => !(await recording()), { timeout: 15000, what: 'the stop' });
    const done = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'completed'), { timeout: 10000, what: 'the completed record' });
    assert.equal(done.id, record.id);
    assert.ok(wordsFound(said, done.results_text) >= 0.6, `record: ${done.results_text}`);
    // The editor ends up holding the record's text, typed once.
    const squeeze = (t) => t.replace(/\s/g, '');
    await waitFor(async () => squeeze(await content(app)) === squeeze(done.results_text), { timeout: 10000, what: "the record's text in the editor" });
    assert.ok(squeeze(done.results_text).startsWith(squeeze(typed)));
    assert.match(done.srt, /^1\n\d\d:\d\d:\d\d,\d{3} --> \d\d:\d\d:\d\d,\d{3}\n\S/);
    assert.equal(recognition.activeRuns(), 0, 'the connection is closed');

    // The bar's count of seconds is billed at the stand-in and the user's seconds go down.
    const bill = await waitFor(() => usage().find((u) => u.type === 'record'), { timeout: 10000, what: 'the usage report' });
    assert.ok(bill.requested > 0 && bill.consumed === bill.requested, JSON.stringify(bill));
    assert.equal(seconds(), secondsBefore - bill.requested);
    const shown = await toasts(app);
    assert.ok(
      shown.some((t) => t.startsWith('识别完成！ 本次计费时长: ') && t.endsWith(`${bill.requested}秒`)),
      shown.join(' | '),
    );
    await waitFor(async () => (await toasts(app)).some((t) => t.startsWith('消费成功，实际扣减')), { what: 'the deduction toast' });

    // The subtitle prompt saves the run's subtitles to a file that reads back.
    await waitFor(async () => (await promptShown()).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
    await screenshot('save-prompt');
    const file = join(work, 'out', 'live.srt');
    mkdirSync(join(work, 'out'), { recursive: true });
    await seam(app, 'dialog_push', { answer: file });
    await clickPromptButton(true);
    await waitFor(() => existsSync(file) && readFileSync(file).length > 3, { what: 'the subtitle file' });
    const bytes = readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.subarray(3).toString('utf8'), done.srt);

    // The status row goes 5 s after the completion.
    await waitFor(async () => (await statusRow()) === null, { timeout: 10000, what: 'the status row to hide' });
  });

  for (const file of Object.keys(media))
    test(`streams a speech file picked in the play bar (${file}): text, a completed record named after it, the service's seconds billed`, async () => {
      const path = makeMedia(file);
      const known = await taskRecords(app);
      const before = await content(app);
      const usageBefore = usage().length;
      const secondsBefore = seconds();
      await clearToasts();

      await pickFile(path);
      await waitFor(() => fileRunning(), { timeout: 10000, what: 'the file run to start' });
      assert.ok((await statusRow()) !== null, 'the status row shows');
      const done = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'completed'), { timeout: 60000, what: 'the completed record' });
      assert.equal(done.fileName, media[file].name);
      assert.ok(wordsFound(spoken.join(' '), done.results_text) >= 0.6, `record: ${done.results_text}`);
      assert.ok(done.usageSec > 0);
      // The row shows the service's billed seconds, until it hides 5 s after the completion.
      assert.equal(await statusRow().then((t) => t?.match(/时长：(\d+)秒/)?.[1]), String(done.usageSec));
      await waitFor(async () => !(await fileRunning()), { what: 'the file run to end' });
      const typed = await waitFor(
        async () => {
          const text = await content(app);
          return text.replace(/\s/g, '').endsWith(done.results_text.replace(/\s/g, '')) && text;
        },
        { timeout: 20000, what: 'the text typed into the editor' },
      );
      assert.ok(typed.replace(/\s/g, '').startsWith(before.replace(/\s/g, '')), 'the earlier text stays');

      const bill = await waitFor(
        () =>
          usage()
            .slice(usageBefore)
            .find((u) => u.type === 'file'),
        { timeout: 10000, what: 'the usage report' },
      );
      assert.equal(bill.requested, done.usageSec, "the service's billed seconds are reported");
      assert.equal(seconds(), secondsBefore - done.usageSec);
      assert.equal(recognition.activeRuns(), 0);
      await waitFor(async () => (await promptShown()).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
      await clickPromptButton(false);
      await waitFor(async () => (await promptShown()).length === 0, { what: 'the prompt to close' });
    });

  test('a refused key shows its message and starts nothing: no record, no connection', async () => {
    const known = await taskRecords(app);
    const runsBefore = recognition.runs().length;
    vendor.setScenario('key-refused', { actions: ['GET_APIKEY'] });
    try {
      for (const start of [() => click('.record-btn'), () => pickFile(makeMedia('meeting.mp3'))]) {
        await clearToasts();
        await start();
        await waitFor(async () => (await toasts(app)).includes(vendorService.texts.keyRefused), { what: 'the refusal' });
        assert.equal(await recording(), false);
        assert.equal(await fileRunning(), false);
      }
    } finally {
      vendor.setScenario('normal');
    }
    // Nothing is to start: the key answers came back already, and a run started late from one
    // would show within this pause.
    await sleep(500);
    assert.deepEqual(await newRecords(known), []);
    assert.equal(recognition.runs().length, runsBefore, 'no connection reached the service');
  });

  test('a second press while the key is being fetched starts one run only', async () => {
    const known = await taskRecords(app);
    const runsBefore = recognition.runs().length;
    const keysBefore = keyRequests();
    vendor.setScenario('slow', { actions: ['GET_APIKEY'], delayMs: 1500 });
    try {
      await click('.record-btn');
      await click('.record-btn');
      await waitFor(() => keyRequests() > keysBefore, { what: 'the key request' });
      await click('.record-btn');
      await waitFor(() => recording(), { timeout: 15000, what: 'the live run' });
    } finally {
      vendor.setScenario('normal');
    }
    await waitFor(() => recognition.runs().length > runsBefore && recognition.runs().at(-1).frames > 0, { timeout: 15000, what: 'frames' });
    await click('.record-btn');
    await waitFor(async () => !(await recording()), { timeout: 15000, what: 'the stop' });
    assert.equal((await newRecords(known)).length, 1, 'one task record');
    assert.equal(recognition.runs().length, runsBefore + 1, 'one connection');
    assert.equal(recognition.activeRuns(), 0);
  });
});

describe('runs the recognition service fails', () => {
  after(() => recognition.setScenario('normal'));

  const liveFaults = [
    ['fail-mid-run', 'task failed mid-way', recognitionErrors.midRun],
    ['close-mid-run', 'connection dropped mid-way', '与识别服务的连接已断开'],
  ];
  for (const [scenario, what, reason] of liveFaults)
    test(`a live run whose ${what} ends by itself as failed: its reason, its text, one billed figure, its subtitles offered, the row hidden`, async () => {
      const said = 'open the window and turn on the light';
      const known = await taskRecords(app);
      const usageBefore = usage().length;
      const secondsBefore = seconds();
      await clearToasts();
      // The service fails right after the first final sentence.
      recognition.setScenario(scenario, { afterFinals: 1 });
      await click('.record-btn');
      await waitFor(() => recording(), { timeout: 15000, what: 'the live run' });
      await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 15000, what: 'frames' });
      await mic.speak(pcmToWav(Buffer.concat([silence(300), wavData(speakWav(said)), silence(800)])));
      // The record may be written with a passing state before it ends with the run's own reason.
      let failed;
      await waitFor(
        async () => {
          failed = (await newRecords(known)).find((r) => r.status === 'error');
          return failed?.message === reason;
        },
        { timeout: 30000, what: 'the failed record' },
      ).catch(() => {});
      assert.equal(failed?.message, reason);

      // The run ends without a press, and the row says it failed.
      await waitFor(async () => !(await recording()), { timeout: 15000, what: 'the run to end' });
      assert.match(await statusRow(), /状态：识别失败/);
      assert.equal(recognition.activeRuns(), 0);
      assert.ok(!(await toasts(app)).some((t) => t.startsWith('识别完成')), 'no completion shown');

      // What the service billed is the one figure: reported, in the record and on the row.
      const bill = await waitFor(
        () =>
          usage()
            .slice(usageBefore)
            .find((u) => u.type === 'record'),
        { what: 'the usage report' },
      );
      const [record] = await newRecords(known);
      assert.equal(record.status, 'error');
      assert.equal(record.message, reason, 'the reason is the first failure, not what followed it');
      assert.ok(record.usageSec > 0);
      assert.equal(bill.requested, record.usageSec);
      assert.equal(await statusRow().then((t) => t?.match(/时长：(\d+)秒/)?.[1]), String(record.usageSec));
      assert.equal(seconds(), secondsBefore - record.usageSec);

      // The text so far stays, in the record and the editor.
      const squeeze = (t) => t.replace(/\s/g, '');
      const heard = recognition
        .runs()
        .at(-1)
        .finals.map((f) => f.text)
        .join(' ');
      assert.ok(heard && squeeze(record.results_text) === squeeze(heard), `record: ${record.results_text}; the service: ${heard}`);
      assert.match(record.srt, /^1\n/);
      await waitFor(async () => squeeze(await content(app)).endsWith(squeeze(record.results_text)), { timeout: 15000, what: 'the text in the editor' });

      // Its subtitles are offered as after a completed run, and the row goes 5 s later.
      await waitFor(async () => (await promptShown()).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
      await clickPromptButton(false);
      await waitFor(async () => (await statusRow()) === null, { timeout: 10000, what: 'the status row to hide' });

      // Ready for the next run.
      recognition.setScenario('normal');
      await click('.record-btn');
      await waitFor(async () => (await recording()) && recognition.activeRuns() === 1, { timeout: 15000, what: 'the next run' });
      await click('.record-btn');
      await waitFor(async () => !(await recording()) && recognition.activeRuns() === 0, { timeout: 15000, what: 'its stop' });
      assert.equal((await newRecords(known)).length, 2);
    });

  test('a service that never finishes the task: the stop ends the run within its limit, text and record kept', async () => {
    const known = await taskRecords(app);
    const usageBefore = usage().length;
    const said = 'we will meet at the station at noon';
    recognition.setScenario('no-finish');
    await click('.record-btn');
    await waitFor(() => recording(), { timeout: 15000, what: 'the live run' });
    await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 15000, what: 'frames' });
    await mic.speak(pcmToWav(Buffer.concat([silence(300), wavData(speakWav(said)), silence(800)])));
    const heard = await waitFor(
      async () => {
        const [r] = await newRecords(known);
        return r?.results_text && wordsFound(said, r.results_text) >= 0.5 && r;
      },
      { timeout: 30000, what: 'the text in the record' },
    );
    // The stop waits its 10 s for the answer, and no longer.
    await click('.record-btn');
    await waitFor(async () => !(await recording()), { timeout: 15000, what: 'the stop' });
    assert.equal(recognition.activeRuns(), 0, 'the connection is closed');
    const [record] = await newRecords(known);
    assert.equal(record.status, 'processing');
    assert.ok(record.results_text.startsWith(heard.results_text));
    assert.ok((await content(app)).includes(heard.results_text.split(' ')[0]), 'the text stays in the editor');
    assert.equal(usage().length, usageBefore, 'no completion, no report');
    assert.equal(await statusRow().then((t) => t?.includes('识别停止')), true);
    // Ready for the next run.
    recognition.setScenario('normal');
  });

  test('a file that is not media ends as failed: "读取失败格式不支持" in its record, the toast, nothing billed, no connection', async () => {
    const path = join(work, 'notes.txt');
    writeFileSync(path, 'these are notes, not sound\n'.repeat(200));
    const known = await taskRecords(app);
    const usageBefore = usage().length;
    const runsBefore = recognition.runs().length;
    await clearToasts();
    await pickFile(path);
    const failed = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'error'), { timeout: 15000, what: 'the failed record' });
    assert.equal(failed.fileName, '🎵 notes.txt');
    assert.equal(failed.message, '读取失败格式不支持');
    await waitFor(async () => (await toasts(app)).includes('读取音频流错误,请转换成mp3格式或使用任务列表模式重试。'), { what: 'the failure toast' });
    await waitFor(async () => !(await fileRunning()), { timeout: 10000, what: 'the run to end' });
    assert.match(await statusRow(), /状态：识别结束/);
    assert.equal(recognition.runs().length, runsBefore, 'no connection');
    assert.equal(usage().length, usageBefore);
    await screenshot('undecodable-file');
  });

  test('a file run one of whose frames could not be sent, and whose task then finished, is completed and billed', async () => {
    const known = await taskRecords(app);
    const usageBefore = usage().length;
    const secondsBefore = seconds();
    await clearToasts();
    // The shell fails to send the seventh frame (about 2.8 s into the file, the first sentence
    // heard) and no other.
    await app.eval(`const shell = window.__SHELL_INTERNALS__;
      const invoke = shell.invoke;
      let frames = 0;
      shell.invoke = function (cmd, args) {
        if (cmd === 'plugin:websocket|send' && args instanceof Uint8Array && ++frames === 7) {
          shell.invoke = invoke;
          return Promise.reject('the frame could not be sent');
        }
        return invoke.apply(this, arguments);
      };`);
    await pickFile(makeMedia('meeting.mp3'));
    // The failure is told as itself: the file's format is not to blame.
    await waitFor(async () => (await toasts(app)).includes('the frame could not be sent'), {
      timeout: 30000,
      what: 'the failed frame',
    });
    assert.ok(!(await toasts(app)).some((t) => t.includes('mp3')), 'no advice to convert the file');
    const done = await waitFor(
      async () => (await newRecords(known)).find((r) => r.status === 'completed' || (r.message && r.message !== 'the frame could not be sent')),
      {
        timeout: 30000,
        what: 'the end of the run',
      },
    );
    assert.equal(done.status, 'completed', JSON.stringify({ record: done, service: recognition.runs().at(-1) }));
    assert.equal(done.fileName, '🎵 meeting.mp3');
    assert.ok(done.results_text && done.usageSec > 0, JSON.stringify(done));
    assert.match(done.srt, /^1\n/);
    assert.equal(await statusRow().then((t) => t?.match(/时长：(\d+)秒/)?.[1]), String(done.usageSec));
    const bill = await waitFor(
      () =>
        usage()
          .slice(usageBefore)
          .find((u) => u.type === 'file'),
      { what: 'the usage report' },
    );
    assert.equal(bill.requested, done.usageSec);
    assert.equal(seconds(), secondsBefore - done.usageSec);
    assert.ok((await toasts(app)).some((t) => t === `识别完成！ 本次计费时长: ${done.usageSec}秒`));
    await waitFor(async () => (await promptShown()).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
    await clickPromptButton(false);
    await waitFor(async () => (await statusRow()) === null, { timeout: 10000, what: 'the status row to hide' });
    assert.equal(recognition.activeRuns(), 0);
  });

  test('a file run whose temporary file cannot be written says what failed, and suggests no other format', async () => {
    const known = await taskRecords(app);
    const runsBefore = recognition.runs().length;
    await clearToasts();
    // The temporary folder is gone and a plain file stands in its place.
    renameSync(temp, `${temp}.away`);
    writeFileSync(temp, '');
    try {
      await pickFile(makeMedia('meeting.mp3'));
      const failed = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'error'), { timeout: 20000, what: 'the failed record' });
      assert.equal(failed.message, '无法写入临时音频文件：临时文件夹不存在');
      const shown = await waitFor(async () => (await toasts(app)).find((t) => t.startsWith('无法写入临时音频文件')), { what: 'the toast' });
      assert.equal(shown, '无法写入临时音频文件：临时文件夹不存在');
      assert.ok(!(await toasts(app)).some((t) => t.includes('mp3')), 'no advice to convert the file');
      await screenshot('temporary-file-failed');
      await waitFor(async () => !(await fileRunning()), { timeout: 15000, what: 'the run to end' });
      assert.equal(recognition.runs().length, runsBefore, 'no connection was made');
    } finally {
      execFileSync('rm', ['-f', temp]);
      renameSync(`${temp}.away`, temp);
    }
  });

  test('a file run failed mid-way ends at once as failed with the reason and its toast, unbilled', async () => {
    const known = await taskRecords(app);
    const usageBefore = usage().length;
    await clearToasts();
    recognition.setScenario('fail-mid-run', { afterResults: 1 });
    await pickFile(makeMedia('meeting.mp3'));
    const failed = await waitFor(async () => (await newRecords(known)).find((r) => r.status === 'error'), { timeout: 20000, what: 'the failed record' });
    assert.equal(failed.fileName, '🎵 meeting.mp3');
    assert.equal(failed.message, `任务失败：${recognitionErrors.midRun}`);
    await waitFor(async () => (await toasts(app)).includes(failed.message), { what: 'the failure toast' });
    assert.ok(!(await toasts(app)).some((t) => t.includes('mp3')), 'no advice to convert the file');
    await waitFor(async () => !(await fileRunning()), { timeout: 15000, what: 'the run to end' });
    // The record is to stay failed: a late write over it would show within this pause.
    await sleep(300);
    assert.equal((await newRecords(known))[0].status, 'error');
    assert.equal(usage().length, usageBefore);
    assert.equal(recognition.activeRuns(), 0);
  });
});

describe('runs that are still starting', () => {
  after(() => {
    recognition.setScenario('normal');
    vendor.setScenario('normal');
  });

  test('while a file run fetches its key, the record and stream buttons warn for the file run', async () => {
    const known = await taskRecords(app);
    await clearToasts();
    const keysBefore = keyRequests();
    vendor.setScenario('slow', { actions: ['GET_APIKEY'], delayMs: 2500 });
    await pickFile(makeMedia('meeting.mp3'));
    await waitFor(() => keyRequests() > keysBefore, { what: 'the file run to ask for its key' });
    await click('.record-btn');
    await click('.audio-ai-button');
    const shown = await waitFor(
      async () => {
        const t = await toasts(app);
        return t.includes('请先停止[单文件语音识别]任务。若停止失败，可重启软件！') && t.includes('正在识别中，请等待完成') && t;
      },
      { what: 'the two warnings' },
    );
    assert.ok(!shown.includes('请先停止[实时录音转写]任务。若停止失败，可重启软件！'), shown.join(' | '));
    await screenshot('starting-warnings');
    vendor.setScenario('normal');
    // The file run goes on; no live run was started.
    await waitFor(() => fileRunning(), { timeout: 10000, what: 'the file run' });
    assert.equal(await recording(), false);
    await app.eval("document.querySelector('.myAiButton .stop-icon').click();");
    await waitFor(async () => !(await fileRunning()) && recognition.activeRuns() === 0, { timeout: 15000, what: 'the stop' });
    const records = await newRecords(known);
    assert.deepEqual(
      records.map((r) => r.fileName),
      ['🎵 meeting.mp3'],
    );
  });

  test('a stop pressed before the task started ends the live run at once: microphone off, connection closed, nothing billed', async () => {
    const known = await taskRecords(app);
    const usageBefore = usage().length;
    await clearToasts();
    recognition.setScenario('start-never');
    await click('.record-btn');
    await waitFor(async () => (await recording()) && recognition.activeRuns() === 1, { timeout: 15000, what: 'the live run, connected' });
    await waitFor(async () => (await statusRow())?.includes('连接模型'), { what: 'the row while connecting' });
    await click('.record-btn');
    // Well inside the 10 s the client waits for an answer to a task it finishes.
    await waitFor(async () => !(await recording()), { timeout: 5000, what: 'the stop' });
    await waitFor(async () => (await toasts(app)).includes('已停止识别'), { timeout: 2000, what: 'the stop toast' });
    assert.match(await statusRow(), /状态：识别停止/);
    await waitFor(() => recognition.activeRuns() === 0, { timeout: 2000, what: 'the connection to close' });
    assert.equal(recognition.runs().at(-1).frames, 0);
    const [record] = await newRecords(known);
    assert.equal(record.status, 'processing');
    assert.equal(usage().length, usageBefore);
    // The microphone is free for the next run.
    recognition.setScenario('normal');
    await click('.record-btn');
    await waitFor(async () => (await recording()) && recognition.runs().at(-1).frames > 0, { timeout: 15000, what: 'the next run' });
    await click('.record-btn');
    await waitFor(async () => !(await recording()) && recognition.activeRuns() === 0, { timeout: 15000, what: 'its stop' });
  });
});

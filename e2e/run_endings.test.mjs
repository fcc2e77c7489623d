// How recognition runs end when the file, the disk, the window or the service does what they do
// on real machines: an empty file, a throttled service, a full temporary disk, a broken file in
// the file task list, the window closed during a file run, the program killed during a live
// run, and a full data folder. Real speech over the virtual microphone and real files, against
// the stand-ins on free ports. The full disks are small memory filesystems mounted for the test
// (root only; skipped elsewhere).
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { logIn, taskRecords } from './lib/account_login.mjs';
import { startBatchServices } from './lib/services.mjs';
import { addFile, openRecordsPage, recordRows, rows, stateTooltip } from './lib/batch_flow.mjs';
import { content, editorReady, toasts } from './lib/editor_page.mjs';
import { errors as recognitionErrors } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakPcm, speakWav, wavData, wordsFound } from '../standin/lib/speech.mjs';

const work = freshDataDir();
let mic;
let standins;
let app;
let user;
const NICKNAME = '结束测试员';

// A filesystem of `mb` megabytes at `dir`, which the test can fill up; null where this machine
// lets the test mount none.
function smallDisk(dir, mb) {
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${mb}m,mode=0700`, 'tmpfs', dir], { stdio: 'ignore' });
  } catch (_) {
    return null;
  }
  const filler = join(dir, 'filler');
  return {
    // Writes until the disk refuses with ENOSPC.
    fill() {
      const fd = openSync(filler, 'a');
      const block = Buffer.alloc(64 * 1024, 1);
      try {
        for (;;) writeSync(fd, block);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
      } finally {
        closeSync(fd);
      }
      // Whatever fits in the last page goes too.
      try {
        const small = openSync(join(dir, 'filler-tail'), 'a');
        try {
          for (;;) writeSync(small, Buffer.alloc(512, 1));
        } finally {
          closeSync(small);
        }
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
      }
    },
    free() {
      rmSync(filler, { force: true });
      rmSync(join(dir, 'filler-tail'), { force: true });
    },
    unmount() {
      try {
        execFileSync('umount', ['-l', dir], { stdio: 'ignore' });
      } catch (_) {
        // already gone
      }
    },
  };
}

const temp = join(work, 'tmp');
let tempDisk;
const env = (extra = {}) => ({ ...mic.env, TMPDIR: temp, VLM_SERVICES: JSON.stringify(standins.services), ...extra });

before(async () => {
  tempDisk = smallDisk(temp, 8);
  mic = await startVirtualMicrophone();
  standins = await startBatchServices(join(work, 'services'), { recognition: true });
  app = await startApp({ env: env() });
  await editorReady(app);
  user = await logIn(app, standins.vendor, NICKNAME);
});

after(async () => {
  await app?.stop();
  await standins?.stop();
  await mic?.stop();
  tempDisk?.unmount();
  await removeQuietly(work);
});

const exists = (a, selector) => a.eval('return !!document.querySelector(arguments[0])', [selector]);
const click = (a, selector) => a.eval('document.querySelector(arguments[0]).click();', [selector]);
const statusRow = (a) => a.eval("const r = document.querySelector('.myAiButton'); return r ? r.innerText : null;");
const recording = (a) => exists(a, '.record-btn .recording-dot');
const fileRunning = (a) => exists(a, '.audio-ai-button .processing-indicator');
const usageOf = (who) => standins.vendor.usage().filter((u) => u.uid === who.uid);
const clearToasts = (a) => a.eval("document.querySelectorAll('.el-message').forEach((m) => m.remove());");
const squeeze = (t) => (t ?? '').replace(/\s/g, '');
const promptMessages = (a) =>
  a.eval(
    "return [...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).map((b) => b.querySelector('.el-message-box__message').innerText.trim());",
  );
const promptShown = (a) =>
  a.eval(
    "return [...document.querySelectorAll('.el-message-box')].filter((b) => b.offsetParent !== null).map((b) => b.querySelector('.el-message-box__title').innerText.trim());",
  );

// Answers the subtitle prompt of a completed run with "取消".
async function declineSubtitles(a) {
  await waitFor(async () => (await promptShown(a)).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
  await a.eval(
    `const box = [...document.querySelectorAll('.el-message-box')].find((b) => b.offsetParent !== null);
     [...box.querySelectorAll('.el-message-box__btns button')].find((b) => !b.classList.contains('el-button--primary')).click();`,
  );
  await waitFor(async () => (await promptShown(a)).length === 0, { what: 'the prompt to close' });
}

async function pickFile(a, path) {
  await a.eval("document.querySelector('#audio_ai').value = '';");
  await (await a.session.find('#audio_ai')).sendKeys(path);
}

async function newRecords(a, known) {
  const all = await taskRecords(a);
  assert.ok(Array.isArray(all), String(all));
  return all.filter((r) => !known.some((k) => k.id === r.id));
}

async function screenshot(a, name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  writeFileSync(join(process.env.VLM_E2E_SHOTS, `${name}.png`), Buffer.from(await a.session.screenshot(), 'base64'));
}

// A speech file of the sentences, as an MP3 made by ffmpeg.
function speechMp3(name, sentences) {
  const out = join(work, name);
  if (existsSync(out)) return out;
  const wav = join(work, `${name}.wav`);
  writeFileSync(wav, pcmToWav(speakPcm(sentences, { gapMs: 700, tailMs: 700 })));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', wav, '-ar', '44100', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', out]);
  return out;
}

const programPid = (a) =>
  Number(
    execFileSync('pgrep', ['-P', String(a.driver.pid)], { encoding: 'utf8' })
      .trim()
      .split('\n')[0],
  );
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (_) {
    return false;
  }
};

describe('single-file runs', () => {
  test('an empty file ends at once as a file of no known format, and the next file runs right after', async () => {
    const good = speechMp3('good.mp3', ['open the window and turn on the light']);
    for (const name of ['empty.mp3', 'empty.m4a']) {
      const path = join(work, name);
      writeFileSync(path, '');
      const known = await taskRecords(app);
      const runsBefore = standins.recognition.runs().length;
      await clearToasts(app);
      await pickFile(app, path);
      // Within seconds, not at the decode's bound.
      const failed = await waitFor(async () => (await newRecords(app, known)).find((r) => r.status === 'error'), {
        timeout: 8000,
        what: `the failed record of ${name}`,
      });
      assert.equal(failed.message, '读取失败格式不支持');
      await waitFor(async () => (await toasts(app)).includes('读取音频流错误,请转换成mp3格式或使用任务列表模式重试。'), { what: 'the failure toast' });
      await waitFor(async () => !(await fileRunning(app)), { timeout: 8000, what: 'the run to end' });
      assert.match(await statusRow(app), /状态：识别结束/);
      assert.equal(standins.recognition.runs().length, runsBefore, 'no connection');
    }
    await screenshot(app, 'empty-file');

    const known = await taskRecords(app);
    await pickFile(app, good);
    await waitFor(() => fileRunning(app), { timeout: 8000, what: 'the next run to start' });
    const done = await waitFor(async () => (await newRecords(app, known)).find((r) => r.status === 'completed'), {
      timeout: 60000,
      what: 'the next run to complete',
    });
    assert.ok(wordsFound('open the window and turn on the light', done.results_text) >= 0.5, done.results_text);
    await declineSubtitles(app);
  });

  test('a temporary folder on a full disk: the toast and the record say the temporary file could not be written, in our words', async (t) => {
    if (!tempDisk) return t.skip('no small filesystem can be mounted here');
    const good = speechMp3('good.mp3', ['open the window and turn on the light']);
    const known = await taskRecords(app);
    const runsBefore = standins.recognition.runs().length;
    await clearToasts(app);
    tempDisk.fill();
    try {
      await pickFile(app, good);
      const failed = await waitFor(async () => (await newRecords(app, known)).find((r) => r.status === 'error'), { timeout: 20000, what: 'the failed record' });
      assert.equal(failed.message, '无法写入临时音频文件：磁盘空间不足');
      const shown = await waitFor(async () => (await toasts(app)).find((m) => m.startsWith('无法写入临时音频文件')), { what: 'the toast' });
      assert.equal(shown, '无法写入临时音频文件：磁盘空间不足');
      assert.ok(!(await toasts(app)).some((m) => m.includes('mp3')), 'no advice to convert the file');
      await screenshot(app, 'temporary-disk-full');
      await waitFor(async () => !(await fileRunning(app)), { timeout: 15000, what: 'the run to end' });
      assert.equal(standins.recognition.runs().length, runsBefore, 'no connection was made');
    } finally {
      tempDisk.free();
    }
  });
});

describe('single-file runs the service fails', () => {
  after(() => standins.recognition.setScenario('normal'));

  // The service's end of the run, and what the record and the toast then say.
  for (const [scenario, reason] of [
    ['throttled', `任务失败：${recognitionErrors.throttled}`],
    ['close-mid-run', '与识别服务的连接已断开'],
  ])
    test(`${scenario}: the toast and the record give the service's reason, and no advice to convert the file`, async () => {
      const good = speechMp3('good.mp3', ['open the window and turn on the light']);
      const known = await taskRecords(app);
      const usageBefore = usageOf(user).length;
      await clearToasts(app);
      standins.recognition.setScenario(scenario);
      try {
        await pickFile(app, good);
        const failed = await waitFor(async () => (await newRecords(app, known)).find((r) => r.status === 'error'), {
          timeout: 30000,
          what: 'the failed record',
        });
        assert.equal(failed.message, reason);
        const shown = await waitFor(async () => (await toasts(app)).find((m) => m.includes(reason)), { what: 'the failure toast' });
        assert.equal(shown, reason);
        await waitFor(async () => !(await fileRunning(app)), { timeout: 15000, what: 'the run to end' });
        assert.ok(!(await toasts(app)).some((m) => m.includes('mp3')), `no advice to convert the file: ${await toasts(app)}`);
        await screenshot(app, `file-run-${scenario}`);
        assert.equal(usageOf(user).length, usageBefore, 'nothing billed');
      } finally {
        standins.recognition.setScenario('normal');
      }
    });
});

describe('live runs', () => {
  after(() => standins.recognition.setScenario('normal'));

  test('a throttled service fails the live run with its message: nothing billed, no second try', async () => {
    const known = await taskRecords(app);
    const usageBefore = usageOf(user).length;
    const secondsBefore = standins.vendor.user({ uid: user.uid }).seconds;
    const runsBefore = standins.recognition.runs().length;
    await clearToasts(app);
    standins.recognition.setScenario('throttled');
    await click(app, '.record-btn');
    const failed = await waitFor(async () => (await newRecords(app, known)).find((r) => r.status === 'error'), { timeout: 15000, what: 'the failed record' });
    assert.equal(failed.message, recognitionErrors.throttled);
    await waitFor(async () => (await toasts(app)).includes(`识别失败：${recognitionErrors.throttled}`), { what: 'the failure toast' });
    await waitFor(async () => !(await recording(app)), { timeout: 15000, what: 'the run to end' });
    assert.match(await statusRow(app), /状态：识别失败/);
    await screenshot(app, 'throttled');
    // A retry would reach the service within this pause.
    await sleep(3000);
    assert.equal(standins.recognition.runs().length, runsBefore + 1, 'one try only');
    assert.equal(standins.recognition.activeRuns(), 0);
    assert.equal(usageOf(user).length, usageBefore, 'nothing billed');
    assert.equal(standins.vendor.user({ uid: user.uid }).seconds, secondsBefore);
    const [record] = await newRecords(app, known);
    assert.equal(record.usageSec, 0);
    standins.recognition.setScenario('normal');
  });
});

describe('the file task list', () => {
  test("a broken or empty file's failed row says why, as its record does", async () => {
    const broken = join(work, 'broken.mp3');
    writeFileSync(broken, Buffer.from(Array.from({ length: 40000 }, (_, i) => (i * 7919) % 251)));
    const empty = join(work, 'nothing.mp3');
    writeFileSync(empty, '');
    await clearToasts(app);
    await click(app, '.upload-btn');
    await waitFor(() => app.eval("return document.querySelector('.file-list-asr')?.offsetParent !== null"), { what: 'the file task list' });
    for (const [path, reason] of [
      [broken, '文件无法解码：格式不支持或文件已损坏'],
      [empty, undefined],
    ]) {
      const known = await taskRecords(app);
      await addFile(app, path);
      await waitFor(async () => (await rows(app))[0]?.status === '失败', { timeout: 60000, what: `the row of ${path} to fail` });
      const tip = (await stateTooltip(app, 0)).trim();
      if (reason) assert.equal(tip, reason);
      assert.ok(tip, 'the row says why');
      const [record] = await newRecords(app, known);
      if (record) assert.equal(record.message, tip);
      await screenshot(app, 'failed-file-row');
    }
    await click(app, '.upload-btn');
  });
});

// The runs below each have a program of their own, closed or killed and started again.
const ownApp = async (dataDir, extra) => {
  const a = await startApp({ dataDir, env: env(extra) });
  await editorReady(a);
  return a;
};

describe('closing the window during a file run', () => {
  test('close and confirm: the window closes once the run has ended, the record is completed and billed once', { timeout: 240000 }, async () => {
    const dataDir = freshDataDir();
    const file = speechMp3('long talk.mp3', [
      'open the window and turn on the light',
      'we will meet at the station at noon',
      'please call me back tomorrow morning',
      'the train leaves at nine in the evening',
    ]);
    let a = await ownApp(dataDir);
    let who;
    try {
      who = await logIn(a, standins.vendor, '关闭测试员');
      const usageBefore = usageOf(who).length;
      // The service's answer to the stop trails it by a few seconds, as a busy service's does.
      standins.recognition.setScenario('finish-late', { delayMs: 4000 });
      await pickFile(a, file);
      // The close comes during the run, once its first sentence is in.
      await waitFor(async () => (await taskRecords(a))[0]?.results_text, { timeout: 60000, what: 'the first sentence' });
      assert.equal((await taskRecords(a))[0].status, 'processing');
      await a.invoke('plugin:automation|dialog_reset');
      // Yes to the question; a later question about unsaved text is answered the same.
      await a.invoke('plugin:automation|dialog_push', { answer: true });
      await a.invoke('plugin:automation|dialog_push', { answer: true });
      const pid = programPid(a);
      execFileSync(join(dirname(binary), 'bin', 'x11_close_window'), [String(pid)], { env: { ...process.env, DISPLAY: await ensureDisplay() } });
      await waitFor(() => !alive(pid), { timeout: 60000, what: 'the program to end' });
      standins.recognition.setScenario('normal');
      const bills = usageOf(who).slice(usageBefore);
      assert.equal(bills.length, 1, JSON.stringify(bills));
      assert.equal(bills[0].type, 'file');
      await a.stop({ keepData: true });

      a = await ownApp(dataDir);
      await logIn(a, standins.vendor, '关闭测试员');
      await openRecordsPage(a);
      await waitFor(async () => (await recordRows(a))[0]?.status === '已完成', { timeout: 30000, what: 'the run listed as completed' });
      const [record] = await taskRecords(a);
      assert.equal(record.status, 'completed');
      assert.equal(record.usageSec, bills[0].requested);
      // The text up to the stop: the rest of the file was never sent.
      assert.ok(wordsFound('open the window and turn on the light', record.results_text) >= 0.5, record.results_text);
      assert.match(record.srt, /^1\n/);
      assert.equal(usageOf(who).length, usageBefore + 1, 'billed once');
    } finally {
      standins.recognition.setScenario('normal');
      await a.stop();
      await removeQuietly(dataDir);
    }
  });
});

describe('the program killed during a live run', () => {
  after(() => standins.recognition.setScenario('normal'));
  const said = ['open the window and turn on the light', 'we will meet at the station at noon'];
  const speech = (i) => pcmToWav(Buffer.concat([silence(300), wavData(speakWav(said[i])), silence(900)]));

  const moments = [
    [
      'as the first sentence is typed',
      'normal',
      async (a) => {
        await mic.speak(speech(0));
        await waitFor(async () => (await content(a)).trim().length > 0, { timeout: 30000, interval: 20, what: 'the first text in the editor' });
      },
    ],
    [
      'while the second sentence is spoken',
      'normal',
      async (a) => {
        await mic.speak(speech(0));
        await waitFor(async () => wordsFound(said[0], await content(a)) >= 0.5, { timeout: 30000, what: 'the first sentence in the editor' });
        const heard = standins.recognition.runs().at(-1).audioMs;
        const speaking = mic.speak(speech(1));
        // Into the second sentence: a second of it has reached the service.
        await waitFor(() => standins.recognition.runs().at(-1).audioMs >= heard + 1000, { timeout: 20000, what: 'the second sentence at the service' });
        return speaking;
      },
    ],
    [
      'during the stop, while the service has not answered',
      'no-finish',
      async (a) => {
        await mic.speak(speech(0));
        await waitFor(async () => wordsFound(said[0], await content(a)) >= 0.5, { timeout: 30000, what: 'the first sentence in the editor' });
        await click(a, '.record-btn');
        // The stop has asked the service to finish; it then waits up to 10 s for the answer.
        await waitFor(() => standins.recognition.runs().at(-1).finishedAt, { what: 'finish-task at the service' });
        assert.ok(await recording(a), 'the stop is still waiting');
      },
    ],
  ];

  for (const [moment, scenario, act] of moments)
    test(`killed ${moment}: after the restart the record reads failed "识别未完成" with the text shown so far`, { timeout: 180000 }, async () => {
      const dataDir = freshDataDir();
      let a = await ownApp(dataDir);
      try {
        await logIn(a, standins.vendor, '强退测试员');
        const runsBefore = standins.recognition.runs().length;
        standins.recognition.setScenario(scenario);
        await click(a, '.record-btn');
        await waitFor(() => standins.recognition.runs().length > runsBefore && standins.recognition.runs().at(-1).frames > 0, {
          timeout: 20000,
          what: 'PCM frames at the service',
        });
        const speaking = await act(a);
        const shown = await content(a);
        const pid = programPid(a);
        process.kill(pid, 'SIGKILL');
        await waitFor(() => !alive(pid), { what: 'the program to end' });
        await speaking;
        await a.stop({ keepData: true });
        standins.recognition.setScenario('normal');

        a = await ownApp(dataDir);
        await logIn(a, standins.vendor, '强退测试员');
        await openRecordsPage(a);
        await waitFor(async () => (await recordRows(a))[0]?.status === '失败', { timeout: 30000, what: 'the run listed as failed' });
        const [record] = await taskRecords(a);
        assert.equal(record.status, 'error');
        assert.equal(record.message, '识别未完成');
        assert.ok(squeeze(shown), 'text was shown before the kill');
        assert.ok(squeeze(record.results_text).startsWith(squeeze(shown)), `record: ${record.results_text}; shown: ${shown}`);
      } finally {
        await a.stop();
        await removeQuietly(dataDir);
      }
    });
});

describe('a data folder on a full disk', () => {
  test('a live run whose record cannot be stored ends in no success: it says so, keeps the text and offers the subtitles', { timeout: 180000 }, async (t) => {
    const dataDir = join(work, 'full-data');
    const disk = smallDisk(dataDir, 64);
    if (!disk) return t.skip('no small filesystem can be mounted here');
    let a;
    try {
      a = await ownApp(dataDir);
      const who = await logIn(a, standins.vendor, '满盘测试员');
      const usageBefore = usageOf(who).length;
      const runsBefore = standins.recognition.runs().length;
      await click(a, '.record-btn');
      await waitFor(() => standins.recognition.runs().length > runsBefore && standins.recognition.runs().at(-1).frames > 0, {
        timeout: 20000,
        what: 'PCM frames at the service',
      });
      disk.fill();
      const said = 'please call me back tomorrow morning';
      await mic.speak(pcmToWav(Buffer.concat([silence(300), wavData(speakWav(said)), silence(900)])));
      await waitFor(async () => wordsFound(said, await content(a)) >= 0.5, { timeout: 30000, what: 'the text in the editor' });
      await clearToasts(a);
      await click(a, '.record-btn');
      const shown = await waitFor(async () => (await toasts(a)).find((m) => m.startsWith('识别记录保存失败')), {
        timeout: 20000,
        what: 'the not-saved message',
      });
      assert.match(shown, /本次计费时长: \d+秒$/);
      assert.ok(!(await toasts(a)).some((m) => m.startsWith('识别完成')), 'no success shown');
      await waitFor(async () => (await promptShown(a)).includes('现在下载SRT字幕文件?'), { what: 'the subtitle save prompt' });
      // The record holds no copy of the subtitles: the prompt says so rather than that it does.
      const [message] = await promptMessages(a);
      assert.ok(!message.includes('已自动备份'), message);
      assert.match(message, /未能保存到转写记录/);
      assert.ok(wordsFound(said, await content(a)) >= 0.5, 'the text stays in the editor');
      await screenshot(a, 'data-disk-full');
      // The service was used: its seconds are reported as after any run.
      await waitFor(() => usageOf(who).length === usageBefore + 1, { what: 'the usage report' });
    } finally {
      disk.free();
      await a?.stop();
      disk.unmount();
    }
  });
});

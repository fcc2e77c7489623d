// A user's records in the real window, against the stand-in vendor, storage, transcription and
// recognition services on free ports: subtitles whose texts look like SRT lines stay editable
// and reach proofreading whole; a job the file task list finished is not undone by the records
// page's older copy of it; a run cut off by closing the window reads as failed after a restart
// and goes with "删除失败记录". Each test has its own data folder and user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { binary, ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { startBatchServices } from './lib/services.mjs';
import { addFile, clickText, loginAndOpenFileList, openRecordsPage, rows } from './lib/batch_flow.mjs';
import { taskRecords } from './lib/account_login.mjs';
import { storeTaskRecord } from './lib/taskdb.mjs';
import { type } from './lib/editor_page.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-user-records-'));
const dataDirs = [];
let stack;
let vendor;
let transcription;
let recognition;
let services;

function dataDir() {
  const dir = freshDataDir();
  dataDirs.push(dir);
  return dir;
}

before(async () => {
  stack = await startBatchServices(work, { recognition: true });
  ({ vendor, transcription, recognition } = stack);
  services = JSON.stringify(stack.services);
});

after(async () => {
  await stack?.stop();
  for (const dir of dataDirs) await removeQuietly(dir);
  await removeQuietly(work);
});

const recordRows = (app) =>
  app.eval(
    `return [...document.querySelectorAll('.records-table .el-table__body-wrapper tbody tr')].map((r) => ({
       text: r.textContent, status: r.querySelector('.records-status')?.textContent.trim() }));`,
  );

const closeMemberCentre = async (app) => {
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(() => app.eval("const e = document.querySelector('.member-overlay'); return !e || e.getClientRects().length === 0;"), {
    what: 'the member centre to close',
  });
};

const srtView = async (app) => {
  // The result card shows once the page's first load has ended.
  await waitFor(
    () => app.eval("return [...document.querySelectorAll('.records-views button')].some((b) => b.textContent.includes('SRT字幕') && b.offsetParent !== null);"),
    {
      timeout: 30000,
      what: 'the result card',
    },
  );
  await clickText(app, '.records-views button', 'SRT字幕');
  await waitFor(() => app.eval("return !!document.querySelector('.records-result .srt-editor');"), { what: 'the SRT editor' });
};

const cueTexts = (app) =>
  app.eval(
    "return [...document.querySelectorAll('.records-result .srt-block')].map((b) => b.querySelector('.srt-text, .srt-text-field')?.textContent ?? b.querySelector('input.srt-text-field')?.value);",
  );

test('cue texts typed like SRT lines keep the subtitles editable, and proofreading gets every cue', { timeout: 180000 }, async () => {
  const user = { unionid: 'records-srt-text', nickname: 'srt' };
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: services } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    const srt = '1\n00:00:00,000 --> 00:00:02,000\n今天开会\n\n2\n00:00:02,000 --> 00:00:03,000\n\n\n3\n00:00:03,000 --> 00:00:05,000\n讨论计划\n';
    await storeTaskRecord(app, {
      unionid: user.unionid,
      fileName: '🎤 实时录音转写',
      status: 'completed',
      usageSec: 5,
      results_text: '今天开会讨论计划',
      srt,
      createdAt: Date.now(),
    });
    await openRecordsPage(app);
    await srtView(app);
    assert.deepEqual(await cueTexts(app), ['今天开会', '', '讨论计划']);

    // The user types texts that look like time lines, and saves. (The page keeps Space from
    // its fields, so what a user can type has no blanks.)
    for (const [index, text] of [
      [0, '2024-->2025年'],
      [2, '3-->5步骤'],
    ]) {
      await app.eval(
        `const t = document.querySelectorAll('.records-result .srt-block')[arguments[0]].querySelector('.srt-text');
         t.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`,
        [index],
      );
      await waitFor(() => app.eval("return document.activeElement?.classList.contains('srt-text-field');"), { what: 'the text field' });
      await type(app, text);
      await type(app, '\uE007');
    }
    await waitFor(() => app.eval("return !document.querySelector('.records-result .srt-save').disabled;"), { what: 'the save button' });
    await app.eval("document.querySelector('.records-result .srt-save').click();");
    await waitFor(() => app.eval("return [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes('字幕已保存'));"), {
      what: 'the save',
    });

    // Opened again: the subtitles read, nothing is refused, every cue is there.
    await closeMemberCentre(app);
    await openRecordsPage(app);
    await srtView(app);
    assert.equal(await app.eval("return document.querySelector('.records-result .srt-read-error')?.textContent ?? null;"), null);
    assert.deepEqual(await cueTexts(app), ['2024-->2025年', '', '3-->5步骤']);

    // Sent to the editor for proofreading: all three cues are loaded.
    await clickText(app, '.records-result button', '发编辑器校对');
    await waitFor(() => app.eval("return document.querySelector('#KeyBoard')?.innerText.replace(/\\s+/g, ' ').includes('已加载字幕 3 条');"), {
      what: 'proofreading with every cue',
    });
  } finally {
    await app.stop();
  }
});

test('a job the file task list finished keeps its text when the records page saves subtitles from its older copy', { timeout: 240000 }, async () => {
  const user = { unionid: 'records-two-writers', nickname: 'two' };
  const wav = join(work, 'two writers.wav');
  execFileSync('flite', ['-t', 'the quick brown fox jumps over the lazy dog.', '-o', wav]);
  transcription.setScenario('never-ending');
  transcription.clearRequests();
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: services } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    await addFile(app, wav);
    const query = await waitFor(() => transcription.requests().find((r) => r.method === 'POST' && r.path.includes('/tasks/') && r.status === 200), {
      timeout: 60000,
      what: 'the job to be queried',
    });
    const taskId = decodeURIComponent(query.path.split('/').at(-1));
    // The records page loads while the job still runs: its copy reads "识别中".
    await openRecordsPage(app);
    await waitFor(async () => (await recordRows(app))[0]?.status === '识别中', { timeout: 30000, what: 'the running job on the records page' });

    // The service finishes; the file task list's job completes the record.
    transcription.setScenario('none');
    await transcription.waitForStatus(taskId, ['SUCCEEDED']);
    await waitFor(async () => (await taskRecords(app))[0]?.status === 'completed', { timeout: 60000, what: 'the file task list to complete the job' });
    const completed = (await taskRecords(app))[0];
    assert.match(completed.results_text.toLowerCase(), /fox|dog/);

    // "刷新" lists it as finished; the selection is still the page's older copy, whose
    // subtitles the user edits and saves.
    await app.eval("document.querySelector('.records-refresh').click();");
    await waitFor(async () => (await recordRows(app))[0]?.status === '已完成', { what: 'the refreshed list' });
    await srtView(app);
    await app.eval("document.querySelector('.records-result .srt-add').click();");
    await waitFor(() => app.eval("return !document.querySelector('.records-result .srt-save').disabled;"), { what: 'the save button' });
    await app.eval("document.querySelector('.records-result .srt-save').click();");
    await waitFor(async () => (await taskRecords(app))[0]?.srt?.includes('新字幕文本'), { what: 'the saved subtitles' });
    // The older copy is never to be written back over the finished record: a late write of it
    // would show within this pause.
    await sleep(1000);
    const after = (await taskRecords(app))[0];
    assert.equal(after.status, 'completed');
    assert.equal(after.results_text, completed.results_text);
    assert.equal(after.isCheckOut, true);
    assert.equal(after.usageSec, completed.usageSec);
    await closeMemberCentre(app);
    assert.equal((await rows(app))[0].status, '已完成');
    const billed = vendor.usage().filter((u) => u.uid === vendor.users().find((v) => v.unionid === user.unionid).uid);
    assert.equal(billed.length, 1, 'billed once');
  } finally {
    await app.stop();
  }
});

test('a run cut off by closing the window reads as failed after a restart and goes with the failed records', { timeout: 180000 }, async () => {
  const user = { unionid: 'records-cut-run', nickname: 'cut' };
  const dir = dataDir();
  const wav = join(work, 'cut run.wav');
  execFileSync('flite', ['-t', 'we meet again on monday morning.', '-o', wav]);
  recognition.setScenario('start-never');
  let app = await startApp({ dataDir: dir, env: { VLM_SERVICES: services } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    // The stream starter's chooser answered with the file.
    await app.eval("document.querySelector('#audio_ai').value = '';");
    await (await app.session.find('#audio_ai')).sendKeys(wav);
    await waitFor(async () => (await taskRecords(app)).some((r) => r.status === 'processing'), { timeout: 30000, what: 'the run record' });
    // The user closes the window and confirms ending the run.
    await app.invoke('plugin:automation|dialog_push', { answer: true });
    const program = Number(
      execFileSync('pgrep', ['-P', String(app.driver.pid)], { encoding: 'utf8' })
        .trim()
        .split('\n')[0],
    );
    execFileSync(join(dirname(binary), 'bin', 'x11_close_window'), [String(program)], { env: { ...process.env, DISPLAY: await ensureDisplay() } });
    await waitFor(
      () => {
        try {
          process.kill(program, 0);
          return false;
        } catch (_) {
          return true;
        }
      },
      { timeout: 30000, what: 'the program to end' },
    );
  } finally {
    await app.stop({ keepData: true });
    recognition.setScenario('normal');
  }

  app = await startApp({ dataDir: dir, env: { VLM_SERVICES: services } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    await openRecordsPage(app);
    await waitFor(async () => (await recordRows(app))[0]?.status === '失败', { timeout: 30000, what: 'the cut run listed as failed' });
    const [record] = await taskRecords(app);
    assert.equal(record.status, 'error');
    assert.ok(record.message, 'the failure names its reason');
    assert.match((await recordRows(app))[0].text, /cut run\.wav/);
    await app.eval("document.querySelector('.records-delete-failed').click();");
    await waitFor(async () => (await taskRecords(app)).length === 0, { what: 'the failed run deleted' });
    if (process.env.VLM_E2E_SHOTS)
      writeFileSync(join(process.env.VLM_E2E_SHOTS, 'records-after-delete.png'), Buffer.from(await app.session.screenshot(), 'base64'));
  } finally {
    await app.stop();
  }
});

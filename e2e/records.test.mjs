// Batch transcription in the real window against the stand-in vendor, storage and transcription
// services on free ports: two real audio files (a WAV with synthesized speech and an MP3 made
// from it) are uploaded through the page's upload library, transcribed and shown; a result's
// subtitles are saved and the result is sent to the editor; a job left running when the
// program quits is completed by the records page after a restart, from a result host that sends
// no cross-origin headers; a failed job, a result address that answers 404 and an upload cut
// halfway each end in a state the user can read, and nothing that can still be finished is lost;
// a vendor that holds the upload-token request, a storage reply without the bucket's address, an
// upload token that runs out partway and a throttled submit each fail their row with its reason; deleting all records leaves another
// user's. Each test has its own data folder and user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { startBatchServices } from './lib/services.mjs';
import { addFile, clickText, loginAndOpenFileList, openRecordsPage, recordRows, rows, stateTooltip } from './lib/batch_flow.mjs';
import { taskRecords } from './lib/account_login.mjs';
import { storeTaskRecord } from './lib/taskdb.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-records-e2e-'));
let stack;
let vendor;
let storage;
let transcription;
let vlmServices;
const dataDirs = [];
const SPEECH = /fox|dog|monday|morning/;

function dataDir() {
  const dir = freshDataDir();
  dataDirs.push(dir);
  return dir;
}

// Real speech: flite reads a sentence into a WAV; ffmpeg makes an MP3 of it.
function audioFixtures() {
  const wav = join(work, 'meeting notes.wav');
  const mp3 = join(work, 'short talk.mp3');
  execFileSync('flite', ['-t', 'the quick brown fox jumps over the lazy dog. we meet again on monday morning.', '-o', wav]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libmp3lame', '-b:a', '64k', mp3]);
  return { wav, mp3 };
}

// With VLM_E2E_SHOTS naming a folder, the window is saved there as <name>.png.
async function screenshot(app, name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  // Tags and dialogs zoom in as they appear; the picture is taken once they stand.
  await waitFor(() => app.eval('return !document.querySelector(\'[class*="-enter-active"]\')'), { what: 'the transitions to end' });
  writeFileSync(join(process.env.VLM_E2E_SHOTS, `${name}.png`), Buffer.from(await app.session.screenshot(), 'base64'));
}

const usageOf = (unionid) => {
  const user = vendor.users().find((u) => u.unionid === unionid);
  return user ? vendor.usage().filter((u) => u.uid === user.uid) : [];
};

before(async () => {
  stack = await startBatchServices(work);
  ({ vendor, storage, transcription } = stack);
  vlmServices = JSON.stringify(stack.services);
});

after(async () => {
  await stack?.stop();
  for (const dir of dataDirs) await removeQuietly(dir);
  await removeQuietly(work);
});

test('two files are uploaded, transcribed and shown; a result is saved and sent to the editor', { timeout: 240000 }, async () => {
  const { wav, mp3 } = audioFixtures();
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, { unionid: 'records-batch', nickname: 'batch' });
    await addFile(app, mp3);
    await addFile(app, wav);
    // Progress and states as they come.
    const seen = new Set();
    await waitFor(
      async () => {
        const now = await rows(app);
        for (const r of now) seen.add(r.status);
        return now.length === 2 && now.every((r) => r.status === '已完成');
      },
      { timeout: 180000, interval: 100, what: 'both jobs to complete' },
    );
    assert.ok(seen.has('识别中'), [...seen].join(','));
    const [top, bottom] = await rows(app);
    assert.match(top.text, /^2/);
    assert.match(top.text, /meeting notes\.wav/);
    assert.match(bottom.text, /short talk\.mp3/);
    assert.match(bottom.text, /MP3/);
    await screenshot(app, 'file-task-list');

    // The result dialog of the WAV, its SRT saved through the save dialog.
    await clickText(app, '.file-list-asr .fl-view', '查看结果');
    await waitFor(() => app.eval('return document.querySelector(".fl-result")?.textContent.length > 0'), { what: 'the result text' });
    const text = await app.eval('return document.querySelector(".fl-result").textContent');
    assert.match(text.toLowerCase(), SPEECH);
    await screenshot(app, 'file-result-dialog');
    const srtPath = join(work, 'saved.srt');
    await app.invoke('plugin:automation|dialog_push', { answer: srtPath });
    await clickText(app, '.fl-dialog .result-save-srt', '下载字幕');
    await waitFor(() => existsSync(srtPath), { what: 'the saved SRT' });
    assert.match(readFileSync(srtPath, 'utf8'), /^\uFEFF?1\r?\n\d\d:\d\d:\d\d,\d{3} --> /);

    await clickText(app, '.fl-dialog .result-send', '发编辑器校对');
    await waitFor(() => app.eval('return document.querySelector(".file-list-asr").offsetParent === null'), { what: 'the editor to return' });
    const editorText = await app.eval('return window.tinymce?.activeEditor?.getContent({ format: "text" }) ?? ""');
    assert.match(editorText.toLowerCase(), SPEECH);
  } finally {
    await app.stop();
  }
});

test(
  'a job left running at quit is completed by the records page after a restart, from a result host without cross-origin headers, and billed once',
  { timeout: 240000 },
  async () => {
    const { wav } = audioFixtures();
    const user = { unionid: 'records-resume', nickname: 'resume' };
    const dir = dataDir();
    transcription.setScenario('never-ending');
    transcription.clearRequests();
    let app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
    let taskId;
    try {
      await loginAndOpenFileList(app, vendor, user);
      await addFile(app, wav);
      await waitFor(async () => (await rows(app))[0]?.status === '识别中', { timeout: 60000, what: 'the job to be running' });
      // The first query goes out once the task id is stored with the record.
      const query = await waitFor(() => transcription.requests().find((r) => r.method === 'POST' && r.path.includes('/tasks/') && r.status === 200), {
        timeout: 30000,
        what: 'the job to be queried',
      });
      taskId = decodeURIComponent(query.path.split('/').at(-1));
    } finally {
      await app.stop({ keepData: true });
    }
    // The service finishes the job while the program is away; its result host, as the real one
    // may, grants no cross-origin reads.
    transcription.setScenario('none');
    assert.equal(await transcription.waitForStatus(taskId, ['SUCCEEDED', 'FAILED', 'CANCELED']), 'SUCCEEDED');
    transcription.setScenario('result-no-cors');
    app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
    try {
      await loginAndOpenFileList(app, vendor, user);
      await openRecordsPage(app);
      await waitFor(async () => (await recordRows(app))[0]?.status === '已完成', { timeout: 60000, what: 'the resumed job to complete' });
      const list = await recordRows(app);
      assert.equal(list.length, 1);
      assert.match(list[0].text, /meeting notes\.wav/);
      assert.match((await app.eval('return document.querySelector(".records-text")?.textContent ?? ""')).toLowerCase(), SPEECH);
      await waitFor(() => usageOf(user.unionid).length > 0, { what: 'the usage report' });
      await screenshot(app, 'records-page');
      assert.equal(usageOf(user.unionid).length, 1, 'billed once');
      assert.ok(usageOf(user.unionid)[0].requested > 0);
    } finally {
      transcription.setScenario('none');
      await app.stop();
    }
  },
);

test('a cut upload, a failed job and a result address that answers 404 each end readably, and nothing finishable is lost', { timeout: 240000 }, async () => {
  const { wav, mp3 } = audioFixtures();
  const user = { unionid: 'records-faults', nickname: 'faults' };
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, user);

    // The storage cuts the connection halfway: the entry fails, saying so, and is not stored; the
    // same file then uploads again.
    storage.setScenario('upload-interrupted');
    await addFile(app, wav);
    await waitFor(async () => (await rows(app))[0]?.status === '失败', { timeout: 60000, what: 'the cut upload to fail' });
    assert.match((await rows(app))[0].text, /0%/);
    assert.match(await stateTooltip(app, 0), /^\s*网络连接失败，文件未能上传，请检查网络后重试\s*$/, 'the failure names its reason in the program words');
    storage.setScenario('none');

    // The service fails the job.
    transcription.setScenario('job-failed');
    await addFile(app, wav);
    await waitFor(async () => (await rows(app))[0]?.status === '失败', { timeout: 60000, what: 'the failed job' });
    assert.match((await rows(app))[0].text, /100%/, 'the upload itself finished');

    // The result address answers 404: the record stays "识别中" with its task for the records page.
    transcription.setScenario('result-404');
    transcription.clearRequests();
    await addFile(app, mp3);
    await waitFor(() => transcription.requests().some((r) => r.path.startsWith('/results/') && r.status === 404), {
      timeout: 60000,
      what: 'the result download to be refused',
    });
    assert.equal((await rows(app))[0].status, '识别中');
    assert.deepEqual(
      (await rows(app)).map((r) => r.status),
      ['识别中', '失败', '失败'],
    );

    // Once the result is there, the records page completes that record; the failed job is listed
    // as failed and the upload that never finished is not a record.
    transcription.setScenario('none');
    await openRecordsPage(app);
    await waitFor(async () => (await recordRows(app))[0]?.status === '已完成', { timeout: 60000, what: 'the records page to complete the job' });
    const list = await recordRows(app);
    assert.deepEqual(
      list.map((r) => r.status),
      ['已完成', '失败'],
    );
    assert.match(list[0].text, /short talk\.mp3/);
    await (await app.session.find('.member-overlay .member-close')).click();
    await waitFor(async () => (await rows(app))[0]?.status === '已完成', { what: 'the file list to show the completion' });
  } finally {
    await app.stop();
  }
});

test(
  'a held token request, a storage reply without its address, a token that runs out partway and a throttled submit each fail the row with its reason; the file then goes through',
  { timeout: 300000 },
  async () => {
    const { wav } = audioFixtures();
    const user = { unionid: 'records-refusals', nickname: 'refusals' };
    const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
    const submits = () => transcription.requests().filter((r) => r.path.endsWith('/services/audio/asr/transcription')).length;
    try {
      await loginAndOpenFileList(app, vendor, user);
      const cases = [
        {
          what: 'the vendor takes the token request and never answers',
          arrange: () => vendor.setScenario('slow', { actions: ['UPLOAD_TOKEN'], delayMs: 600000 }),
          says: /超时/,
        },
        {
          what: "the token's policy asks the storage for no address",
          arrange: () => vendor.setScenario('upload-reply-without-url', { actions: ['UPLOAD_TOKEN'] }),
          says: /url/,
        },
        {
          what: 'the upload token runs out partway through the upload',
          arrange: () => storage.setScenario('token-expires-midway'),
          says: /^\s*上传凭证已过期，请重新上传\s*$/,
        },
        {
          what: 'the service throttles the submit',
          arrange: () => transcription.setScenario('submit-throttled'),
          says: /Requests throttling triggered\./,
        },
      ];
      for (const c of cases) {
        transcription.clearRequests();
        c.arrange();
        await addFile(app, wav);
        // The token request's bound is 20 s; nothing else waits long.
        await waitFor(async () => (await rows(app))[0]?.status === '失败', { timeout: 90000, what: `the row to fail: ${c.what}` });
        assert.match(await stateTooltip(app, 0), c.says, c.what);
        await screenshot(app, `file-list-refused-${cases.indexOf(c)}`);
        await app.eval(
          "document.querySelector('.file-list-asr .el-table__body-wrapper tbody tr .fl-status').dispatchEvent(new MouseEvent('mouseleave', { bubbles: false }));",
        );
        assert.ok(submits() <= 1, `${c.what}: no submit is asked again`);
        vendor.setScenario('normal');
        storage.setScenario('none');
        transcription.setScenario('none');
        // The failed row goes with its own "删除".
        const before = (await rows(app)).length;
        await clickText(app, '.file-list-asr .el-table__body-wrapper tbody tr .fl-delete', '删除');
        await waitFor(async () => (await rows(app)).length === before - 1, { what: `the failed row to be deleted: ${c.what}` });
      }
      assert.equal(usageOf(user.unionid).length, 0, 'nothing billed');
      // Tried again with the services answering, the same file is transcribed.
      await addFile(app, wav);
      await waitFor(async () => (await rows(app))[0]?.status === '已完成', { timeout: 180000, interval: 200, what: 'the file to go through' });
      assert.deepEqual(
        (await rows(app)).map((r) => r.status),
        ['已完成'],
      );
    } finally {
      vendor.setScenario('normal');
      storage.setScenario('none');
      transcription.setScenario('none');
      await app.stop();
    }
  },
);

test(
  "deleting all records deletes the user's own only, and says how many; another user's stay and their job still completes",
  { timeout: 240000 },
  async () => {
    const { wav } = audioFixtures();
    const owner = { unionid: 'records-clear-a', nickname: 'clear-a' };
    const other = { unionid: 'records-clear-b', nickname: 'clear-b' };
    const dir = dataDir();
    // The other user's job, finished at the service but not yet fetched by their records page.
    transcription.setScenario('never-ending');
    transcription.clearRequests();
    let app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
    let taskId;
    try {
      await loginAndOpenFileList(app, vendor, other);
      await addFile(app, wav);
      const query = await waitFor(() => transcription.requests().find((r) => r.path.includes('/tasks/') && r.status === 200), {
        timeout: 60000,
        what: "the other user's job to be queried",
      });
      taskId = decodeURIComponent(query.path.split('/').at(-1));
    } finally {
      await app.stop({ keepData: true });
    }
    transcription.setScenario('none');
    assert.equal(await transcription.waitForStatus(taskId, ['SUCCEEDED', 'FAILED']), 'SUCCEEDED');

    app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
    try {
      await loginAndOpenFileList(app, vendor, owner);
      for (const [i, status] of ['completed', 'error'].entries())
        await storeTaskRecord(app, {
          unionid: owner.unionid,
          fileName: `🎵 mine ${i}.mp3`,
          status,
          usageSec: 3,
          results_text: 'mine',
          createdAt: Date.now() - i,
        });
      await openRecordsPage(app);
      await waitFor(async () => (await recordRows(app)).length === 2, { what: "the owner's two records" });
      await clickText(app, '.records-list button', '删除所有记录');
      const question = await waitFor(() => app.eval("return document.querySelector('.el-message-box')?.textContent ?? null;"), { what: 'the question' });
      assert.match(question, /删除全部 2 条记录\?/);
      await screenshot(app, 'records-delete-all-question');
      await clickText(app, '.el-message-box button', '确认');
      await waitFor(async () => (await recordRows(app)).length === 0, { what: "the owner's records to go" });
      const left = await taskRecords(app);
      assert.deepEqual(
        left.map((r) => [r.unionid, r.taskId]),
        [[other.unionid, taskId]],
      );
    } finally {
      await app.stop({ keepData: true });
    }

    // The other user's records page still finds the job and completes it.
    app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
    try {
      await loginAndOpenFileList(app, vendor, other);
      await openRecordsPage(app);
      await waitFor(async () => (await recordRows(app))[0]?.status === '已完成', { timeout: 60000, what: "the other user's job to complete" });
      await waitFor(() => usageOf(other.unionid).length > 0, { what: 'the usage report' });
      assert.equal(usageOf(other.unionid).length, 1, 'billed once');
    } finally {
      await app.stop();
    }
  },
);

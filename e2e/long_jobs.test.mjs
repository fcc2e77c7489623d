// File-list jobs against services that behave as the real ones do over a long job: recognition
// keys that expire while a job waits, a job that outlasts the file list's waiting, a service that
// takes a query and never answers it, jobs the service cancels or no longer keeps, and a file
// large enough for the upload library's multi-part path. The stand-in vendor's keys live only a few seconds here, so every job of this
// file outlives the key it started with.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { startBatchServices } from './lib/services.mjs';
import { addFile, loginAndOpenFileList, openRecordsPage, recordRows, rows, stateTooltip } from './lib/batch_flow.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-long-jobs-e2e-'));
const KEY_LIFE_MS = 1500;
let stack;
let vendor;
let storage;
let transcription;
let vlmServices;
const dataDirs = [];

function dataDir() {
  const dir = freshDataDir();
  dataDirs.push(dir);
  return dir;
}

// A short spoken WAV, made once.
function speechWav() {
  const wav = join(work, 'short note.wav');
  execFileSync('flite', ['-t', 'the quick brown fox jumps over the lazy dog.', '-o', wav]);
  return wav;
}

before(async () => {
  stack = await startBatchServices(work, { vendor: { keyTtlMs: KEY_LIFE_MS } });
  ({ vendor, storage, transcription } = stack);
  // The file jobs' waits are scaled down; the bounds that race against the services are not.
  vlmServices = JSON.stringify(stack.services);
});

after(async () => {
  await stack?.stop();
  for (const dir of dataDirs) await removeQuietly(dir);
  await removeQuietly(work);
});

// With VLM_E2E_SHOTS naming a folder, the window is saved there as <name>.png.
async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: await ensureDisplay() } });
}

const keyFetches = () => vendor.requests().filter((r) => r.action === 'GET_APIKEY').length;
const refusedQueries = () => transcription.requests().filter((r) => r.path.includes('/tasks/') && r.status === 401).length;

test('a job whose key expires while it waits completes with a fresh key', { timeout: 180000 }, async () => {
  const wav = speechWav();
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, { unionid: 'long-key', nickname: 'key' });
    transcription.clearRequests();
    const fetchesBefore = keyFetches();
    // The job waits in the queue longer than its key lives.
    transcription.setScenario('never-ending');
    await addFile(app, wav);
    await waitFor(() => refusedQueries() > 0, { timeout: 60000, what: 'a query refused for its expired key' });
    transcription.setScenario('none');
    await waitFor(async () => (await rows(app))[0]?.status === '已完成', { timeout: 90000, interval: 200, what: 'the job to complete' });
    assert.ok(keyFetches() - fetchesBefore >= 2, 'a fresh key was fetched for the waiting job');
  } finally {
    transcription.setScenario('none');
    await app.stop();
  }
});

test('jobs the service cancels or no longer keeps end as failed, saying which', { timeout: 180000 }, async () => {
  const wav = speechWav();
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, { unionid: 'long-ended', nickname: 'ended' });
    for (const [scenario, says] of [
      ['job-canceled', '任务已取消'],
      ['job-forgotten', '任务已过期'],
    ]) {
      transcription.setScenario(scenario);
      const before = (await rows(app)).length;
      await addFile(app, wav);
      await waitFor(
        async () => {
          const now = await rows(app);
          return now.length === before + 1 && now[0].status === '失败';
        },
        { timeout: 60000, interval: 200, what: `the ${scenario} job to end` },
      );
      assert.equal((await stateTooltip(app, 0)).trim(), says, scenario);
      await screenshot(`file-list-${scenario}`);
      await app.eval(
        `document.querySelector('.file-list-asr .el-table__body-wrapper tbody tr .fl-status').dispatchEvent(new MouseEvent('mouseleave', { bubbles: false }));`,
      );
      await waitFor(
        () => app.eval("return ![...document.querySelectorAll('.el-popper')].some((e) => e.getClientRects().length > 0 && e.style.display !== 'none');"),
        {
          what: 'the tooltip to close',
        },
      );
    }
  } finally {
    transcription.setScenario('none');
    await app.stop();
  }
});

test("a job that outlasts the file list's waiting is completed by the records page at its next load, billed once", { timeout: 240000 }, async () => {
  const wav = speechWav();
  const user = { unionid: 'long-budget', nickname: 'budget' };
  const dir = dataDir();
  const queries = (taskId) => transcription.requests().filter((r) => r.path.endsWith(`/tasks/${encodeURIComponent(taskId)}`)).length;
  // The file list waits for a job about ten seconds here: fifteen queries 0.6 s apart.
  const env = { VLM_SERVICES: JSON.stringify({ ...stack.services, bound_scale: 0.005 }) };
  transcription.clearRequests();
  transcription.setScenario('never-ending');
  let app = await startApp({ dataDir: dir, env });
  let taskId;
  try {
    await loginAndOpenFileList(app, vendor, user);
    await addFile(app, wav);
    const ended = await waitFor(
      async () => {
        const shown = await app.eval("return [...document.querySelectorAll('.el-message')].map((m) => m.textContent).join('|');");
        if (shown.includes('转写记录')) return 'waiting ended';
        return (await rows(app))[0]?.status === '失败' && 'failed';
      },
      { timeout: 120000, interval: 200, what: "the file list's waiting to end" },
    );
    assert.equal(ended, 'waiting ended');
    assert.equal((await rows(app))[0].status, '识别中', 'the job is not failed');
    await screenshot('file-list-job-outlasts-waiting');
    const query = transcription.requests().find((r) => r.path.includes('/tasks/'));
    taskId = decodeURIComponent(query.path.split('/').at(-1));
    assert.equal(transcription.job(taskId).task_status, 'RUNNING');
    // Nothing asks while the program waits for the records page; a query would show in this pause.
    const asked = queries(taskId);
    await sleep(2000);
    assert.equal(queries(taskId), asked);
  } finally {
    await app.stop({ keepData: true });
  }
  // The service finishes the job later.
  transcription.setScenario('none');
  assert.equal(await transcription.waitForStatus(taskId, ['SUCCEEDED', 'FAILED', 'CANCELED']), 'SUCCEEDED');
  app = await startApp({ dataDir: dir, env });
  try {
    await loginAndOpenFileList(app, vendor, user);
    await openRecordsPage(app);
    await waitFor(async () => (await recordRows(app))[0]?.status === '已完成', { timeout: 60000, what: 'the records page to complete the job' });
    const billed = () => vendor.usage().filter((u) => u.uid === vendor.users().find((v) => v.unionid === user.unionid).uid);
    await waitFor(() => billed().length > 0, { what: 'the usage report' });
    assert.equal(billed().length, 1, 'billed once');
  } finally {
    await app.stop();
  }
});

test('a query the service never answers ends within its bound; the records page lists every record at once', { timeout: 240000 }, async () => {
  const wav = speechWav();
  const user = { unionid: 'long-hang', nickname: 'hang' };
  const dir = dataDir();
  const queriedTasks = () =>
    new Set(
      transcription
        .requests()
        .filter((r) => /\/tasks\/[^/]+$/.test(r.path) && r.status === 200)
        .map((r) => decodeURIComponent(r.path.split('/').at(-1))),
    );
  transcription.clearRequests();
  // Two jobs left running at quit.
  transcription.setScenario('never-ending');
  let app = await startApp({ dataDir: dir, env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    await addFile(app, wav);
    await addFile(app, wav);
    await waitFor(
      async () => {
        const now = await rows(app);
        return now.length === 2 && now.every((r) => r.status === '识别中');
      },
      { timeout: 60000, what: 'both jobs to run' },
    );
    await waitFor(() => queriedTasks().size >= 2, { timeout: 30000, what: 'the jobs to be queried' });
  } finally {
    await app.stop({ keepData: true });
  }
  // The service finishes both, but leaves the next query unanswered.
  transcription.setScenario('none');
  for (const taskId of queriedTasks()) assert.equal(await transcription.waitForStatus(taskId, ['SUCCEEDED', 'FAILED']), 'SUCCEEDED');
  transcription.setScenario('query-hang-once');
  transcription.clearRequests();
  // A request's bound of 6 s instead of 30 s: the jobs have ended, nothing else races it.
  app = await startApp({ dataDir: dir, env: { VLM_SERVICES: JSON.stringify({ ...stack.services, bound_scale: 0.2 }) } });
  try {
    await loginAndOpenFileList(app, vendor, user);
    await openRecordsPage(app);
    // The list is there while the first query still hangs.
    const listed = await waitFor(
      async () => {
        const now = await recordRows(app);
        // A row's state tag is drawn once the table's controls have loaded.
        return now.length === 2 && now.every((r) => r.status) && now;
      },
      { what: 'the records' },
    );
    assert.deepEqual(
      listed.map((r) => r.status),
      ['识别中', '识别中'],
    );
    // The unanswered query is given up by the program, and the next record is completed.
    await waitFor(async () => (await recordRows(app)).some((r) => r.status === '已完成'), {
      timeout: 60000,
      interval: 200,
      what: 'the other record to complete',
    });
    const hung = transcription.requests().find((r) => r.path.includes('/tasks/') && r.status === 0);
    assert.ok(hung, 'a query was left unanswered');
    assert.ok(hung.end > 0, 'the program ended the unanswered query');
    assert.deepEqual((await recordRows(app)).map((r) => r.status).sort(), ['已完成', '识别中']);
  } finally {
    transcription.setScenario('none');
    await app.stop();
  }
});

test('a file over 4 MB goes up in parts through the upload library and is transcribed', { timeout: 240000 }, async () => {
  // Speech, then silence: a 44.1 kHz stereo WAV of about 4.5 MB.
  const wav = join(work, 'long talk.wav');
  execFileSync('sox', [speechWav(), '-r', '44100', '-c', '2', wav, 'pad', '0', '24']);
  const size = statSync(wav).size;
  assert.ok(size > 4 * 1024 * 1024 && size < 6 * 1024 * 1024, String(size));
  const app = await startApp({ dataDir: dataDir(), env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor, { unionid: 'long-parts', nickname: 'parts' });
    storage.clearRequests();
    await addFile(app, wav);
    await waitFor(async () => (await rows(app))[0]?.status === '已完成', { timeout: 180000, interval: 200, what: 'the job to complete' });
    const parts = storage.requests().filter((r) => r.method === 'PUT' && /\/uploads\/[0-9a-f]{32}\/\d+$/.test(r.path));
    assert.equal(parts.length, 2, JSON.stringify(storage.requests().map((r) => `${r.method} ${r.path} ${r.status}`)));
    assert.ok(parts.every((p) => p.status === 200));
    assert.ok(
      storage.requests().some((r) => r.method === 'POST' && /\/uploads\/[0-9a-f]{32}$/.test(r.path) && r.status === 200),
      'the upload was finished',
    );
    // The stored object is the file, byte for byte.
    const uploaded = storage.requests().find((r) => r.method === 'POST' && /\/objects\/[^/]+\/uploads$/.test(r.path));
    const objectKey = Buffer.from(uploaded.path.split('/')[4].replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8');
    assert.match(objectKey, /^vlmrec_\d+_long talk\.wav$/);
    const stored = storage.object('vlm-standin-media', objectKey);
    assert.ok(Buffer.concat(stored.files.map((f) => readFileSync(f))).equals(readFileSync(wav)));
  } finally {
    await app.stop();
  }
});

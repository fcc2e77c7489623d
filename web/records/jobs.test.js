// A file-list job and the records page's resume, against the stand-in storage and
// transcription service; the upload library itself runs in the end-to-end tests.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// Real jobs of the stand-in service: ffmpeg and the recogniser take their time on a busy machine.
vi.setConfig({ testTimeout: 60000, hookTimeout: 60000 });
import { queriesGiveJobsTime, silence, speech, standinFetch, startStandins } from './standinFetch.testutil.js';

const http = vi.hoisted(() => ({ fetch: vi.fn() }));
vi.mock('@shell/http', () => http);
vi.mock('../shared/installSettings.js', () => ({ services: {} }));
const peers = vi.hoisted(() => ({
  buildSrtFromTranscription: vi.fn((doc) => `1\n00:00:00,000 --> 00:00:01,000\n${doc.transcripts[0].text}`),
  reportTaskUsageOnce: vi.fn(async () => ({ success: true })),
  getApiKey: vi.fn(async () => ({ api_key: 'good-key' })),
}));
// The user key is the login session's own, set by logging in.
vi.mock('./peers.js', async () => ({ ...peers, globalUnionid: (await import('../service/session.js')).globalUnionid }));
vi.mock('./timing.js', async (original) => ({ ...(await original()), sleep: async () => {} }));
const toasts = vi.hoisted(() => []);
vi.mock('../shared/toast.js', () => ({ toast: (type, message, options) => toasts.push({ type, message, ...options }) }));
// The upload puts the file into the stand-in storage with the library's progress notices.
const uploads = vi.hoisted(() => ({ address: null, fail: null }));
vi.mock('./upload.js', () => ({
  uploadFileToQiniu: async (file, task, onComplete, onError) => {
    task.status = 'pending';
    task.uploadProgress = 0;
    await Promise.resolve();
    if (uploads.fail) {
      task.status = 'error';
      task.uploadProgress = 0;
      onError(uploads.fail, task);
      return;
    }
    task.status = 'uploading';
    setTimeout(() => {
      Object.assign(task, { status: 'processing', uploadProgress: 100, file_url: uploads.address });
      onComplete({ status: 'processing', file_url: uploads.address });
    }, 5);
  },
}));

const { services } = await import('../shared/installSettings.js');
const { db, taskStore } = await import('../shared/taskStore.js');
const { logIn } = await import('../service/session.js');
const { startFileJob } = await import('./fileJob.js');
const { loadRecords, resumeUnfinished } = await import('./resume.js');

// What the records page does at a load: list, then resume.
async function loadAndResume() {
  const { list, records } = await loadRecords();
  await resumeUnfinished(records);
  return list;
}

let standins;
let speechUrl;
let silenceUrl;

beforeAll(async () => {
  standins = await startStandins();
  speechUrl = await standins.upload('speech.wav', speech);
  silenceUrl = await standins.upload('silence.wav', silence);
});
afterAll(() => standins.stop());

beforeEach(async () => {
  services.transcription = standins.asr.url;
  http.fetch.mockReset();
  queriesGiveJobsTime(http.fetch);
  standins.asr.setScenario('none');
  toasts.length = 0;
  taskStore.tasks = [];
  await db.tasks.clear();
  logIn({ unionid: 'u1', nickname: '小明', headimgurl: '' });
  uploads.address = speechUrl;
  uploads.fail = null;
  peers.getApiKey.mockReset();
  peers.getApiKey.mockResolvedValue({ api_key: 'good-key' });
  peers.reportTaskUsageOnce.mockClear();
  delete window.__VLM_SERVICES__;
});

const file = (name = 'talk.mp3', type = 'audio/mpeg') => new File(['x'.repeat(1536)], name, { type });

describe('a file-list job', () => {
  it('goes from a new entry to a stored, completed record with its result', async () => {
    const { entry, done } = await startFileJob(file('会议.mp4', 'video/mp4'));
    expect(taskStore.tasks[0]).toStrictEqual(entry);
    expect(entry).toMatchObject({
      fileName: '🎥 会议.mp4',
      fileSize: 1536,
      duration: 0,
      usageSec: 0,
      status: 'uploading',
      file_url: '',
      unionid: 'u1',
      isCheckOut: false,
    });
    const record = await done;
    expect(record.status).toBe('completed');
    expect(record.results_text).toBe('sound.');
    expect(record.usageSec).toBe(2);
    expect(record.duration).toBe(3);
    const [row] = await db.tasks.toArray();
    expect(row).toMatchObject({ id: record.id, taskId: record.taskId, status: 'completed', srt: expect.stringContaining('sound.'), file_url: speechUrl });
    // The list entry is now the stored record, with its id.
    expect(taskStore.tasks).toHaveLength(1);
    expect(taskStore.tasks[0]).toMatchObject({ id: record.id, status: 'completed' });
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledWith(record.taskId, 2, '前台表');
    expect(peers.getApiKey).toHaveBeenCalledWith({ api_target: 'aliyun', api_type: 'realtime' });
    // Every request to the service is bounded.
    for (const [, init] of http.fetch.mock.calls) expect(init.timeout).toBe(30000);
  });

  it('a job whose key expires while it waits asks for a fresh key and completes', async () => {
    peers.getApiKey.mockResolvedValueOnce({ api_key: 'good-key' }).mockResolvedValue({ api_key: 'fresh-key' });
    // The first key's life ends with the submit.
    http.fetch.mockImplementation(async (url, init) => {
      if (url.includes('/tasks/')) await new Promise((r) => setTimeout(r, 150));
      const r = await standinFetch(url, init);
      if (url.includes('/transcription')) standins.keys.delete('good-key');
      return r;
    });
    try {
      const record = await (await startFileJob(file())).done;
      expect(record).toMatchObject({ status: 'completed', results_text: 'sound.' });
      expect(peers.getApiKey).toHaveBeenCalledTimes(2);
      const keysUsed = http.fetch.mock.calls.filter(([url]) => url.includes('/tasks/')).map(([, init]) => init.headers[0][1]);
      expect(keysUsed[0]).toBe('Bearer good-key');
      expect(keysUsed.at(-1)).toBe('Bearer fresh-key');
    } finally {
      standins.keys.add('good-key');
    }
  });

  it.each([
    ['a file without speech', () => (uploads.address = silenceUrl), '未检测到有效语音人声'],
    ['a job the service fails', () => standins.asr.setScenario('job-failed'), '识别失败（InternalError）'],
    ['a job the service cancels', () => standins.asr.setScenario('job-canceled'), '任务已取消'],
    ['a job the service no longer knows', () => standins.asr.setScenario('job-forgotten'), '任务已过期'],
    ['a refused key at submit', () => peers.getApiKey.mockResolvedValue({ api_key: 'bad-key' }), '提交任务失败：Invalid API-key provided.'],
  ])('%s ends the record as error', async (_, arrange, message) => {
    arrange();
    const record = await (await startFileJob(file())).done;
    expect(record).toMatchObject({ status: 'error', message });
    expect((await db.tasks.get(record.id)).status).toBe('error');
  });

  it.each([
    [
      'a key refusal',
      () => peers.getApiKey.mockResolvedValue({ error: '剩余时长不足' }),
      '剩余时长不足',
      { type: 'error', message: '剩余时长不足', duration: 5000, offset: 150 },
    ],
    [
      'a key fetch that throws',
      () => peers.getApiKey.mockRejectedValue(new Error('请求失败: 502')),
      '请求失败: 502',
      { type: 'error', message: '请求失败: 502' },
    ],
  ])('%s fails the stored record before any submit', async (_, arrange, message, shown) => {
    arrange();
    const record = await (await startFileJob(file())).done;
    expect(record).toMatchObject({ status: 'error', message });
    expect(record.taskId).toBeUndefined();
    expect(toasts).toContainEqual(shown);
  });

  it('an upload failure leaves an unstored entry with the reason', async () => {
    uploads.fail = new Error('身份过期，请重新登录!');
    const { entry, done } = await startFileJob(file());
    expect(await done).toBeNull();
    expect(entry).toMatchObject({ status: 'error', uploadProgress: 0, message: '身份过期，请重新登录!' });
    expect(await db.tasks.count()).toBe(0);
  });

  it('a service that stops answering leaves the job processing with its task id, for the records page', async () => {
    const { done } = await startFileJob(file());
    // The submit goes through; every query after it finds no service.
    http.fetch.mockImplementation(async (url, init) => {
      if (url.includes('/tasks/')) throw new Error('connection refused');
      return standinFetch(url, init);
    });
    const record = await done;
    expect(record.status).toBe('processing');
    expect(record.taskId).toBeTruthy();
    expect((await db.tasks.get(record.id)).taskId).toBe(record.taskId);
  });

  it('a job that outlasts the poll budget stays processing with its task id, and the next load completes it', async () => {
    // A budget of three queries.
    window.__VLM_SERVICES__ = { bound_scale: 0.05 };
    standins.asr.setScenario('never-ending');
    const record = await (await startFileJob(file())).done;
    expect(record).toMatchObject({ status: 'processing', taskId: expect.any(String) });
    expect(http.fetch.mock.calls.filter(([url]) => url.includes('/tasks/'))).toHaveLength(3);
    expect(toasts.map((t) => t.message)).toContain('识别用时较长，完成后可在“转写记录”中查看结果');
    expect(await db.tasks.get(record.id)).toMatchObject({ status: 'processing', taskId: record.taskId });
    standins.asr.setScenario('none');
    await standins.asr.waitForStatus(record.taskId, 'SUCCEEDED');
    await loadAndResume();
    expect(await db.tasks.get(record.id)).toMatchObject({ status: 'completed', results_text: 'sound.' });
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledTimes(1);
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledWith(record.taskId, 2, '后台库');
  });

  it('a submit the service throttles fails the record with its words, once, unbilled', async () => {
    standins.asr.setScenario('submit-throttled');
    const record = await (await startFileJob(file())).done;
    expect(record).toMatchObject({ status: 'error', message: '提交任务失败：Requests throttling triggered.' });
    expect(record.taskId).toBeUndefined();
    expect(http.fetch.mock.calls.filter(([url]) => url.includes('/transcription'))).toHaveLength(1);
    expect(peers.reportTaskUsageOnce).not.toHaveBeenCalled();
  });

  it('two files added one after the other run as two jobs, the newer on top', async () => {
    const first = await startFileJob(file('a.mp3'));
    const second = await startFileJob(file('b.wav', 'audio/wav'));
    expect(taskStore.tasks.map((t) => t.fileName)).toEqual(['🎵 b.wav', '🎵 a.mp3']);
    const [a, b] = await Promise.all([first.done, second.done]);
    expect(a.taskId).not.toBe(b.taskId);
    expect(await db.tasks.count()).toBe(2);
  });
});

describe('the records page resume', () => {
  const stored = (fields) => db.tasks.add({ unionid: 'u1', fileName: '🎵 a.mp3', usageSec: 0, status: 'processing', createdAt: Date.now(), ...fields });

  async function submitted(url = speechUrl) {
    const r = await standinFetch(`${standins.asr.url}/services/audio/asr/transcription`, {
      method: 'POST',
      headers: [
        ['Authorization', 'Bearer good-key'],
        ['Content-Type', 'application/json'],
        ['X-DashScope-Async', 'enable'],
      ],
      body: JSON.stringify({ model: 'fun-asr', input: { file_urls: [url] } }),
    });
    return (await r.json()).output.task_id;
  }

  it('completes ended jobs, fails failed ones and leaves running ones', async () => {
    const done = await submitted();
    const noWords = await submitted(silenceUrl);
    await standins.asr.waitForStatus(done, 'SUCCEEDED');
    await standins.asr.waitForStatus(noWords, 'FAILED');
    standins.asr.setScenario('never-ending');
    const running = await submitted();
    await standins.asr.waitForStatus(running, 'RUNNING');
    const ids = {
      done: await stored({ taskId: done, createdAt: 3 }),
      noWords: await stored({ taskId: noWords, createdAt: 2, message: 'old' }),
      running: await stored({ taskId: running, createdAt: 1 }),
      unknown: await stored({ taskId: 'no-such-task', createdAt: 4, message: 'kept' }),
      live: await stored({ fileName: '🎤 实时录音转写', createdAt: 5 }),
      other: await stored({ unionid: 'u2', taskId: done, createdAt: 6 }),
    };
    await stored({ createdAt: undefined, status: 'completed' });

    const list = await loadAndResume();
    expect(list.map((r) => r.id)).toEqual([ids.live, ids.unknown, ids.done, ids.noWords, ids.running]);
    expect(toasts[0]).toEqual({ type: 'primary', message: '发现 4 个未完成任务，正在查询识别结果...' });
    const by = Object.fromEntries(await Promise.all(Object.entries(ids).map(async ([k, id]) => [k, await db.tasks.get(id)])));
    expect(by.done).toMatchObject({ status: 'completed', results_text: 'sound.', usageSec: 2 });
    expect(by.noWords).toMatchObject({ status: 'error', message: '未检测到有效语音人声' });
    expect(by.running.status).toBe('processing');
    expect(by.unknown).toMatchObject({ status: 'error', message: '任务已过期' });
    // A run without a task id that is not going on can never finish: it reads as failed.
    expect(by.live).toMatchObject({ status: 'error', message: '识别未完成' });
    expect(by.other.status).toBe('processing');
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledTimes(1);
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledWith(done, 2, '后台库');
    // The shown objects are the ones that were changed.
    expect(list.find((r) => r.id === ids.done).status).toBe('completed');
  });

  it('a resume whose key is refused goes on with a fresh one', async () => {
    const taskIds = [await submitted(), await submitted()];
    for (const taskId of taskIds) await standins.asr.waitForStatus(taskId, 'SUCCEEDED');
    const ids = [await stored({ taskId: taskIds[0] }), await stored({ taskId: taskIds[1] })];
    peers.getApiKey.mockResolvedValueOnce({ api_key: 'stale-key' }).mockResolvedValue({ api_key: 'good-key' });
    await loadAndResume();
    for (const id of ids) expect((await db.tasks.get(id)).status).toBe('completed');
    // One fresh key serves the rest of the resume.
    expect(peers.getApiKey).toHaveBeenCalledTimes(2);
  });

  it('a query that fails for the moment leaves the record for the next load', async () => {
    const id = await stored({ taskId: await submitted() });
    standins.asr.setScenario('query-error-once');
    await loadAndResume();
    expect((await db.tasks.get(id)).status).toBe('processing');
  });

  it('a result address that answers 404 leaves the record processing', async () => {
    standins.asr.setScenario('result-404');
    const taskId = await submitted();
    await standins.asr.waitForStatus(taskId, 'SUCCEEDED');
    const id = await stored({ taskId });
    await loadAndResume();
    expect((await db.tasks.get(id)).status).toBe('processing');
  });

  it.each([
    ['no key', () => peers.getApiKey.mockResolvedValue({ error: 'x' }), [{ type: 'error', message: '获取 API Key 失败，联系客服' }]],
    ['a key fetch that throws', () => peers.getApiKey.mockRejectedValue(new Error('down')), []],
  ])('%s resumes nothing and still lists', async (_, arrange, more) => {
    arrange();
    const id = await stored({ taskId: 'whatever' });
    const list = await loadAndResume();
    expect(list.map((r) => r.id)).toEqual([id]);
    expect(toasts.slice(1)).toEqual(more);
    expect(http.fetch).not.toHaveBeenCalled();
  });
});

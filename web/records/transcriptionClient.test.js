// The transcription client against the stand-in transcription service (real https on
// loopback), and against scripted replies for the replies the service never gives.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// Real jobs of the stand-in service: ffmpeg and the recogniser take their time on a busy machine.
vi.setConfig({ testTimeout: 60000, hookTimeout: 60000 });
import { queriesGiveJobsTime, silence, speech, standinFetch, startStandins } from './standinFetch.testutil.js';

const http = vi.hoisted(() => ({ fetch: vi.fn() }));
vi.mock('@shell/http', () => http);
vi.mock('../shared/installSettings.js', () => ({ services: {} }));
const peers = vi.hoisted(() => ({
  buildSrtFromTranscription: vi.fn((doc) => doc.transcripts[0].sentences.map((s, i) => `${i + 1}\n${s.text}`).join('\n\n')),
  reportTaskUsageOnce: vi.fn(async () => ({ success: true })),
}));
vi.mock('./peers.js', () => peers);
const waits = vi.hoisted(() => []);
vi.mock('./timing.js', async (original) => ({
  ...(await original()),
  sleep: async (ms) => {
    waits.push(ms);
  },
}));
const toasts = vi.hoisted(() => []);
vi.mock('../shared/toast.js', () => ({ toast: (type, message) => toasts.push({ type, message }) }));

const { services } = await import('../shared/installSettings.js');
const { taskStore } = await import('../shared/taskStore.js');
const client = await import('./transcriptionClient.js');

let standins;
let asr;
let speechUrl;
let silenceUrl;

beforeAll(async () => {
  standins = await startStandins();
  asr = standins.asr;
  speechUrl = await standins.upload('speech.wav', speech);
  silenceUrl = await standins.upload('silence.wav', silence);
});

afterAll(() => standins.stop());

beforeEach(() => {
  services.transcription = asr.url;
  http.fetch.mockReset();
  http.fetch.mockImplementation(standinFetch);
  asr.setScenario('none');
  waits.length = 0;
  toasts.length = 0;
  taskStore.tasks = [];
  peers.reportTaskUsageOnce.mockClear();
});

const letJobsRun = () => queriesGiveJobsTime(http.fetch);

describe('submit', () => {
  it('sends the fixed body and headers and returns the task id', async () => {
    const r = await client.submitTranscriptionTask('good-key', [speechUrl]);
    expect(r.error).toBeNull();
    expect(asr.job(r.taskId).file_urls).toEqual([speechUrl]);
    const [url, init] = http.fetch.mock.calls[0];
    expect(url).toBe(`${asr.url}/services/audio/asr/transcription`);
    expect(init.headers).toEqual([
      ['Authorization', 'Bearer good-key'],
      ['Content-Type', 'application/json'],
      ['X-DashScope-Async', 'enable'],
    ]);
    expect(init.body).toBe(`{"model":"fun-asr","input":{"file_urls":["${speechUrl}"]},"parameters":{"channel_id":[0],"diarization_enabled":false}}`);
  });

  it('reports refusals and failures as texts', async () => {
    const refused = await client.submitTranscriptionTask('bad-key', [speechUrl]);
    expect(refused.taskId).toBeNull();
    expect(refused.error).toMatch(/^提交任务失败，状态码: 401, 响应: \{.*InvalidApiKey/);
    http.fetch.mockResolvedValueOnce(new Response('{"output":{}}', { status: 200 }));
    expect((await client.submitTranscriptionTask('k', ['u'])).error).toBe('提交任务成功，但未返回 task_id');
    http.fetch.mockRejectedValueOnce('connection refused');
    expect((await client.submitTranscriptionTask('k', ['u'])).error).toBe('提交任务异常: connection refused');
    http.fetch.mockResolvedValueOnce(new Response('<html>', { status: 200 }));
    expect((await client.submitTranscriptionTask('k', ['u'])).error).toMatch(/^提交任务异常: /);
  });
});

describe('transcribeFiles against the service', () => {
  it('runs a job to its result: id first, the fixed wait, then polls', async () => {
    letJobsRun();
    const task = { createdAt: 1 };
    const seen = [];
    const out = await client.transcribeFiles('good-key', [speechUrl], task, { pollIntervalMs: 30000, maxAttempts: 60 }, async (id) => seen.push(id));
    expect(out.finalStatus).toBe('SUCCEEDED');
    expect(out.error).toBeNull();
    expect(seen).toEqual([task.taskId]);
    expect(waits[0]).toBe(30000);
    expect(waits.slice(1).every((w) => w === 30000)).toBe(true);
    expect(out.transcriptionResults[0].transcription_url).toMatch(/^https:\/\/127\.0\.0\.1:\d+\/results\//);
  });

  it('a file without speech ends FAILED with the no-words code', async () => {
    letJobsRun();
    const out = await client.transcribeFiles('good-key', [silenceUrl], {}, { pollIntervalMs: 10 });
    expect(out).toMatchObject({ finalStatus: 'FAILED', error: '任务失败或已取消' });
    expect(client.failedResultMessage(out.transcriptionResults)).toBe('未检测到有效语音人声');
  });

  it.each([
    [[{ subtask_status: 'FAILED', code: 'DECODE_ERROR', message: 'Invalid data found when processing input' }], '文件无法解码：格式不支持或文件已损坏'],
    [[{ subtask_status: 'SUCCEEDED' }, { subtask_status: 'FAILED', code: 'FILE_DOWNLOAD_FAILED' }], '识别服务无法下载该文件'],
    [[{ subtask_status: 'FAILED', code: 'InternalError', message: 'recognition failed' }], '识别失败（InternalError）'],
    [[{ subtask_status: 'FAILED' }], '识别失败'],
    [[], '无返回结果'],
  ])('a failed result %j reads %s', (results, text) => expect(client.failedResultMessage(results)).toBe(text));

  it('a query that fails once is asked again within the attempts', async () => {
    letJobsRun();
    asr.setScenario('query-error-once');
    const out = await client.transcribeFiles('good-key', [speechUrl], {}, { pollIntervalMs: 10, maxAttempts: 60 });
    expect(out.finalStatus).toBe('SUCCEEDED');
  });

  it('a job that never ends times out after the attempts, each followed by its wait', async () => {
    asr.setScenario('never-ending');
    const task = {};
    const out = await client.transcribeFiles('good-key', [speechUrl], task, { pollIntervalMs: 7, maxAttempts: 3 });
    expect(out).toEqual({ finalStatus: 'TIMEOUT', transcriptionResults: null, error: '轮询超时，超过最大尝试次数 3 次，任务可能仍在处理中' });
    expect(waits).toEqual([30000, 7, 7, 7]);
    expect(task.taskId).toBeTruthy();
  });

  it('stops after the fixed wait when the records page billed the job meanwhile', async () => {
    const task = { createdAt: 5 };
    const out = await client.transcribeFiles('good-key', [speechUrl], task, {}, async (id) => {
      taskStore.tasks = [
        { createdAt: 9, taskId: id, isCheckOut: false },
        { createdAt: 5, taskId: id, isCheckOut: true },
      ];
    });
    // The first entry with the id decides, and it is not billed: the poll goes on.
    expect(out.finalStatus).not.toBe('后台库已经识别并扣款，本次识别取消');
    taskStore.tasks = [];
    const billed = await client.transcribeFiles('good-key', [speechUrl], {}, {}, async (id) => {
      taskStore.tasks = [{ createdAt: 9, taskId: id, isCheckOut: true }];
    });
    expect(billed).toEqual({ finalStatus: '后台库已经识别并扣款，本次识别取消', transcriptionResults: null, error: null });
  });

  it("a submit that fails returns at once, without wait or poll, with the service's reason", async () => {
    const out = await client.transcribeFiles('bad-key', [speechUrl], {});
    expect(out.finalStatus).toBeNull();
    expect(out.error).toMatch(/^提交任务失败，状态码: 401/);
    expect(out.reason).toBe('Invalid API-key provided.');
    asr.setScenario('submit-throttled');
    const throttled = await client.transcribeFiles('good-key', [speechUrl], {});
    expect(throttled).toMatchObject({
      finalStatus: null,
      error: expect.stringMatching(/^提交任务失败，状态码: 429/),
      reason: 'Requests throttling triggered.',
    });
    expect(waits).toEqual([]);
    expect(http.fetch).toHaveBeenCalledTimes(2);
  });
});

describe('poll outcomes of scripted replies', () => {
  const reply = (status, body) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  it.each([
    [
      'status present but null',
      [reply(200, { output: { task_status: null } })],
      { finalStatus: null, transcriptionResults: null, error: '未获取到 task_status' },
    ],
    ['no task_status', [reply(200, { output: {} })], { finalStatus: null, transcriptionResults: null, error: '查询任务成功，但未返回 task_status' }],
    ['task not found', [reply(404, 'gone')], { finalStatus: null, transcriptionResults: null, error: '查询任务失败，状态码: 404, 响应: gone' }],
    [
      'succeeded at once',
      [reply(200, { output: { task_status: 'SUCCEEDED', results: [{ transcription_url: 'x' }] } })],
      { finalStatus: 'SUCCEEDED', transcriptionResults: [{ transcription_url: 'x' }], error: null },
    ],
    [
      'cancelled',
      [reply(200, { output: { task_status: 'CANCELLED', results: [] } })],
      { finalStatus: 'CANCELLED', transcriptionResults: [], error: '任务失败或已取消' },
    ],
    [
      'canceled, as the service spells it',
      [reply(200, { output: { task_status: 'CANCELED' } })],
      { finalStatus: 'CANCELED', transcriptionResults: undefined, error: '任务失败或已取消' },
    ],
    [
      'unknown to the service',
      [reply(200, { output: { task_id: 't', task_status: 'UNKNOWN' } })],
      { finalStatus: 'UNKNOWN', transcriptionResults: undefined, error: '任务失败或已取消' },
    ],
    [
      'the key refused, with no way to renew it',
      [reply(401, 'Invalid API-key provided.')],
      { finalStatus: null, transcriptionResults: null, error: '查询任务失败，状态码: 401, 响应: Invalid API-key provided.' },
    ],
  ])('%s', async (_, replies, expected) => {
    for (const r of replies) http.fetch.mockResolvedValueOnce(r);
    expect(await client.pollTranscriptionTask('k', 't', 5, 4)).toEqual(expected);
    expect(waits).toEqual([]);
  });

  it('a query refused for its key is asked again at once with a fresh key, which stays', async () => {
    http.fetch
      .mockResolvedValueOnce(reply(401, 'expired'))
      .mockResolvedValueOnce(reply(200, { output: { task_status: 'RUNNING' } }))
      .mockResolvedValueOnce(reply(200, { output: { task_status: 'SUCCEEDED', results: [] } }));
    const renewKey = vi.fn(async () => 'fresh');
    const out = await client.pollTranscriptionTask('old', 't', 5, 4, renewKey);
    expect(out.finalStatus).toBe('SUCCEEDED');
    expect(renewKey).toHaveBeenCalledTimes(1);
    expect(http.fetch.mock.calls.map(([, init]) => init.headers[0][1])).toEqual(['Bearer old', 'Bearer fresh', 'Bearer fresh']);
    expect(waits).toEqual([5]);
  });

  it('without a fresh key the refusal is a failure of the moment, asked again at the next attempt', async () => {
    http.fetch.mockResolvedValueOnce(reply(403, 'no')).mockResolvedValueOnce(reply(200, { output: { task_status: 'SUCCEEDED', results: [] } }));
    const renewKey = vi.fn().mockRejectedValueOnce(new Error('vendor down')).mockResolvedValue('fresh');
    const out = await client.pollTranscriptionTask('old', 't', 5, 4, renewKey);
    expect(out.finalStatus).toBe('SUCCEEDED');
    expect(waits).toEqual([5]);
  });

  it('a service that stays unreachable ends the poll with its error, marked as passing', async () => {
    http.fetch.mockRejectedValue(new Error('connection refused'));
    const out = await client.pollTranscriptionTask('k', 't', 5, 3);
    expect(out).toEqual({ finalStatus: null, transcriptionResults: null, error: '查询任务异常: connection refused', passing: true });
    expect(waits).toEqual([5, 5]);
  });
});

describe('fetchTranscriptionResult', () => {
  const doc = (speechMs, extra = {}) => ({
    properties: { original_duration_in_milliseconds: 61499 },
    transcripts: [{ content_duration_in_milliseconds: speechMs, text: 'hello world', sentences: [{ text: 'hello world', words: [] }] }],
    ...extra,
  });
  const serve = (body, status = 200) => http.fetch.mockResolvedValueOnce(new Response(JSON.stringify(body), { status }));

  it('completes the record from the service document and reports its seconds once', async () => {
    letJobsRun();
    const task = { createdAt: 42, status: 'processing', unionid: 'u1' };
    const out = await client.transcribeFiles('good-key', [speechUrl], task, { pollIntervalMs: 10 });
    task.transcription_url = out.transcriptionResults[0].transcription_url;
    await client.fetchTranscriptionResult(task, '前台表');
    expect(task.status).toBe('completed');
    expect(task.duration).toBe(3);
    expect(task.usageSec).toBe(2);
    expect(task.results_text).toBe('sound.');
    expect(task.srt).toBe('1\nsound.');
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledWith(task.taskId, 2, '前台表');
    const row = await taskStore.getTaskByTaskId(task.taskId);
    expect(row.status).toBe('completed');
  });

  it.each([
    [1499, 1],
    [1500, 2],
    [0, 0],
  ])('%i ms of speech bill %i s', async (ms, seconds) => {
    serve(doc(ms));
    const record = { transcription_url: 'https://r/1.json', createdAt: 1 };
    await client.fetchTranscriptionResult(record, '前台表');
    expect(record.usageSec).toBe(seconds);
    expect(record.duration).toBe(61);
    expect(peers.reportTaskUsageOnce).not.toHaveBeenCalled();
  });

  it.each([
    ['no transcripts[0]', () => serve({ properties: {}, transcripts: [] })],
    ['a 404', () => serve({}, 404)],
    ['no properties', () => serve({ transcripts: doc(10).transcripts })],
    ['no sentences', () => serve(doc(10, { transcripts: [{ content_duration_in_milliseconds: 10, text: 'x' }] }))],
    ['a body that is not JSON', () => http.fetch.mockResolvedValueOnce(new Response('<html>'))],
  ])('%s leaves the record as it was', async (_, arrange) => {
    arrange();
    const record = { transcription_url: 'https://r/1.json', status: 'processing', createdAt: 1, taskId: 't' };
    await client.fetchTranscriptionResult(record, '前台表');
    expect(record).toEqual({ transcription_url: 'https://r/1.json', status: 'processing', createdAt: 1, taskId: 't' });
    expect(toasts).toEqual([]);
  });

  it('the records page downloads through the shell too, within the same bound', async () => {
    const pageFetch = vi.spyOn(window, 'fetch');
    serve(doc(2500));
    const record = { transcription_url: 'https://r/2.json', createdAt: 2, taskId: 'task-9' };
    await client.fetchTranscriptionResult(record, '后台库');
    expect(http.fetch).toHaveBeenCalledWith('https://r/2.json', { method: 'GET', timeout: 30000 });
    expect(pageFetch).not.toHaveBeenCalled();
    expect(record.status).toBe('completed');
    expect(peers.reportTaskUsageOnce).toHaveBeenCalledWith('task-9', 3, '后台库');
  });

  it('a stale copy completed after the other page billed the job keeps the bill', async () => {
    const id = await taskStore.addTask({ taskId: 'task-5', status: 'processing', createdAt: 77, isCheckOut: false }).then((r) => r.id);
    await taskStore.updateTask({ id, taskId: 'task-5', status: 'completed', createdAt: 77, isCheckOut: true });
    serve(doc(2000));
    const stale = { id, taskId: 'task-5', status: 'processing', createdAt: 77, isCheckOut: false, transcription_url: 'https://r/3.json' };
    await client.fetchTranscriptionResult(stale, '前台表');
    expect((await taskStore.getTaskByTaskId('task-5')).isCheckOut).toBe(true);
  });

  it('a download refused as no longer valid is made again from a fresh address', async () => {
    serve({ code: 'AccessDenied' }, 403);
    serve(doc(1000));
    const record = { transcription_url: 'https://r/old.json', createdAt: 4, taskId: 'task-7' };
    const freshAddress = vi.fn(async () => 'https://r/new.json');
    await client.fetchTranscriptionResult(record, '前台表', freshAddress);
    expect(http.fetch.mock.calls.map(([url, init]) => [url, init.timeout])).toEqual([
      ['https://r/old.json', 30000],
      ['https://r/new.json', 30000],
    ]);
    expect(record).toMatchObject({ status: 'completed', transcription_url: 'https://r/new.json' });
  });

  it('a record without a result address only warns', async () => {
    await client.fetchTranscriptionResult({ status: 'processing' }, '前台表');
    expect(toasts).toEqual([{ type: 'warning', message: '转录结果链接不存在' }]);
    expect(http.fetch).not.toHaveBeenCalled();
  });
});

// Usage reports against a scripted service and the real task store on an in-memory database:
// toasts, the remaining seconds, and billing a file-list task at most once.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { shownToasts } from '../test/fakeShell.js';

vi.mock('@shell/http', () => import('../test/scriptedHttp.js'));
const { http } = await import('../test/scriptedHttp.js');
// The request's signal is honoured as the shell's fetch honours it: an abort rejects with its reason.
vi.mock('@shell/http', () => ({
  fetch: vi.fn(async (url, init) => {
    http.requests.push(JSON.parse(init.body));
    const aborted = new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(init.signal.reason)));
    const r = await Promise.race([http.reply(JSON.parse(init.body)), aborted]);
    if (r instanceof Error) throw r;
    return new Response(JSON.stringify(r), { status: 200 });
  }),
}));

const { reportRecognitionUsage, reportTaskUsageOnce } = await import('./usageReports.js');
const { userInfo } = await import('./session.js');
const { db, taskStore } = await import('../shared/taskStore.js');

const consumed = (actual, remaining) => ({
  code: 200,
  data: {
    success: true,
    message: '消费成功',
    data: { requested_seconds: actual, actual_consumed_seconds: actual, remaining_seconds: remaining, usage_type: 'list', log_status: '已记录' },
  },
});

beforeEach(async () => {
  http.requests.length = 0;
  http.reply = () => consumed(60, 540);
  await db.tasks.clear();
  taskStore.tasks = [];
  userInfo.seconds = 600;
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

async function fileTask(fields = {}) {
  const row = { unionid: 'u1', taskId: 't-1', fileName: 'a.mp3', usageSec: 60, status: 'completed', createdAt: Date.now(), ...fields };
  row.id = await db.tasks.add({ ...row });
  return row;
}

describe('reportRecognitionUsage', () => {
  test('a success sets the remaining seconds and says what was taken', async () => {
    http.reply = () => consumed(75, 3525);
    await reportRecognitionUsage(75, 'record');
    expect(http.requests[0].data).toEqual({ usage_seconds: 75, usage_type: 'record' });
    expect(userInfo.seconds).toBe(3525);
    expect(shownToasts()).toEqual([{ type: 'success', text: '消费成功，实际扣减1分15秒，剩余时长58分45秒' }]);
  });

  test('a failure says why and leaves the seconds', async () => {
    http.reply = () => ({ code: 500, error: '服务器繁忙' });
    await reportRecognitionUsage(10, 'file');
    expect(userInfo.seconds).toBe(600);
    expect(shownToasts()).toEqual([{ type: 'error', text: '消费失败原因:服务器繁忙' }]);
  });
});

describe('reportTaskUsageOnce', () => {
  test('bills a task once and marks it in the table and the list', async () => {
    const row = await fileTask();
    const entry = { ...row };
    taskStore.tasks = [entry];
    expect(await reportTaskUsageOnce('t-1', 60, '前台表')).toEqual({ success: true, message: '扣款成功' });
    expect(http.requests.map((r) => r.data)).toEqual([{ usage_seconds: 60, usage_type: 'list' }]);
    expect((await db.tasks.get(row.id)).isCheckOut).toBe(true);
    expect(taskStore.tasks[0].isCheckOut).toBe(true);
    expect(entry.isCheckOut).toBe(true);
    expect(userInfo.seconds).toBe(540);
    expect(await reportTaskUsageOnce('t-1', 60, '后台库')).toEqual({ success: true, message: '任务已扣款，跳过' });
    expect(http.requests).toHaveLength(1);
  });

  test('two calls at the same moment report once', async () => {
    await fileTask();
    let release;
    http.reply = () =>
      new Promise((r) => {
        release = () => r(consumed(60, 540));
      });
    const first = reportTaskUsageOnce('t-1', 60, '前台表');
    const second = reportTaskUsageOnce('t-1', 60, '后台库');
    await vi.waitFor(() => expect(release).toBeDefined());
    release();
    expect(await first).toEqual({ success: true, message: '扣款成功' });
    expect(await second).toEqual({ success: true, message: '任务已扣款，跳过' });
    expect(http.requests).toHaveLength(1);
  });

  test('a task marked only in the list, or only in the table, is skipped; a missing one is refused', async () => {
    const row = await fileTask();
    taskStore.tasks = [{ ...row, isCheckOut: true }];
    expect(await reportTaskUsageOnce('t-1', 60, '前台表')).toEqual({ success: true, message: '任务已扣款，跳过' });
    await db.tasks.update(row.id, { isCheckOut: true });
    taskStore.tasks = [];
    expect(await reportTaskUsageOnce('t-1', 60, '后台库')).toEqual({ success: true, message: '任务已扣款，跳过' });
    expect(await reportTaskUsageOnce('nope', 60, '后台库')).toEqual({ success: false, message: '任务不存在' });
    expect(http.requests).toHaveLength(0);
  });

  test('a failed report leaves the task unbilled, so a later call reports it', async () => {
    const row = await fileTask();
    http.reply = () => new Error("Couldn't connect to server");
    expect(await reportTaskUsageOnce('t-1', 60, '前台表')).toEqual({ success: false, message: "Couldn't connect to server" });
    expect((await db.tasks.get(row.id)).isCheckOut).toBeUndefined();
    expect(userInfo.seconds).toBe(600);
    http.reply = () => consumed(60, 540);
    expect(await reportTaskUsageOnce('t-1', 60, '前台表')).toEqual({ success: true, message: '扣款成功' });
  });

  test('a report the service took but did not answer in time is never sent again', async () => {
    const row = await fileTask();
    // The service has the request and goes on with it; its answer comes too late.
    http.reply = () => new Promise(() => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const first = reportTaskUsageOnce('t-1', 60, '前台表');
      // The report reads the task store first, which takes its time on a busy machine.
      await vi.waitFor(() => expect(http.requests).toHaveLength(1), { timeout: 20000 });
      await vi.advanceTimersByTimeAsync(20000);
      expect(await first).toEqual({ success: false, message: '请求超时，请检查网络后重试' });
    } finally {
      vi.useRealTimers();
    }
    expect((await db.tasks.get(row.id)).isCheckOut).toBe(true);
    http.reply = () => consumed(60, 540);
    expect(await reportTaskUsageOnce('t-1', 60, '后台库')).toEqual({ success: true, message: '任务已扣款，跳过' });
    expect(http.requests).toHaveLength(1);
  });

  test('a billed task stays billed when an older copy of it is saved later', async () => {
    const row = await fileTask();
    const stale = { ...row };
    taskStore.tasks = [stale];
    await reportTaskUsageOnce('t-1', 60, '前台表');
    await taskStore.updateTask({ ...row, status: 'completed', results_text: 'text' });
    expect((await db.tasks.get(row.id)).isCheckOut).toBe(true);
    expect(await reportTaskUsageOnce('t-1', 60, '后台库')).toEqual({ success: true, message: '任务已扣款，跳过' });
    expect(http.requests).toHaveLength(1);
  });
});

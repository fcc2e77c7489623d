import { describe, it, expect, beforeEach, afterAll, vi } from 'vitest';
import { ElMessage } from 'element-plus';
import { nextTick, watch } from 'vue';
import { db, taskStore, runMarks } from './taskStore.js';
import { shownToasts } from '../test/fakeShell.js';

const live = (over = {}) => ({ fileName: '🎤 实时录音转写', usageSec: 0, status: 'processing', results_text: '', unionid: 'u1', createdAt: 1000, ...over });
const fileEntry = (over = {}) => ({
  fileName: '🎵 a.mp3',
  fileSize: 10,
  duration: 0,
  usageSec: 0,
  uploadProgress: 0,
  status: 'pending',
  file_url: '',
  unionid: 'u1',
  isCheckOut: false,
  createdAt: 2000,
  ...over,
});
// structuredClone refuses functions: the same failure a reactive proxy handed to the store gives.
const unstorable = (over) => ({ ...over, onDone() {} });

async function settle() {
  await nextTick();
  await new Promise((r) => setTimeout(r, 0));
}

beforeEach(async () => {
  if (!db.isOpen()) await db.open();
  await db.tasks.clear();
  taskStore.tasks = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

// The toasts leave while the page is still there: a leave after the test page has gone fails.
afterAll(async () => {
  ElMessage.closeAll();
  await new Promise((r) => setTimeout(r, 500));
});

describe('database', () => {
  it('opens Vlm_Database at IndexedDB version 10 with the tasks indexes', async () => {
    await db.open();
    expect(db.name).toBe('Vlm_Database');
    expect(db.verno).toBe(1);
    expect(db.backendDB().version).toBe(10);
    const schema = db.tasks.schema;
    expect(schema.primKey.auto).toBe(true);
    expect(schema.indexes.map((i) => i.name).sort()).toEqual(['taskId', 'unionid']);
  });
});

describe('addTask and updateTask', () => {
  it('addTask stores the record and returns the same object with its new id, list untouched', async () => {
    const record = live();
    const result = await taskStore.addTask(record);
    expect(result).toBe(record);
    expect(typeof record.id).toBe('number');
    expect(await db.tasks.get(record.id)).toEqual(record);
    expect(taskStore.tasks).toEqual([]);
  });

  it('updateTask of a live record (never in the list) only writes the row', async () => {
    const record = await taskStore.addTask(live());
    await taskStore.updateTask({ ...record, results_text: '你好', usageSec: 3 });
    expect(taskStore.tasks).toEqual([]);
    expect(await db.tasks.get(record.id)).toMatchObject({ results_text: '你好', usageSec: 3 });
    expect(await db.tasks.count()).toBe(1);
  });

  it('updateTask replaces the file-list entry with the same createdAt by the saved object carrying the id', async () => {
    const other = fileEntry({ createdAt: 1, fileName: 'other' });
    const entry = fileEntry();
    const twin = fileEntry({ fileName: 'twin' }); // same createdAt: only the first is replaced
    taskStore.tasks = [other, entry, twin];
    const saved = await taskStore.addTask({ ...entry });
    expect(taskStore.tasks[1].id).toBeUndefined();

    const copy = { ...saved, status: 'uploading', uploadProgress: 40 };
    await taskStore.updateTask(copy);
    expect(taskStore.tasks.map((t) => t.fileName)).toEqual(['other', '🎵 a.mp3', 'twin']);
    expect(taskStore.tasks[1]).toEqual(copy);
    expect(taskStore.tasks[1].id).toBe(saved.id);
    expect(taskStore.tasks[2].id).toBeUndefined();
    expect(await db.tasks.get(saved.id)).toMatchObject({ status: 'uploading', uploadProgress: 40 });
  });

  it('a failed addTask returns the record without id and toasts; a later updateTask adds a new row', async () => {
    const bad = unstorable(live());
    const result = await taskStore.addTask(bad);
    expect(result).toBe(bad);
    expect(result.id).toBeUndefined();
    await settle();
    expect(shownToasts()).toContainEqual({ type: 'error', text: '任务添加失败，请重试' });

    const plain = { ...live() };
    await taskStore.updateTask(plain);
    expect(await db.tasks.count()).toBe(1);
    expect(typeof plain.id).toBe('number');
  });

  it('a failed updateTask toasts and leaves the list entry already replaced', async () => {
    const entry = fileEntry();
    taskStore.tasks = [entry];
    const bad = unstorable({ ...entry, status: 'error' });
    await taskStore.updateTask(bad);
    expect(taskStore.tasks[0].status).toBe('error');
    expect(await db.tasks.count()).toBe(0);
    await settle();
    expect(shownToasts()).toContainEqual({ type: 'error', text: '任务更新失败，请重试' });
  });
});

describe('reading', () => {
  beforeEach(async () => {
    await db.tasks.bulkAdd([
      live({ unionid: 'u1', createdAt: 1 }),
      fileEntry({ unionid: 'u2', taskId: 't-9', createdAt: 2 }),
      fileEntry({ unionid: 'u1', taskId: 't-9', createdAt: 3 }),
      live({ unionid: 'u1', createdAt: 4, status: 'error' }),
      // A row stored without an owner's key belongs to nobody, a guest included.
      live({ unionid: '', createdAt: 5, status: 'error' }),
    ]);
  });

  it("getAllTasks returns nothing for a guest and a user's own rows in key order", async () => {
    expect(await taskStore.getAllTasks('')).toEqual([]);
    await taskStore.clearErrorTasks('');
    expect(await db.tasks.count()).toBe(5);
    expect((await taskStore.getAllTasks('u1')).map((t) => t.createdAt)).toEqual([1, 3, 4]);
    expect((await taskStore.getAllTasks('u2')).map((t) => t.createdAt)).toEqual([2]);
  });

  it('getTaskByTaskId gives the first matching row, or nothing', async () => {
    expect((await taskStore.getTaskByTaskId('t-9')).createdAt).toBe(2);
    expect(await taskStore.getTaskByTaskId('absent')).toBeUndefined();
    expect(await taskStore.getTaskByTaskId(undefined)).toBeUndefined();
  });

  it('after a restart the list is empty while the table keeps every record', async () => {
    vi.resetModules();
    const fresh = await import('./taskStore.js');
    expect(fresh.taskStore.tasks).toEqual([]);
    expect(await fresh.db.tasks.count()).toBe(5);
    fresh.db.close();
  });

  it('read failures give an empty list and no record, without a toast', async () => {
    db.close({ disableAutoOpen: true });
    expect(await taskStore.getAllTasks('u1')).toEqual([]);
    expect(await taskStore.getTaskByTaskId('t-9')).toBeUndefined();
    await settle();
    expect(shownToasts()).toEqual([]);
  });
});

describe('deleting', () => {
  it('deleteTask removes the row and every list entry with that id', async () => {
    const a = await taskStore.addTask(fileEntry({ createdAt: 1 }));
    const b = await taskStore.addTask(fileEntry({ createdAt: 2 }));
    taskStore.tasks = [{ ...a }, { ...b }, { ...a }];
    await taskStore.deleteTask(a.id);
    expect(await db.tasks.get(a.id)).toBeUndefined();
    expect(taskStore.tasks.map((t) => t.id)).toEqual([b.id]);
  });

  it('a failed deleteTask toasts and leaves the list as it was', async () => {
    taskStore.tasks = [fileEntry({ id: 5 })];
    await taskStore.deleteTask({ not: 'a key' });
    expect(taskStore.tasks).toHaveLength(1);
    await settle();
    expect(shownToasts()).toContainEqual({ type: 'error', text: '任务删除失败，请重试' });
  });

  it("clearTasks deletes the current user's rows and list entries only, with the success toast", async () => {
    await db.tasks.bulkAdd([live({ unionid: 'u1' }), live({ unionid: 'someone-else', taskId: 't-other' }), live({ unionid: 'u1', status: 'completed' })]);
    taskStore.tasks = [fileEntry(), fileEntry({ unionid: 'someone-else' })];
    await taskStore.clearTasks('u1');
    expect((await db.tasks.toArray()).map((t) => [t.unionid, t.taskId])).toEqual([['someone-else', 't-other']]);
    expect(taskStore.tasks.map((t) => t.unionid)).toEqual(['someone-else']);
    await settle();
    expect(shownToasts()).toContainEqual({ type: 'success', text: '所有任务记录已清除' });
  });

  it('clearErrorTasks deletes only the current user failed rows and their list entries', async () => {
    const ids = await db.tasks.bulkAdd(
      [
        live({ unionid: 'u1', status: 'error' }),
        live({ unionid: 'u1', status: 'completed' }),
        live({ unionid: 'u1', status: 'error' }),
        live({ unionid: 'u2', status: 'error' }),
      ],
      { allKeys: true },
    );
    taskStore.tasks = [fileEntry({ id: ids[0] }), fileEntry({ id: ids[1] }), fileEntry()];
    await taskStore.clearErrorTasks('u1');
    expect((await db.tasks.toArray()).map((t) => [t.unionid, t.status])).toEqual([
      ['u1', 'completed'],
      ['u2', 'error'],
    ]);
    expect(taskStore.tasks.map((t) => t.id)).toEqual([ids[1], undefined]);
    await settle();
    expect(shownToasts()).toContainEqual({ type: 'success', text: '成功清除 2 个错误任务' });
  });

  it('clearErrorTasks with no failed rows only shows the info toast', async () => {
    await db.tasks.bulkAdd([live({ unionid: 'u1', status: 'completed' }), live({ unionid: 'u2', status: 'error' })]);
    await taskStore.clearErrorTasks('u1');
    expect(await db.tasks.count()).toBe(2);
    await settle();
    expect(shownToasts()).toEqual([{ type: 'info', text: '没有错误任务需要清除' }]);
  });

  it('clear failures toast and leave the list unchanged', async () => {
    taskStore.tasks = [fileEntry()];
    db.close({ disableAutoOpen: true });
    await taskStore.clearTasks('u1');
    await taskStore.clearErrorTasks('u1');
    expect(taskStore.tasks).toHaveLength(1);
    await settle();
    const texts = shownToasts().map((t) => t.text);
    expect(texts).toContain('任务清除失败，请重试');
    expect(texts).toContain('清除错误任务失败，请重试');
  });
});

describe('several writers of one record', () => {
  const job = (over = {}) => fileEntry({ status: 'processing', uploadProgress: 100, file_url: 'https://x/a.mp3', taskId: 't-1', ...over });

  it('a stale copy saves only what its writer changed, onto the row as stored', async () => {
    // The file task list's job keeps the record that addTask gave it.
    const listJob = await taskStore.addTask(job());
    // The records page reads the same row and completes it.
    const [page] = await taskStore.getAllTasks('u1');
    Object.assign(page, { status: 'completed', results_text: '你好', srt: '1\n00:00:00,000 --> 00:00:01,000\n你好\n', duration: 1, usageSec: 1 });
    await taskStore.updateTask(page);
    const billed = await taskStore.getTaskByTaskId('t-1');
    billed.isCheckOut = true;
    await taskStore.updateTask(billed);

    // The job, still holding "processing", saves the result address it found.
    listJob.transcription_url = 'https://x/result.json';
    await taskStore.updateTask(listJob);
    const row = await db.tasks.get(listJob.id);
    expect(row).toMatchObject({ status: 'completed', results_text: '你好', usageSec: 1, isCheckOut: true, transcription_url: 'https://x/result.json' });
    // The writer's object now holds the row as stored.
    expect(listJob).toMatchObject({ status: 'completed', results_text: '你好', isCheckOut: true });

    // The page's object of an earlier load saves its edited subtitles: the text stays.
    await db.tasks.update(row.id, { results_text: '校对后的文本' });
    page.srt = '1\n00:00:00,000 --> 00:00:01,000\n校对\n';
    await taskStore.updateTask(page);
    expect(await db.tasks.get(row.id)).toMatchObject({ results_text: '校对后的文本', srt: page.srt, status: 'completed' });
  });

  it.each([
    ['turned back to processing', { status: 'processing' }],
    ['failed afterwards', { status: 'error', message: '无返回结果' }],
    ['emptied', { results_text: '', srt: '', isCheckOut: false }],
  ])('a completed record is never %s by a later write', async (_, change) => {
    const stored = await taskStore.addTask(
      job({ status: 'completed', results_text: '文本', srt: '1\n00:00:00,000 --> 00:00:01,000\n文本\n', isCheckOut: true }),
    );
    // Whole copies (no earlier read) and the writer's own object alike.
    await taskStore.updateTask({ ...stored, ...change });
    Object.assign(stored, change);
    await taskStore.updateTask(stored);
    const row = await db.tasks.get(stored.id);
    expect(row).toMatchObject({ status: 'completed', results_text: '文本', isCheckOut: true });
    expect(row.srt).toContain('文本');
    expect(row.message).toBeUndefined();
  });

  it('the file task list follows a job that changed its record in place before saving it', async () => {
    const entry = fileEntry();
    taskStore.tasks = [entry];
    const record = await taskStore.addTask({ ...entry });
    await taskStore.updateTask(record);
    const seen = [];
    const stop = watch(
      () => taskStore.tasks[0].status,
      (v) => seen.push(v),
    );
    record.status = 'error';
    record.message = '无返回结果';
    await taskStore.updateTask(record);
    await nextTick();
    stop();
    expect(seen).toEqual(['error']);
    expect(taskStore.tasks[0]).toMatchObject({ id: record.id, status: 'error', message: '无返回结果' });
  });

  it('two writes of one moment both land', async () => {
    const a = await taskStore.addTask(job());
    const [page] = await taskStore.getAllTasks('u1');
    a.transcription_url = 'https://x/r.json';
    page.duration = 9;
    await Promise.all([taskStore.updateTask(a), taskStore.updateTask(page)]);
    expect(await db.tasks.get(a.id)).toMatchObject({ transcription_url: 'https://x/r.json', duration: 9 });
  });
});

describe('records of runs that never finished', () => {
  it('read as failed with their reason when the lists load, keep their text, and go with the failed ones', async () => {
    const ids = await db.tasks.bulkAdd(
      [
        live({ createdAt: 1, results_text: '说到一半' }),
        live({ createdAt: 2, message: '麦克风启动失败' }),
        live({ createdAt: 3 }), // its run is going on
        fileEntry({ createdAt: 4, status: 'processing' }), // a job of this window, before its task id
        fileEntry({ createdAt: 5, status: 'processing', taskId: 't-5' }), // resumable
        live({ createdAt: 6, unionid: 'u2' }),
      ],
      { allKeys: true },
    );
    runMarks.start({ createdAt: 3 });
    taskStore.tasks = [fileEntry({ createdAt: 4, status: 'processing' })];
    try {
      const rows = await taskStore.getAllTasks('u1');
      expect(rows.map((r) => [r.createdAt, r.status, r.message])).toEqual([
        [1, 'error', '识别未完成'],
        [2, 'error', '麦克风启动失败'],
        [3, 'processing', undefined],
        [4, 'processing', undefined],
        [5, 'processing', undefined],
      ]);
      expect(await db.tasks.get(ids[0])).toMatchObject({ status: 'error', message: '识别未完成', results_text: '说到一半' });
      expect((await db.tasks.get(ids[5])).status).toBe('processing');

      // Once its run has ended, the marked one reads as failed as well.
      runMarks.end({ createdAt: 3 });
      taskStore.tasks = [];
      await taskStore.clearErrorTasks('u1');
      expect((await db.tasks.toArray()).map((r) => r.createdAt)).toEqual([5, 6]);
    } finally {
      runMarks.end({ createdAt: 3 });
    }
  });
});

// Local records of every recognition run. Whose records a list shows is its caller's to say:
// the login session owns the user key and the lists hand it in.
import Dexie from 'dexie';
import { reactive, toRaw } from 'vue';
import { toast } from './toast.js';

/**
 * One row of `tasks`: one recognition run. Fields a record does not use are absent.
 * @typedef {object} TaskRecord
 * @property {number} [id] primary key, set by the database when the row is added
 * @property {string} unionid owner's user key
 * @property {string} [taskId] cloud transcription task id (file-list records)
 * @property {string} fileName the mode's mark and the source
 * @property {number} [fileSize] bytes of the uploaded file (file-list records)
 * @property {number} [duration] whole seconds of the medium (file-list records)
 * @property {number} usageSec billed whole seconds
 * @property {number} [uploadProgress] 0..100 (file-list records)
 * @property {'pending'|'uploading'|'processing'|'completed'|'error'} status
 * @property {string} [file_url] uploaded medium (file-list records)
 * @property {string} [transcription_url] result document (file-list records)
 * @property {string} [results_text] recognised text
 * @property {string} [srt] subtitles as SRT text
 * @property {string} [message] reason of a failure
 * @property {boolean} [isCheckOut] the seconds were already reported (file-list records)
 * @property {number} createdAt creation time in ms; identity of the in-memory entry
 */

export class Vlm_Database extends Dexie {
  constructor() {
    super('Vlm_Database');
    this.version(1).stores({ tasks: '++id,unionid,taskId' });
  }
}

export const db = new Vlm_Database();

export const taskStatusLabels = {
  pending: '等待中',
  uploading: '上传中',
  processing: '识别中',
  completed: '已完成',
  error: '失败',
};

// A guest (no user key, "") owns no rows, not even rows stored with an empty key.
async function userRows(unionid) {
  if (!unionid) return [];
  const rows = await db.tasks.where('unionid').equals(unionid).toArray();
  await settleAbandoned(rows);
  for (const row of rows) remember(row);
  return rows;
}

function removeFromList(ids) {
  const gone = new Set(ids);
  taskStore.tasks = taskStore.tasks.filter((t) => !gone.has(t.id));
}

// Several writers hold copies of one record (the file task list's job, the records page, the
// usage report, a run, proofreading), each read at its own moment. A write therefore carries
// only the fields its writer changed since it read the record, and lands on the row as stored
// at that moment. `bases` holds, per record object handed out or written, the row as that
// object last saw it.
const bases = new WeakMap();

function remember(record) {
  bases.set(toRaw(record), { ...toRaw(record) });
}

function changedFields(record) {
  const plain = { ...toRaw(record) };
  const base = bases.get(toRaw(record));
  if (!base) return plain;
  const changes = {};
  for (const [key, value] of Object.entries(plain)) if (base[key] !== value) changes[key] = value;
  return changes;
}

const KEPT_BY_COMPLETION = ['results_text', 'srt'];

// The row after a write: the stored row with the changes on it, except that a completed record
// stays completed with its text and subtitles, and a billed one stays billed, whichever older
// copy a writer saves.
export function mergeRow(stored, changes) {
  const row = { ...stored, ...changes };
  if (!stored) return row;
  if (stored.status === 'completed') {
    if (row.status !== 'completed') {
      row.status = 'completed';
      if ('message' in stored) row.message = stored.message;
      else delete row.message;
    }
    for (const field of KEPT_BY_COMPLETION) if (stored[field] && !row[field]) row[field] = stored[field];
  }
  if (stored.isCheckOut === true) row.isCheckOut = true;
  return row;
}

async function storedRow(record) {
  if (record.id !== undefined) return db.tasks.get(record.id);
  // A record whose add failed has no id yet; a row of the same task may be billed already.
  const billed = record.taskId ? await db.tasks.where('taskId').equals(record.taskId).first() : undefined;
  return billed?.isCheckOut === true ? { isCheckOut: true } : undefined;
}

async function writeChanges(record) {
  const full = { ...toRaw(record) };
  const changes = changedFields(record);
  return db.transaction('rw', db.tasks, async () => {
    const stored = await storedRow(full);
    // A row deleted meanwhile (or never added) is written whole.
    const row = stored?.id !== undefined ? mergeRow(stored, changes) : mergeRow(stored, full);
    row.id = await db.tasks.put(row);
    return row;
  });
}

// Runs of this window that are going on right now, by their records' createdAt: a live or
// single-file run marks its record while it runs; the file task list's jobs are its entries.
const runningRecords = new Set();
export const runMarks = {
  start: (record) => runningRecords.add(record.createdAt),
  end: (record) => runningRecords.delete(record.createdAt),
};

const isRunHere = (row) => runningRecords.has(row.createdAt) || taskStore.tasks.some((t) => t.createdAt === row.createdAt);

const UNFINISHED_RUN = '识别未完成';

// A record left "processing" without a task id by a run that is no longer going on (stopped
// before its task started, a stop that timed out, the program closed during the run) can never
// finish: it reads as failed, with its own failure text or "识别未完成", and keeps its text.
async function settleAbandoned(rows) {
  for (const row of rows) {
    if (row.status !== 'processing' || row.taskId || isRunHere(row)) continue;
    const message = row.message || UNFINISHED_RUN;
    const settled = await db.transaction('rw', db.tasks, async () => {
      const now = await db.tasks.get(row.id);
      if (!now || now.status !== 'processing' || now.taskId) return now;
      const next = { ...now, status: 'error', message };
      await db.tasks.put(next);
      return next;
    });
    if (settled) Object.assign(row, settled);
  }
}

export const taskStore = reactive({
  // File-task-list entries of this run only; nothing loads it from the database.
  tasks: [],

  async addTask(record) {
    try {
      const id = await db.tasks.add({ ...toRaw(record) });
      record.id = id;
      remember(record);
      console.log('✅ [taskStore] task added', id);
    } catch (e) {
      console.error('❌ [taskStore] addTask failed', e);
      toast('error', '任务添加失败，请重试');
    }
    return record;
  },

  // The file task list's entry exists before its row does and never receives the id, so
  // the entry is found by its creation time and replaced by the saved object. The saved object
  // then holds the row as stored, the other writers' fields included. Resolves false when the
  // row could not be written, so that a run can tell its user the record is lost.
  async updateTask(record) {
    try {
      const index = taskStore.tasks.findIndex((t) => t.createdAt === record.createdAt);
      if (index !== -1) taskStore.tasks.splice(index, 1, record);
      const row = await writeChanges(record);
      Object.assign(record, row);
      remember(record);
      // The entry becomes a new object, so that the list shows the change even when the writer
      // had already changed the entry itself in place.
      const listed = taskStore.tasks.findIndex((t) => toRaw(t) === toRaw(record));
      if (listed !== -1) taskStore.tasks.splice(listed, 1, { ...row });
      console.log('✅ [taskStore] task updated', row.id);
      return true;
    } catch (e) {
      console.error('❌ [taskStore] updateTask failed', e);
      toast('error', '任务更新失败，请重试');
      return false;
    }
  },

  async deleteTask(id) {
    try {
      await db.tasks.delete(id);
      removeFromList([id]);
      console.log('✅ [taskStore] task deleted', id);
    } catch (e) {
      console.error('❌ [taskStore] deleteTask failed', e);
      toast('error', '任务删除失败，请重试');
    }
  },

  async getTaskByTaskId(taskId) {
    try {
      const row = await db.tasks.where('taskId').equals(taskId).first();
      if (row) remember(row);
      return row;
    } catch (e) {
      console.error('❌ [taskStore] getTaskByTaskId failed', e);
      return undefined;
    }
  },

  // The rows of the user with this key; none for a guest.
  async getAllTasks(unionid) {
    try {
      return await userRows(unionid);
    } catch (e) {
      console.error('❌ [taskStore] getAllTasks failed', e);
      return [];
    }
  },

  // The rows of the user with this key go, and the user's entries of the file task list; other
  // users of this machine keep theirs, unfinished jobs included.
  async clearTasks(unionid) {
    try {
      if (unionid) await db.tasks.where('unionid').equals(unionid).delete();
      taskStore.tasks = taskStore.tasks.filter((t) => t.unionid !== unionid);
      console.log('✅ [taskStore] all tasks of the user cleared');
      toast('success', '所有任务记录已清除');
    } catch (e) {
      console.error('❌ [taskStore] clearTasks failed', e);
      toast('error', '任务清除失败，请重试');
    }
  },

  async clearErrorTasks(unionid) {
    try {
      const failed = (await userRows(unionid)).filter((t) => t.status === 'error');
      if (failed.length === 0) {
        toast('info', '没有错误任务需要清除');
        return;
      }
      const ids = failed.map((t) => t.id);
      await db.tasks.bulkDelete(ids);
      removeFromList(ids);
      console.log('✅ [taskStore] error tasks cleared', ids.length);
      toast('success', `成功清除 ${ids.length} 个错误任务`);
    } catch (e) {
      console.error('❌ [taskStore] clearErrorTasks failed', e);
      toast('error', '清除错误任务失败，请重试');
    }
  },
});

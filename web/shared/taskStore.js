// Local records of every recognition run, and the two pieces of state that decide whose
// records are shown and whether the file task list replaces the editor.
import Dexie from 'dexie';
import { reactive, ref, toRaw } from 'vue';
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

// The logged-in user's key; "" until a login, so the lists show nothing before one.
export const globalUnionid = ref('');

// While true the root view shows the file task list instead of the editor row.
export const showFileTaskList = ref(false);

export const taskStatusLabels = {
  pending: '等待中',
  uploading: '上传中',
  processing: '识别中',
  completed: '已完成',
  error: '失败',
};

// A guest (no user key yet) owns no rows, not even rows stored with an empty key.
async function currentUserRows() {
  const unionid = globalUnionid.value;
  if (!unionid) return [];
  return db.tasks.where('unionid').equals(unionid).toArray();
}

function removeFromList(ids) {
  const gone = new Set(ids);
  taskStore.tasks = taskStore.tasks.filter((t) => !gone.has(t.id));
}

async function billedRow(record) {
  const stored = record.id !== undefined ? await db.tasks.get(record.id) : record.taskId ? await db.tasks.where('taskId').equals(record.taskId).first() : undefined;
  return stored?.isCheckOut === true;
}

export const taskStore = reactive({
  // File-task-list entries of this run only; nothing loads it from the database.
  tasks: [],

  async addTask(record) {
    try {
      const id = await db.tasks.add(toRaw(record));
      record.id = id;
      console.log('✅ [taskStore] task added', id);
    } catch (e) {
      console.error('❌ [taskStore] addTask failed', e);
      toast('error', '任务添加失败，请重试');
    }
    return record;
  },

  // The file task list's entry exists before its row does and never receives the id, so
  // the entry is found by its creation time and replaced by the saved object.
  async updateTask(record) {
    try {
      // A task once billed stays billed, whichever older copy of it a caller saves.
      if (record.isCheckOut !== true && (await billedRow(record))) record.isCheckOut = true;
      const index = taskStore.tasks.findIndex((t) => t.createdAt === record.createdAt);
      if (index !== -1) taskStore.tasks.splice(index, 1, record);
      const id = await db.tasks.put(toRaw(record));
      if (record.id === undefined) record.id = id;
      console.log('✅ [taskStore] task updated', id);
    } catch (e) {
      console.error('❌ [taskStore] updateTask failed', e);
      toast('error', '任务更新失败，请重试');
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
      return await db.tasks.where('taskId').equals(taskId).first();
    } catch (e) {
      console.error('❌ [taskStore] getTaskByTaskId failed', e);
      return undefined;
    }
  },

  async getAllTasks() {
    try {
      return await currentUserRows();
    } catch (e) {
      console.error('❌ [taskStore] getAllTasks failed', e);
      return [];
    }
  },

  // Every user's rows on this machine go, not only the current user's.
  async clearTasks() {
    try {
      await db.tasks.clear();
      taskStore.tasks = [];
      console.log('✅ [taskStore] all tasks cleared');
      toast('success', '所有任务记录已清除');
    } catch (e) {
      console.error('❌ [taskStore] clearTasks failed', e);
      toast('error', '任务清除失败，请重试');
    }
  },

  async clearErrorTasks() {
    try {
      const failed = (await currentUserRows()).filter((t) => t.status === 'error');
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

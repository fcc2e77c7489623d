// The records page's share of the file transcription: every file-list job of the user that is
// still "processing" with a task id is asked about again and completed when it has ended. The
// page lists its records at once; the resume runs after, changing the listed rows in place.
import { reactive } from 'vue';
import { taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { getApiKey, globalUnionid } from './peers.js';
import {
  ENDED_MESSAGES,
  fetchTranscriptionResult,
  freshRecognitionKey,
  freshResultAddress,
  isEndedWithoutResult,
  failedResultMessage,
  queryWithFreshKey,
} from './transcriptionClient.js';

const isUnfinished = (r) => r.status === 'processing' && Boolean(r.taskId);

// `holder.key` is the key of the resume, replaced by a fresh one when the service refuses it.
async function resumeOne(record, holder) {
  const q = await queryWithFreshKey(holder, record.taskId, freshRecognitionKey);
  if (q.error) {
    // A failure of the moment leaves the job to the next load; the service's own word ends it.
    if (q.passing) {
      console.warn(`查询任务 ${record.taskId} 暂时失败，下次加载时重试:`, q.error);
      return;
    }
    // A failed record says why: its earlier reason, or the query's.
    record.status = 'error';
    record.message ||= q.error;
    await taskStore.updateTask(record);
    return;
  }
  if (q.taskStatus === null || q.taskStatus === undefined) {
    record.status = 'error';
    record.message ||= '未获取到任务状态';
    await taskStore.updateTask(record);
    return;
  }
  const results = Array.isArray(q.results) ? q.results : [];
  if (q.taskStatus === 'SUCCEEDED') {
    if (results.length === 0) return;
    if (results[0]?.subtask_status === 'SUCCEEDED') {
      record.transcription_url = results[0].transcription_url;
      await fetchTranscriptionResult(record, '后台库', freshResultAddress(record.taskId, freshRecognitionKey));
    } else {
      record.status = 'error';
      record.message = failedResultMessage(results);
      await taskStore.updateTask(record);
    }
    return;
  }
  // A job cancelled at the service, or no longer kept there, ends with or without results.
  if (ENDED_MESSAGES[q.taskStatus]) {
    record.status = 'error';
    record.message = ENDED_MESSAGES[q.taskStatus];
    await taskStore.updateTask({ ...record });
    return;
  }
  if (isEndedWithoutResult(q.taskStatus)) {
    if (results.length === 0) return;
    record.status = 'error';
    record.message = failedResultMessage(results);
    await taskStore.updateTask(record);
  }
  // Any other status: still running, asked again at the next load.
}

// Resumes the unfinished records among `records`, one after another, changing them in place.
export async function resumeUnfinished(records) {
  const unfinished = records.filter(isUnfinished);
  if (unfinished.length === 0) return;
  toast('primary', `发现 ${unfinished.length} 个未完成任务，正在查询识别结果...`);
  let key;
  try {
    const got = await getApiKey({ api_target: 'aliyun', api_type: 'realtime' });
    if (!got?.api_key) {
      toast('error', '获取 API Key 失败，联系客服');
      return;
    }
    key = got.api_key;
  } catch (e) {
    console.error('获取 API Key 失败:', e?.message ?? e);
    return;
  }
  const holder = { key };
  for (const record of unfinished) {
    try {
      await resumeOne(record, holder);
    } catch (e) {
      console.error(`处理任务 ${record.taskId} 时出错:`, e);
    }
  }
}

// The page's list: the user's records with a creation time, newest first, and all of them
// (`records`, reactive, the listed rows among them) for the resume that follows.
export async function loadRecords() {
  const records = reactive(await taskStore.getAllTasks(globalUnionid.value));
  const list = records.filter((r) => r.createdAt !== undefined && r.createdAt !== null).sort((a, b) => b.createdAt - a.createdAt);
  return { list, records };
}

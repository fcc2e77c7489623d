// The records page's share of the file transcription: every file-list job of the user that is
// still "processing" with a task id is asked about again and completed when it has ended.
import { taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { getApiKey } from './peers.js';
import { fetchTranscriptionResult, noWordsMessage, queryTranscriptionTask } from './transcriptionClient.js';

export const isUnfinished = (r) => r.status === 'processing' && Boolean(r.taskId);

async function resumeOne(record, apiKey) {
  const q = await queryTranscriptionTask(apiKey, record.taskId);
  if (q.error) {
    // A failure of the moment leaves the job to the next load; the service's own word ends it.
    if (q.passing) {
      console.warn(`查询任务 ${record.taskId} 暂时失败，下次加载时重试:`, q.error);
      return;
    }
    record.status = 'error';
    await taskStore.updateTask(record);
    return;
  }
  if (q.taskStatus === null || q.taskStatus === undefined) {
    record.status = 'error';
    await taskStore.updateTask(record);
    return;
  }
  const results = Array.isArray(q.results) ? q.results : [];
  if (q.taskStatus === 'SUCCEEDED') {
    if (results.length === 0) return;
    if (results[0]?.subtask_status === 'SUCCEEDED') {
      record.transcription_url = results[0].transcription_url;
      await fetchTranscriptionResult(record, '后台库');
    } else {
      record.status = 'error';
      await taskStore.updateTask(record);
    }
    return;
  }
  if (q.taskStatus === 'FAILED' || q.taskStatus === 'CANCELLED') {
    if (results.length === 0) return;
    record.status = 'error';
    record.message = noWordsMessage(results);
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
  for (const record of unfinished) {
    try {
      await resumeOne(record, key);
    } catch (e) {
      console.error(`处理任务 ${record.taskId} 时出错:`, e);
    }
  }
}

// The page's list: the user's records with a creation time, newest first, unfinished ones
// resumed first.
export async function loadRecords() {
  const records = await taskStore.getAllTasks();
  await resumeUnfinished(records);
  return records.filter((r) => r.createdAt !== undefined && r.createdAt !== null).sort((a, b) => b.createdAt - a.createdAt);
}

// One job of the file task list: the new list entry, its upload, the stored record, the
// asynchronous transcription and the result. Each file added runs one job by itself; jobs meet
// only in the task store.
import { reactive } from 'vue';
import { taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { getApiKey, globalUnionid } from './peers.js';
import { uploadFileToQiniu } from './upload.js';
import {
  ENDED_MESSAGES,
  fetchTranscriptionResult,
  freshRecognitionKey,
  freshResultAddress,
  failedResultMessage,
  transcribeFiles,
} from './transcriptionClient.js';
import { listFileName } from './formats.js';
import { sleep } from './timing.js';

// A job outlives the key it started with: a query refused for it gets a fresh one.
const POLL_OPTIONS = { pollIntervalMs: 30000, maxAttempts: 60, renewKey: freshRecognitionKey };

const STILL_RUNNING = '识别用时较长，完成后可在“转写记录”中查看结果';

function newEntry(file, now = Date.now()) {
  return reactive({
    fileName: listFileName(file),
    fileSize: file.size,
    duration: 0,
    usageSec: 0,
    uploadProgress: 0,
    status: 'pending',
    file_url: '',
    unionid: globalUnionid.value,
    isCheckOut: false,
    createdAt: now,
  });
}

async function save(record) {
  await taskStore.updateTask(record);
}

// After the upload: store the record, fetch a key, transcribe and take the result.
async function transcribeUploaded(entry) {
  const record = await taskStore.addTask({ ...entry });
  if (record.id === undefined) {
    console.log('任务缺少 id，等待数据库同步...');
    await sleep(100);
  }
  let key;
  try {
    const got = await getApiKey({ api_target: 'aliyun', api_type: 'realtime' });
    if (got.error || !got.api_key) {
      const text = got.error || '无效的API响应格式';
      Object.assign(record, { status: 'error', message: text });
      await save(record);
      toast('error', text, { duration: 5000, offset: 150 });
      return record;
    }
    key = got.api_key;
  } catch (e) {
    Object.assign(record, { status: 'error', message: e?.message ?? String(e) });
    await save(record);
    toast('error', e?.message || '系统异常，请稍后重试');
    return record;
  }

  const outcome = await transcribeFiles(key, [record.file_url], record, POLL_OPTIONS, async (taskId) => {
    record.taskId = taskId;
    await save(record);
  });

  if (outcome.error) {
    // A job whose last query only failed for the moment, or that outlasted the list's waiting,
    // keeps "processing" with its task id: the service keeps it for a day, and the records page
    // asks again each time it loads until the service gives its end.
    if ((outcome.passing || outcome.finalStatus === 'TIMEOUT') && record.taskId) {
      console.warn('🚨 任务尚未结束，留待转写记录页继续查询:', outcome.error);
      if (outcome.finalStatus === 'TIMEOUT') toast('info', STILL_RUNNING, { duration: 6000 });
      return record;
    }
    const results = outcome.transcriptionResults;
    if (ENDED_MESSAGES[outcome.finalStatus]) record.message = ENDED_MESSAGES[outcome.finalStatus];
    // A submit the service refused (throttled, for instance) says why in the service's words.
    else if (outcome.reason) record.message = `提交任务失败：${outcome.reason}`;
    else record.message = Array.isArray(results) && results.length > 0 ? failedResultMessage(results) : '无返回结果';
    record.status = 'error';
    await save(record);
    return record;
  }
  if (outcome.finalStatus === 'SUCCEEDED' && Array.isArray(outcome.transcriptionResults) && outcome.transcriptionResults.length > 0) {
    for (const result of outcome.transcriptionResults) {
      if (!result?.transcription_url) {
        toast('warning', '转录结果链接不存在');
        continue;
      }
      record.transcription_url = result.transcription_url;
      await save(record);
      await fetchTranscriptionResult(record, '前台表', freshResultAddress(record.taskId, freshRecognitionKey));
    }
    return record;
  }
  console.log('🚨 识别未成功，最终状态:', outcome.finalStatus);
  return record;
}

// Starts the job of one file: resolves once the upload has started or failed to start, with
// the list entry and a promise of the job's end.
export async function startFileJob(file) {
  const entry = newEntry(file);
  taskStore.tasks.unshift(entry);
  let finished;
  const done = new Promise((resolve) => {
    finished = resolve;
  });
  await uploadFileToQiniu(
    file,
    entry,
    () => {
      transcribeUploaded(entry).then(finished, (e) => {
        console.error('❌ 文件任务出错:', e);
        finished(null);
      });
    },
    (error) => {
      entry.message = error?.message ?? String(error);
      finished(null);
    },
  );
  return { entry, done };
}

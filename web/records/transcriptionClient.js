// Client of the asynchronous file transcription service: submit a job for uploaded media,
// query it until it ends, download a file's result document and complete its task record.
// Submit and query go through the shell's HTTP plugin; they carry the recognition key the
// caller fetched just before. A key lives only minutes at the vendor while a job may run half an
// hour: a query refused for its key (401/403) asks the caller's `renewKey` for a fresh one and
// asks again. Every request, the download of a result included, goes through the shell and is
// bounded in time; one that runs out counts as a failure of the moment. The key is never logged.
import { fetch as shellFetch } from '@shell/http';
import { taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { services } from '../shared/installSettings.js';
import { buildSrtFromTranscription, getApiKey, reportTaskUsageOnce } from './peers.js';
import { attemptsWithin, boundScaled, sleep } from './timing.js';

const NO_WORDS_CODE = 'ASR_RESPONSE_HAVE_NO_WORDS';
const NO_WORDS_MESSAGE = '未检测到有效语音人声';
const ALREADY_BILLED = '后台库已经识别并扣款，本次识别取消';
const FIRST_WAIT_MS = 30000;
const REQUEST_TIMEOUT_MS = 30000;
// A test may shorten the bounds (see timing.js); a request keeps a few seconds even then.
const SHORTEST_TIMEOUT_MS = 3000;

// Final statuses besides "SUCCEEDED": the service's spellings and the older "CANCELLED".
const ENDED_WITHOUT_RESULT = new Set(['FAILED', 'CANCELED', 'CANCELLED', 'UNKNOWN']);
// What a record says when its job ended so: cancelled at the service, or no longer kept there.
export const ENDED_MESSAGES = { CANCELED: '任务已取消', CANCELLED: '任务已取消', UNKNOWN: '任务已过期' };

function requestTimeoutMs() {
  return Math.max(SHORTEST_TIMEOUT_MS, boundScaled(REQUEST_TIMEOUT_MS));
}

export const isEndedWithoutResult = (status) => ENDED_WITHOUT_RESULT.has(status);

// A refusal of the key itself: a fresh key may be let in.
const keyRefused = (status) => status === 401 || status === 403;

// A fresh recognition key from the vendor, for a job that outlived its own; throws when there is
// none.
export async function freshRecognitionKey() {
  const got = await getApiKey({ api_target: 'aliyun', api_type: 'realtime' });
  if (!got?.api_key) throw new Error(got?.error || got?.message || '获取 API Key 失败');
  return got.api_key;
}

// The key from `renewKey`, or null when it could not give one (logged).
async function renewed(renewKey) {
  try {
    return await renewKey();
  } catch (e) {
    console.warn('⚠️ 获取新的 API Key 失败:', errorText(e));
    return null;
  }
}

// services.transcription is the service's base address up to and including "/api/v1".
function serviceUrl(path) {
  return `${String(services.transcription ?? '').replace(/\/+$/, '')}${path}`;
}

function errorText(e) {
  return e instanceof Error ? e.message : String(e);
}

// The service's own words in a refusal ({code, message}), or undefined when it gave none.
function serviceMessage(body) {
  try {
    const message = JSON.parse(body)?.message;
    return typeof message === 'string' && message.trim() ? message.trim() : undefined;
  } catch (_) {
    return undefined;
  }
}

// Failures worth asking again: no answer at all, or the service busy or broken for a moment.
function passing(status) {
  return status === 429 || status >= 500;
}

export async function submitTranscriptionTask(apiKey, fileUrls, vocabularyId, channelId = [0], specialWordFilter, diarizationEnabled = false, speakerCount) {
  try {
    const parameters = {};
    const given = {
      vocabulary_id: vocabularyId,
      channel_id: channelId,
      special_word_filter: specialWordFilter,
      diarization_enabled: diarizationEnabled,
      speaker_count: speakerCount,
    };
    for (const [k, v] of Object.entries(given)) if (v !== undefined && v !== null) parameters[k] = v;
    const response = await shellFetch(serviceUrl('/services/audio/asr/transcription'), {
      method: 'POST',
      headers: [
        ['Authorization', `Bearer ${apiKey}`],
        ['Content-Type', 'application/json'],
        ['X-DashScope-Async', 'enable'],
      ],
      body: JSON.stringify({ model: 'fun-asr', input: { file_urls: fileUrls }, parameters }),
      timeout: requestTimeoutMs(),
    });
    if (!response.ok) {
      const body = await response.text();
      console.error('提交任务失败，状态码:', response.status, body);
      return { taskId: null, error: `提交任务失败，状态码: ${response.status}, 响应: ${body}`, reason: serviceMessage(body) };
    }
    const data = await response.json();
    const taskId = data?.output?.task_id;
    if (taskId === undefined || taskId === null) return { taskId: null, error: '提交任务成功，但未返回 task_id' };
    console.log('✅ 提交任务成功，任务ID:', taskId);
    return { taskId, error: null };
  } catch (e) {
    return { taskId: null, error: `提交任务异常: ${errorText(e)}` };
  }
}

// Besides the documented fields, `passing` tells whether a failed query may succeed if asked
// again (no answer in time, or a 429/5xx status) rather than being the service's final word, and
// `keyRefused` that the service refused the key (401/403).
export async function queryTranscriptionTask(apiKey, taskId) {
  try {
    const response = await shellFetch(serviceUrl(`/tasks/${encodeURIComponent(taskId)}`), {
      method: 'POST',
      headers: [
        ['Authorization', `Bearer ${apiKey}`],
        ['Content-Type', 'application/json'],
      ],
      timeout: requestTimeoutMs(),
    });
    if (!response.ok) {
      const body = await response.text();
      return {
        taskStatus: null,
        results: undefined,
        error: `查询任务失败，状态码: ${response.status}, 响应: ${body}`,
        passing: passing(response.status),
        keyRefused: keyRefused(response.status),
      };
    }
    const data = await response.json();
    if (!data?.output || !('task_status' in data.output)) {
      return { taskStatus: null, results: undefined, error: '查询任务成功，但未返回 task_status', passing: false };
    }
    return { taskStatus: data.output.task_status, results: data.output.results, error: null };
  } catch (e) {
    return { taskStatus: null, results: undefined, error: `查询任务异常: ${errorText(e)}`, passing: true };
  }
}

// A query with `holder.key`; refused for the key, it is asked once more with a fresh key from
// `renewKey`, which then stays in `holder`. Without a fresh key the refusal counts as a failure
// of the moment: the job is not the key's to end.
export async function queryWithFreshKey(holder, taskId, renewKey) {
  const q = await queryTranscriptionTask(holder.key, taskId);
  if (!q.keyRefused || !renewKey) return q;
  const key = await renewed(renewKey);
  if (!key) return { ...q, passing: true };
  holder.key = key;
  return queryTranscriptionTask(key, taskId);
}

// Queries until the job ends. A query that failed only for the moment is asked again at the
// next attempt, so a network blip does not end a job the service is still running; the run
// then ends with `passing` set when its last query failed that way. `renewKey`, when given,
// gives a fresh key for a query refused for its key. "TIMEOUT" ends only the waiting: the job
// may still end at the service, which keeps it for a day.
export async function pollTranscriptionTask(apiKey, taskId, pollIntervalMs = 3000, maxAttempts = 60, renewKey = undefined) {
  const holder = { key: apiKey };
  const attempts = attemptsWithin(maxAttempts, pollIntervalMs);
  for (let n = 1; n <= attempts; n++) {
    const q = await queryWithFreshKey(holder, taskId, renewKey);
    if (q.error) {
      if (!q.passing) return { finalStatus: null, transcriptionResults: null, error: q.error };
      console.warn(`⚠️ 第 ${n} 次轮询失败，稍后重试:`, q.error);
      if (n === attempts) return { finalStatus: null, transcriptionResults: null, error: q.error, passing: true };
      await sleep(pollIntervalMs);
      continue;
    }
    if (q.taskStatus === null || q.taskStatus === undefined) return { finalStatus: null, transcriptionResults: null, error: '未获取到 task_status' };
    console.log(`🔄 第 ${n} 次轮询，任务状态: ${q.taskStatus}`);
    if (q.taskStatus === 'SUCCEEDED') return { finalStatus: 'SUCCEEDED', transcriptionResults: q.results, error: null };
    if (isEndedWithoutResult(q.taskStatus)) {
      console.log(`❌ 任务最终状态为: ${q.taskStatus}`);
      return { finalStatus: q.taskStatus, transcriptionResults: q.results, error: '任务失败或已取消' };
    }
    await sleep(pollIntervalMs);
  }
  return { finalStatus: 'TIMEOUT', transcriptionResults: null, error: `轮询超时，超过最大尝试次数 ${attempts} 次，任务可能仍在处理中` };
}

export async function transcribeFiles(apiKey, fileUrls, task, options = {}, onTaskIdReceived) {
  const {
    vocabularyId,
    channelId = [0],
    specialWordFilter,
    diarizationEnabled = false,
    speakerCount,
    pollIntervalMs = 3000,
    maxAttempts = 60,
    renewKey,
  } = options ?? {};
  const submitted = await submitTranscriptionTask(apiKey, fileUrls, vocabularyId, channelId, specialWordFilter, diarizationEnabled, speakerCount);
  if (submitted.error) return { finalStatus: null, transcriptionResults: null, error: submitted.error, reason: submitted.reason };
  const { taskId } = submitted;
  task.taskId = taskId;
  if (onTaskIdReceived) {
    try {
      await onTaskIdReceived(taskId);
    } catch (e) {
      console.error('执行 onTaskIdReceived 回调时出错:', e);
    }
  }
  console.log('⏳ 等待 30 秒后开始轮询任务状态...');
  await sleep(FIRST_WAIT_MS);
  const entry = taskStore.tasks.find((t) => t.taskId === taskId);
  if (entry && entry.isCheckOut === true) {
    console.log('[轮询前] 内存列表状态已扣款，跳过');
    return { finalStatus: ALREADY_BILLED, transcriptionResults: null, error: null };
  }
  console.log('🚀 开始轮询任务状态，任务ID:', taskId);
  return pollTranscriptionTask(apiKey, taskId, pollIntervalMs, maxAttempts, renewKey);
}

// Why the service could not transcribe a file, in the program's words, by the failure code of
// its result.
const FAILURE_WORDS = {
  [NO_WORDS_CODE]: NO_WORDS_MESSAGE,
  DECODE_ERROR: '文件无法解码：格式不支持或文件已损坏',
  FILE_DOWNLOAD_FAILED: '识别服务无法下载该文件',
};

// The record's message for a job that ended with results: the first failed file's reason.
export function failedResultMessage(results) {
  const failed = results?.find((r) => r && r.subtask_status !== 'SUCCEEDED') ?? results?.[0];
  if (!failed) return '无返回结果';
  return FAILURE_WORDS[failed.code] ?? (failed.code ? `识别失败（${failed.code}）` : '识别失败');
}

// Both pages download through the shell within the requests' bound: the result host owes the
// page's origin no cross-origin headers. Only the failure's wording differs.
const download = (url) => shellFetch(url, { method: 'GET', timeout: requestTimeoutMs() });
const downloadFailures = {
  前台表: () => '识别结果下载失败',
  后台库: (status) => `下载失败，HTTP 状态码: ${status}`,
};

async function alreadyBilled(taskId) {
  if (taskStore.tasks.some((t) => t.taskId === taskId && t.isCheckOut === true)) return true;
  return (await taskStore.getTaskByTaskId(taskId))?.isCheckOut === true;
}

// `freshAddress`, when given, gives the result's address anew (a fresh key, a fresh query) for a
// download refused as no longer valid (401/403); the download is then tried once more.
export async function fetchTranscriptionResult(record, tag, freshAddress = undefined) {
  if (!record.transcription_url) {
    toast('warning', '转录结果链接不存在');
    return;
  }
  const failure = downloadFailures[tag] ?? downloadFailures['前台表'];
  try {
    let response = await download(record.transcription_url);
    if (keyRefused(response.status) && freshAddress) {
      const address = await freshAddress();
      if (address) {
        record.transcription_url = address;
        response = await download(address);
      }
    }
    if (!response.ok) throw new Error(failure(response.status));
    const doc = await response.json();
    const transcript = doc?.transcripts?.[0];
    if (!transcript) {
      console.warn('⚠️  未找到 transcripts[0]，JSON 结构可能不符合预期');
      return;
    }
    // Every value first, so that a document that cannot be read leaves the record as it was.
    const duration = Math.round(doc.properties.original_duration_in_milliseconds / 1000);
    const usageSec = Math.floor(transcript.content_duration_in_milliseconds / 1000 + 0.5);
    if (!Number.isFinite(duration) || !Number.isFinite(usageSec)) throw new Error('结果文件缺少时长');
    if (!Array.isArray(transcript.sentences)) throw new Error('结果文件缺少 sentences');
    const srt = buildSrtFromTranscription(doc, 'full-smart');
    Object.assign(record, { duration, usageSec, results_text: transcript.text, srt, status: 'completed' });
    // Both pages may complete the same job. A copy read before the other page billed it must not
    // unmark the bill when it is saved, or the job would be billed again.
    if (record.taskId && !record.isCheckOut && (await alreadyBilled(record.taskId))) record.isCheckOut = true;
    await taskStore.updateTask(record);
    if (record.taskId) reportTaskUsageOnce(record.taskId, usageSec, tag);
  } catch (e) {
    console.error('❌ 下载或解析结果时出错:', e);
  }
}

// The first result address the service gives the task now, asked with a fresh key; null when
// it gives none.
export function freshResultAddress(taskId, renewKey) {
  return async () => {
    const key = await renewed(renewKey);
    if (!key) return null;
    const q = await queryTranscriptionTask(key, taskId);
    return q.taskStatus === 'SUCCEEDED' ? (q.results?.[0]?.transcription_url ?? null) : null;
  };
}

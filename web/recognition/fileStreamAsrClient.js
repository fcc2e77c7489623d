// Recognition of a local audio or video file through the real-time service: the file is
// decoded in the page to 16 kHz mono PCM a stretch at a time, each stretch appended to a
// temporary file of the shell's temporary folder as it is ready, and the file is streamed in
// 12,800-byte frames every 100 ms (about four times real time) from the first stretch on, while
// the later ones decode. One run at a time; results and texts go to the callbacks given at creation.
import WebSocket from '@shell/websocket';
import { BaseDirectory, open, remove, writeFile } from '@shell/fs';
import { pcmStretches } from './audioStretches.js';
import {
  FINISH_TIMEOUT_MS,
  START_TIMEOUT_MS,
  finishTaskMessage,
  floatTo16BitPCM,
  newTaskId,
  pcmBytes,
  recognitionEndpoint,
  sampleTo16,
  requestHeaders,
  resultItem,
  runTaskMessage,
  texts,
} from './protocol.js';

const SPINNER = ['♬', '♩', '♭', '♪', '♫'];
const TEMP = { baseDir: BaseDirectory.Temp };
const messageOf = (e) => (e instanceof Error ? e.message : typeof e === 'string' ? e : e?.message) || '未知错误';

// Ends a run that was asked to stop before it could stream; reported to nobody.
class Stopped extends Error {}

// The engine could not decode the file: it is not media, or not in a format the engine knows.
// Engines word this differently, so the failure is marked rather than recognised by its text.
const undecodable = (e) => {
  throw Object.assign(e instanceof Error || e instanceof DOMException ? e : new Error(messageOf(e)), { undecodable: true });
};

// A failure of the temporary PCM file (its write, its opening or a read of it), reported as an
// error that names the step, so that the user is told what failed rather than that the medium
// is to blame.
function temporaryFileFailure(step, e) {
  if (e?.temporaryFile) return e;
  return Object.assign(new Error(messageOf(e)), { temporaryFile: step });
}

// A file that gives no sound at all, or whose decode never answers, fails as an undecodable one.
const noAudio = () => Object.assign(new Error('Unable to decode audio data'), { undecodable: true });

// The engine's decoder never answers for some inputs (no bytes at all, among others): every
// decode gets a bound, generous for a long file on a busy machine, after which the file counts
// as undecodable.
const decodeBoundMs = (bytes) => 30000 + Math.ceil(bytes / 1e6) * 2000;

function bounded(promise, ms, signal) {
  let timer;
  let onAbort;
  const limits = new Promise((_, reject) => {
    timer = setTimeout(() => reject(noAudio()), ms);
    onAbort = () => reject(new Stopped());
    if (signal?.aborted) onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
  });
  return Promise.race([promise, limits]).finally(() => {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
  });
}

// A failure while the chosen file is read and decoded, marked by what failed: the engine's
// decoders (its own and WebCodecs) reject what they cannot decode with these names, and a
// file that can no longer be read (moved, deleted, unreadable) with the others. Only the first
// kind is the medium's fault.
const DECODING_FAILURES = new Set(['EncodingError', 'NotSupportedError', 'DataError']);
const READING_FAILURES = new Set(['NotReadableError', 'NotFoundError', 'SecurityError']);
function decodingFailure(e) {
  if (e instanceof Stopped || e?.undecodable || e?.temporaryFile || e?.sourceFile) return e;
  if (DECODING_FAILURES.has(e?.name)) return Object.assign(e, { undecodable: true });
  if (READING_FAILURES.has(e?.name)) return Object.assign(e, { sourceFile: true });
  return e;
}

// What onError gets: a marked failure (undecodable, of the chosen file's reading, or of the
// temporary file) as it is, so that the play bar can tell the user which step failed; any
// other as its text.
const reportOf = (e) => (e?.undecodable || e?.sourceFile || e?.temporaryFile ? e : messageOf(e));

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  promise.catch(() => {});
  return { promise, resolve, reject, settled: false };
}

// The mean of the channels at every position, as 16-bit samples. Mixed and converted in one
// pass, so that no mono copy of a long recording is held as well; two channels (the common
// case) get a loop of their own, twice as fast over an hour of audio.
export function monoTo16Bit(channels) {
  const n = channels.length;
  if (n === 1) return floatTo16BitPCM(channels[0]);
  const out = new Int16Array(channels[0].length);
  if (n === 2) {
    const [left, right] = channels;
    for (let i = 0; i < out.length; i++) out[i] = sampleTo16((left[i] + right[i]) / 2);
    return out;
  }
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let c = 0; c < n; c++) sum += channels[c][i];
    out[i] = sampleTo16(sum / n);
  }
  return out;
}

// The file's audio decoded whole by the web engine, as 16 kHz mono 16-bit samples: for the
// containers that are not cut into stretches.
async function decodeWholeFile(file) {
  const context = new AudioContext({ sampleRate: 16000 });
  try {
    let content;
    try {
      content = await file.arrayBuffer();
    } catch (e) {
      console.error('读取文件错误:', e);
      throw e;
    }
    if (!content.byteLength) throw noAudio();
    const audio = await bounded(context.decodeAudioData(content), decodeBoundMs(content.byteLength)).catch(undecodable);
    content = null;
    console.info('原始音频声道数: ', audio.numberOfChannels);
    const channels = Array.from({ length: audio.numberOfChannels }, (_, c) => audio.getChannelData(c));
    if (channels.length === 1) console.info('音频已经是单声道');
    else console.info('音频是多声道，正在转换为单声道...');
    const samples = monoTo16Bit(channels);
    if (channels.length > 1) console.info('音频已转换为单声道');
    return samples;
  } finally {
    context.close().catch(() => {});
  }
}

// The file's audio as 16 kHz mono 16-bit little-endian PCM bytes, all stretches joined.
export async function convertAudioToPcm(file) {
  try {
    const parts = [];
    let length = 0;
    for await (const part of pcmStretches(file, { decodeWhole: decodeWholeFile })) {
      parts.push(part);
      length += part.length;
    }
    const samples = new Int16Array(length);
    let at = 0;
    for (const part of parts) {
      samples.set(part, at);
      at += part.length;
    }
    const bytes = pcmBytes(samples);
    console.info('转换后的 PCM 数据长度: ', bytes.byteLength, ' 字节');
    return bytes;
  } catch (e) {
    console.error('转换音频到 PCM 错误:', e);
    throw e;
  }
}

export class FileStreamAsrClient {
  constructor(options = {}) {
    this.ws = null;
    this.fileHandle = null;
    this.taskId = newTaskId();
    this.options = options;
    this.isSending = false;
    this.resolveStop = null;
    this.chunkSize = 12800;
    this.chunkCount = 0;
    this.statusSpinnerIndex = 0;
    this.spinnerChars = SPINNER;
    this.inProgress = false;
    this.stopRequested = false;
    this.run = null; // the pending wait of the run under way
    this.runEnded = null;
    this.tempName = null;
    this.waitTimer = null;
    // The decoding of the run's later stretches: how far the temporary file is written, how
    // far it is read, and whether the decoding has ended.
    this.decoding = null;
    this.decodeAbort = null;
    this.pcmWritten = 0;
    this.pcmRead = 0;
    this.decoded = false;
    // preparing (decoding, saving, connecting) -> starting (run-task sent) -> streaming ->
    // finishing (finish-task sent) -> idle
    this.phase = 'idle';
  }

  #status(text) {
    this.options.onStatus?.(text);
  }

  #error(report) {
    this.options.onError?.(report);
  }

  #checkStop() {
    if (this.stopRequested) throw new Stopped();
  }

  async start(file, apiKey) {
    if (this.inProgress) {
      this.#status('已在识别中');
      return;
    }
    this.inProgress = true;
    this.phase = 'preparing';
    this.stopRequested = false;
    this.chunkCount = 0;
    this.#status('开始识别');
    const run = deferred();
    this.run = run;
    this.runEnded = deferred();
    try {
      await this.#startDecoding(file);
      this.#checkStop();
      await this.#runASR(apiKey);
      await run.promise;
    } catch (e) {
      if (!(e instanceof Stopped) && !e?.reported) this.#error(reportOf(e));
      this.#settle(run, e);
    } finally {
      this.#cleanup();
      await this.#stopDecoding();
      await this.#removeTemp();
      this.inProgress = false;
      this.phase = 'idle';
      this.#status('识别结束');
      this.run = null;
      this.resolveStop?.();
      this.resolveStop = null;
      this.runEnded.resolve();
    }
  }

  // Completes or fails the run's wait once.
  #settle(run, error) {
    if (!run || run.settled) return;
    run.settled = true;
    if (error) run.reject(error);
    else run.resolve();
  }

  // A failure told to onError here; the run's end says nothing more of it.
  #fail(report, error) {
    this.#error(report);
    this.#cleanup();
    this.#settle(this.run, Object.assign(error ?? new Error(String(report)), { reported: true }));
  }

  async #savePcmDataToTemp(pcm) {
    const name = `vlm_temp_audio_${Date.now()}.pcm`;
    try {
      // Readable by its owner only, and never over an existing file.
      await writeFile(name, pcm, { ...TEMP, mode: 0o600, createNew: true });
      this.tempName = name;
      return name;
    } catch (e) {
      console.error('❌ 保存 PCM 临时文件时出错:', e);
      // A file made but not filled (a full disk) goes with the run; one that was there already
      // is not this run's.
      if (!/\(os error 17\)|exists/i.test(messageOf(e))) this.tempName = name;
      throw temporaryFileFailure('save', e);
    }
  }

  // Decodes the file's first stretch into a new temporary file, and goes on with the others
  // in the background, each appended as it is ready. A failure before the first stretch is
  // written fails the run; a later one ends the streaming like a failed read.
  async #startDecoding(file) {
    const abort = new AbortController();
    this.decodeAbort = abort;
    this.pcmWritten = 0;
    this.pcmRead = 0;
    this.decoded = false;
    if (!file?.size) throw noAudio();
    const stretches = pcmStretches(file, { decodeWhole: decodeWholeFile, signal: abort.signal });
    // A stop ends the wait for a stretch at once; a decode that never answers ends at its bound.
    const bound = decodeBoundMs(file.size);
    const next = () => bounded(stretches.next(), bound, abort.signal);
    let first;
    try {
      first = await next();
    } catch (e) {
      if (!(e instanceof Stopped)) console.error('转换音频到 PCM 错误:', e);
      throw decodingFailure(e);
    }
    this.#checkStop();
    if (!first.value?.length) throw noAudio();
    const name = await this.#savePcmDataToTemp(pcmBytes(first.value ?? new Int16Array(0)));
    this.pcmWritten = (first.value?.length ?? 0) * 2;
    if (first.done) {
      this.#decodingEnded();
      return;
    }
    this.decoding = (async () => {
      for (let step = await next(); !step.done; step = await next()) {
        if (abort.signal.aborted) return;
        const bytes = pcmBytes(step.value);
        await writeFile(name, bytes, { ...TEMP, append: true, create: false }).catch((e) => {
          console.error('❌ 保存 PCM 临时文件时出错:', e);
          throw temporaryFileFailure('save', e);
        });
        this.pcmWritten += bytes.byteLength;
      }
      if (!abort.signal.aborted) this.#decodingEnded();
    })().catch((e) => {
      if (abort.signal.aborted) return;
      console.error('转换音频到 PCM 错误:', e);
      this.#decodingFailed(decodingFailure(e));
    });
  }

  #decodingEnded() {
    this.decoded = true;
    console.info('转换后的 PCM 数据长度: ', this.pcmWritten, ' 字节');
  }

  // A stretch after the first could not be decoded or written.
  #decodingFailed(e) {
    if (this.phase === 'streaming' || this.phase === 'finishing') {
      if (this.isSending) this.#streamFailed(e);
      return;
    }
    if (this.run && !this.run.settled) this.#fail(reportOf(e), e instanceof Error ? e : new Error(messageOf(e)));
  }

  // Ends the decoding of the run's later stretches and waits for its last write.
  async #stopDecoding() {
    this.decodeAbort?.abort();
    this.decodeAbort = null;
    const decoding = this.decoding;
    this.decoding = null;
    await decoding;
  }

  async #removeTemp() {
    const name = this.tempName;
    this.tempName = null;
    if (!name) return;
    try {
      await remove(name, TEMP);
    } catch (e) {
      console.error('删除 PCM 临时文件错误:', e);
    }
  }

  async #runASR(apiKey) {
    this.#checkStop();
    this.fileHandle = await open(this.tempName, { read: true, ...TEMP }).catch((e) => {
      throw temporaryFileFailure('open', e);
    });
    console.info('音频文件打开成功');
    this.#checkStop();
    try {
      const ws = await WebSocket.connect(recognitionEndpoint(), { headers: requestHeaders(apiKey) });
      this.ws = ws;
      if (this.stopRequested) throw new Stopped();
      console.info('WebSocket连接成功');
      ws.addListener((message) => this.#handleMessage(message));
      await ws.send(runTaskMessage(this.taskId, { live: false }));
      console.info('run-task 指令已发送');
    } catch (e) {
      if (e instanceof Stopped) throw e;
      console.error('WebSocket 连接错误:', e);
      this.#fail(`WebSocket 连接失败: ${messageOf(e)}`, new Error(messageOf(e)));
      return;
    }
    this.phase = 'starting';
    this.#armWait(START_TIMEOUT_MS, texts.startTimeout);
  }

  // The service must answer within `ms`; otherwise the run ends with `text`.
  #armWait(ms, text) {
    clearTimeout(this.waitTimer);
    this.waitTimer = setTimeout(() => {
      this.waitTimer = null;
      console.error('等待识别服务超时:', text);
      this.#fail(text);
    }, ms);
  }

  #handleMessage(message) {
    // A dropped connection is reported as a close, with or without a code.
    if (message?.type === 'Close') {
      if (!this.ws) return;
      this.ws = null;
      console.error('识别服务关闭了连接:', message.data);
      this.#fail(texts.connectionLost);
      return;
    }
    if (!message || message.data === undefined || message.data === null) return;
    let data = message.data;
    if (typeof data === 'string') {
      try {
        data = JSON.parse(data);
      } catch (_) {
        this.options.onMessage?.(message.data);
        return;
      }
    }
    this.options.onMessage?.(data);
    switch (data?.header?.event) {
      case 'task-started':
        clearTimeout(this.waitTimer);
        this.#status('任务开始');
        this._sendAudioStream();
        break;
      case 'result-generated': {
        this.statusSpinnerIndex = (this.statusSpinnerIndex + 1) % this.spinnerChars.length;
        this.#status(`识别中 ${this.spinnerChars[this.statusSpinnerIndex]}`);
        const item = resultItem(data);
        if (data.payload?.usage) console.info('任务计费时长（秒）：', item.usageSec);
        // A long file's results may trail its end by more than the bound: each one that comes
        // shows the service is still at work. A heartbeat shows only that the line is open.
        if (this.phase === 'finishing' && this.waitTimer && !item.sentence?.heartbeat) this.#armWait(FINISH_TIMEOUT_MS, texts.finishTimeout);
        this.options.onSuccess?.(item);
        break;
      }
      case 'task-finished':
        clearTimeout(this.waitTimer);
        this.#status('任务完成');
        this.#cleanup();
        this.resolveStop?.();
        this.resolveStop = null;
        this.options.onComplete?.();
        this.#settle(this.run);
        break;
      case 'task-failed': {
        clearTimeout(this.waitTimer);
        const text = data.header.error_message;
        this.#fail(`任务失败：${text}`, new Error(text));
        this.resolveStop?.();
        this.resolveStop = null;
        break;
      }
      default:
        break;
    }
  }

  async _sendAudioStream() {
    if (!this.fileHandle || !this.ws) {
      console.warn('文件句柄或 WebSocket 未准备好');
      return;
    }
    this.isSending = true;
    this.phase = 'streaming';
    console.info('开始发送音频流');
    try {
      await this._sendNextChunk();
    } catch (e) {
      console.error('发送音频流错误:', e);
      this.#streamFailed(e);
    }
  }

  async _sendNextChunk() {
    if (!this.fileHandle || !this.ws || !this.isSending) {
      console.info('文件句柄、WebSocket 未准备好或已停止发送');
      return;
    }
    try {
      // The decoding is behind the stream: wait for its next stretch.
      if (!this.decoded && this.pcmWritten - this.pcmRead < this.chunkSize) {
        setTimeout(() => this._sendNextChunk(), 100);
        return;
      }
      const buffer = new Uint8Array(this.chunkSize);
      const read = await this.fileHandle.read(buffer).catch((e) => {
        throw temporaryFileFailure('read', e);
      });
      if (!this.isSending || !this.ws) return;
      this.pcmRead += read ?? 0;
      if (!read) {
        console.info('音频流结束');
        this.isSending = false;
        this._sendFinishTask();
        return;
      }
      await this.ws.send(buffer.subarray(0, read));
      this.chunkCount += 1;
      console.debug(`已发送第 ${this.chunkCount} 个数据块，大小: ${read} 字节`);
      setTimeout(() => this._sendNextChunk(), 100);
    } catch (e) {
      console.error('读取或发送音频数据错误:', e);
      // A run that ended meanwhile (a failed task, whose connection the service then closes)
      // has told its reason: a frame lost with it is no second failure.
      if (!this.isSending) return;
      this.#streamFailed(e);
    }
  }

  #streamFailed(e) {
    this.isSending = false;
    this.#error(reportOf(e));
    this._sendFinishTask();
  }

  _sendFinishTask() {
    if (!this.ws) {
      console.warn('WebSocket 未准备好');
      return;
    }
    this.ws.send(finishTaskMessage(this.taskId)).catch((e) => console.error('发送 finish-task 指令错误:', e));
    console.info('发送 finish-task 指令');
    this.phase = 'finishing';
    this.#armWait(FINISH_TIMEOUT_MS, texts.finishTimeout);
  }

  // Completes when the run under way has ended; at once when there is none. A run still
  // decoding, saving or connecting ends at its next step; a streaming one finishes its task.
  async stop() {
    if (!this.inProgress) return;
    const ended = this.runEnded.promise;
    this.#status('停止中...');
    if (this.phase === 'streaming' && this.ws) {
      const stopped = new Promise((resolve) => (this.resolveStop = resolve));
      this.isSending = false;
      this._sendFinishTask();
      await stopped;
      return;
    }
    if (this.phase === 'preparing') {
      this.stopRequested = true;
      this.decodeAbort?.abort();
    }
    // Connected but the task has not started: there is nothing to finish, the run ends now.
    if (this.phase === 'starting') {
      this.#cleanup();
      this.#settle(this.run, new Stopped());
    }
    await ended;
  }

  #cleanup() {
    this.isSending = false;
    clearTimeout(this.waitTimer);
    this.waitTimer = null;
    const handle = this.fileHandle;
    this.fileHandle = null;
    handle?.close().catch((e) => console.error('关闭文件句柄错误:', e));
    const ws = this.ws;
    this.ws = null;
    ws?.disconnect().catch((e) => console.error('关闭 WebSocket 错误:', e));
  }
}

export const createFileStreamClient = (options) => new FileStreamAsrClient(options);

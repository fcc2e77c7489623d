// The client of one real-time recognition task: connects through the shell's WebSocket with
// the key, starts the task, sends PCM frames and finishes the task with a bounded wait.
import WebSocket from '@shell/websocket';
import {
  FINISH_TIMEOUT_MS,
  START_TIMEOUT_MS,
  finishTaskMessage,
  newTaskId,
  recognitionEndpoint,
  requestHeaders,
  resultItem,
  runTaskMessage,
  texts,
} from './protocol.js';

const TAG = '[AliyunASRClient]';
const messageOf = (e) => (e instanceof Error ? e.message : String(e));
// A failure the error callback has already been told about: waits that end with it say no more.
const reported = (error) => Object.assign(error, { reported: true });

export class AliyunASRClient {
  constructor(apiKey) {
    this.ws = null;
    this.isStarted = false;
    this.isSending = false;
    this.isStopping = false;
    this.taskId = newTaskId();
    this.errorCallback = () => {};
    this.successCallback = () => {};
    this.completeCallback = () => {};
    this.stopPromiseResolve = null;
    this.stopTimeoutId = null;
    // Why the wait for task-started ended without it (a failure, a lost connection, a stop).
    this.startAbort = null;
    this.closedByClient = false;
    this.finished = false;
    // task-failed has come: the service ends the task and closes the connection after it.
    this.failed = false;
    this.connecting = this.#connect(apiKey);
  }

  onSuccess(callback) {
    this.successCallback = callback;
  }

  onError(callback) {
    this.errorCallback = callback;
  }

  onComplete(callback) {
    this.completeCallback = callback;
  }

  async #connect(apiKey) {
    try {
      const ws = await WebSocket.connect(recognitionEndpoint(), { headers: requestHeaders(apiKey) });
      if (this.closedByClient) {
        // Stopped while connecting: the connection is not wanted any more.
        ws.disconnect().catch(() => {});
        return;
      }
      this.ws = ws;
      console.info(`${TAG} 🔗 WebSocket 连接成功`);
      ws.addListener((message) => this.#handleMessage(message));
      await ws.send(runTaskMessage(this.taskId));
      console.info(`${TAG} ✅ 已发送 run-task 指令，model: fun-asr-realtime`);
    } catch (e) {
      console.error(`${TAG} ❌ 初始化失败:`, e);
      const error = reported(new Error(messageOf(e)));
      this.startAbort = error;
      this.errorCallback(error);
    }
  }

  #handleMessage(message) {
    // A dropped connection is reported as a close, with or without a code.
    if (message?.type === 'Close') return this.#connectionClosed(message.data);
    if (!message || message.data === undefined || message.data === null) return;
    if (message.type !== 'Text' || typeof message.data !== 'string') return;
    try {
      const data = JSON.parse(message.data);
      switch (data?.header?.event) {
        case 'task-started':
          console.info(`${TAG} ✅ 任务已启动`);
          this.isStarted = true;
          this.isSending = true;
          break;
        case 'result-generated': {
          const item = resultItem(data);
          if (data.payload?.usage) console.info(`${TAG} 📝 识别结果:`, item.sentence?.text, '计费时长（秒）:', item.usageSec);
          this.successCallback(item);
          break;
        }
        case 'task-finished':
          console.info(`${TAG} 🏁 任务已完成`);
          this.isSending = false;
          this.finished = true;
          if (this.isStopping && this.stopPromiseResolve) {
            clearTimeout(this.stopTimeoutId);
            this.stopTimeoutId = null;
            this.stopPromiseResolve();
            this.stopPromiseResolve = null;
          }
          this.completeCallback();
          break;
        case 'task-failed': {
          const text = data.header.error_message;
          console.error(`${TAG} ❌ 任务失败:`, text);
          this.isSending = false;
          this.failed = true;
          const error = reported(new Error(text));
          if (!this.isStarted) this.startAbort = error;
          this.errorCallback(error);
          this.completeCallback();
          break;
        }
        default:
          break;
      }
    } catch (e) {
      console.error(`${TAG} 🧨 消息解析失败:`, e);
    }
  }

  // The service closed the connection, or it was lost: nothing can be sent or received any
  // more, so a stop need not wait, and a run still under way hears of it.
  #connectionClosed(close) {
    if (this.closedByClient || !this.ws) return;
    this.ws = null;
    this.isSending = false;
    console.warn(`${TAG} ⚠️ 连接已被关闭:`, close?.code, close?.reason ?? '');
    if (this.stopPromiseResolve) {
      this.stopPromiseResolve();
      this.stopPromiseResolve = null;
      return;
    }
    // The close that follows a failed task is part of that failure, already reported.
    if (this.finished || this.failed) return;
    const error = reported(new Error(texts.connectionLost));
    if (!this.isStarted) this.startAbort = error;
    this.errorCallback(error);
  }

  // Completes once task-started has arrived; fails when it cannot come any more, and after
  // START_TIMEOUT_MS without it (the connection is then closed).
  start() {
    const began = Date.now();
    return new Promise((resolve, reject) => {
      const check = () => {
        if (this.isStarted) return resolve();
        if (this.startAbort) return reject(this.startAbort);
        if (Date.now() - began >= START_TIMEOUT_MS) {
          console.error(`${TAG} ⏰ 10 秒内未收到 task-started`);
          const error = new Error(texts.startTimeout);
          this.startAbort = error;
          this.closeWebSocket();
          return reject(error);
        }
        setTimeout(check, 50);
      };
      check();
    });
  }

  sendPcmChunk(bytes) {
    if (!this.isStarted || !this.isSending || !this.ws) {
      console.warn(`${TAG} ⚠️ PCM 数据被丢弃：任务未启动或已停止`);
      return Promise.resolve();
    }
    this.ws.send(bytes).catch((e) => {
      console.error(`${TAG} ❌ 发送 PCM 块失败:`, e);
      this.isSending = false;
      this.errorCallback(new Error(messageOf(e)));
    });
    console.debug(`${TAG} 📤 已发送 PCM 块: ${bytes.byteLength} 字节`);
    return Promise.resolve();
  }

  async stop() {
    console.info(`${TAG} 🛑 用户主动停止识别`);
    // After a failed task nothing more comes: finish-task would wait its time limit for nothing.
    if (!this.isStarted || !this.ws || this.failed) {
      console.warn(`${TAG} ⚠️ 未启动或已断开，无需停止`);
      // Nothing to finish, but neither the connection nor the wait for task-started may
      // outlive the run.
      if (!this.startAbort) this.startAbort = reported(new Error('stopped'));
      this.closeWebSocket();
      return;
    }
    this.isStopping = true;
    await new Promise((resolve) => {
      this.stopPromiseResolve = resolve;
      this.stopTimeoutId = setTimeout(() => this._handleStopTimeout(), FINISH_TIMEOUT_MS);
      this._sendFinishTask();
    });
    this.closeWebSocket();
  }

  _sendFinishTask() {
    if (!this.ws) {
      console.error(`${TAG} ❌ WebSocket 未连接，无法发送 finish-task`);
      return;
    }
    this.ws.send(finishTaskMessage(this.taskId)).catch((e) => console.error(`${TAG} ❌ 发送 finish-task 失败:`, e));
    console.info(`${TAG} ✅ 已发送 finish-task 指令，等待服务端返回 task-finished`);
  }

  _handleStopTimeout() {
    console.warn(`${TAG} ⚠️ 超时：未在 10 秒内收到 task-finished，强制关闭 WebSocket`);
    console.warn(`${TAG} ⚠️ 超时强制 resolve，主动关闭连接`);
    this.stopTimeoutId = null;
    const resolve = this.stopPromiseResolve;
    this.stopPromiseResolve = null;
    resolve?.();
  }

  closeWebSocket() {
    if (this.stopTimeoutId) clearTimeout(this.stopTimeoutId);
    this.stopTimeoutId = null;
    this.closedByClient = true;
    const ws = this.ws;
    if (ws) {
      ws.disconnect()
        .then(
          () => console.info(`${TAG} ✅ WebSocket 已成功关闭`),
          (e) => console.error(`${TAG} ❌ 关闭 WebSocket 失败:`, e),
        )
        .finally(() => {
          if (this.ws === ws) this.ws = null;
        });
    }
    this.isStarted = false;
    this.isSending = false;
    this.isStopping = false;
    this.stopPromiseResolve = null;
  }
}

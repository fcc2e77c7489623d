// The send controller: every `sendIntervalMs` it moves PCM from the pool into an accumulator
// and hands it to the client in frames of at least TARGET_SEND_BYTES, or sooner when
// SEND_TIMEOUT_MS have passed since the last send. Frames hold one tick of audio, so speech
// waits at most about one tick in the page; a backlog (audio captured while the task was
// starting, or while the page was too busy to tick) goes out at up to CATCH_UP times real
// time, the pace of file streaming, instead of trailing the speaker for as long as it lasted.
import { pcmBytes } from './protocol.js';

const TAG = '[AsrController]';

function concat(a, b) {
  const out = new Int16Array(a.length + b.length);
  out.set(a, 0);
  out.set(b, a.length);
  return out;
}

export class AsrController {
  static TARGET_SEND_BYTES = 3200;
  static SEND_TIMEOUT_MS = 500;
  static CATCH_UP = 4;
  static BYTES_PER_MS = 32;

  constructor(bufferManager, asrClient, { maxChunkBytes = 6400, sendIntervalMs = 100 } = {}) {
    this.bufferManager = bufferManager;
    this.asrClient = asrClient;
    this.sendTimer = null;
    this.isSending = false;
    this.isStopped = false;
    this.options = { maxChunkBytes, sendIntervalMs };
    this.errorCallback = null;
    this.completeCallback = null;
    this.accumulatedPcm = null;
    this.lastSendTime = 0;
    this.lastTickTime = 0;
    this.startPromise = null;
  }

  onError(callback) {
    this.errorCallback = callback;
  }

  onComplete(callback) {
    this.completeCallback = callback;
  }

  async start() {
    if (this.isSending) {
      console.warn(`${TAG} ⚠️ ASR 已在运行中，避免重复启动`);
      return;
    }
    this.isStopped = false;
    this.isSending = true;
    console.info(`${TAG} 🚀 正在启动 ASR 控制器...`);
    this.asrClient.onError((e) => this.errorCallback?.(e));
    this.asrClient.onComplete(() => this.completeCallback?.());
    this.startPromise = this.asrClient.start();
    try {
      await this.startPromise;
    } catch (e) {
      // A failure the client has reported already, or a wait ended by a stop, says nothing more.
      if (!e?.reported && !this.isStopped) this.errorCallback?.(e);
      return;
    }
    if (this.isStopped) return;
    console.info(`${TAG} ⏱️ 启动累积发送逻辑，每隔 ${this.options.sendIntervalMs}ms 检查并发送`);
    this.sendTimer = setInterval(() => this.#tick(), this.options.sendIntervalMs);
  }

  #tick() {
    if (this.isStopped) return;
    const now = Date.now();
    const elapsed = this.lastTickTime ? now - this.lastTickTime : this.options.sendIntervalMs;
    this.lastTickTime = now;
    const { maxChunkBytes } = this.options;
    const budget = Math.max(maxChunkBytes, elapsed * AsrController.BYTES_PER_MS * AsrController.CATCH_UP);
    for (let taken = 0; taken < budget;) {
      const samples = this.bufferManager.pop(Math.min(maxChunkBytes, budget - taken));
      if (!samples) break;
      taken += samples.length * 2;
      this.#accumulate(samples);
      this.trySendAccumulated(now);
    }
    this.trySendAccumulated(now);
  }

  #accumulate(samples) {
    this.accumulatedPcm = this.accumulatedPcm ? concat(this.accumulatedPcm, samples) : samples;
  }

  trySendAccumulated(now = Date.now(), force = false) {
    const pcm = this.accumulatedPcm;
    if (!pcm || pcm.length === 0) return;
    const enough = pcm.length * 2 >= AsrController.TARGET_SEND_BYTES;
    const late = now - this.lastSendTime > AsrController.SEND_TIMEOUT_MS;
    if (!force && !enough && !late) return;
    try {
      this.asrClient.sendPcmChunk(pcmBytes(pcm));
    } catch (e) {
      console.error(`${TAG} ❌ 发送累积 PCM 失败:`, e);
    }
    this.accumulatedPcm = null;
    this.lastSendTime = now;
  }

  async stop() {
    if (!this.isSending || this.isStopped) {
      console.warn(`${TAG} ⚠️ ASR 未在运行或已停止，无需重复停止`);
      return;
    }
    console.info(`${TAG} 🛑 正在停止 ASR 控制器...`);
    this.isStopped = true;
    if (this.sendTimer) clearInterval(this.sendTimer);
    this.sendTimer = null;
    console.info(`${TAG} ⏹️ 已停止定时发送任务`);
    this.isSending = false;
    // A task that has not started yet takes no audio: the stop ends the wait for it at once.
    if (this.asrClient.isStarted) {
      // Everything captured before the stop goes out before finish-task: the accumulator as one
      // frame, then what the pool still holds in frames of the usual size.
      this.trySendAccumulated(Date.now(), true);
      for (let samples; (samples = this.bufferManager.pop(this.options.maxChunkBytes));) {
        this.accumulatedPcm = samples;
        this.trySendAccumulated(Date.now(), true);
      }
    }
    try {
      await this.asrClient.stop();
      console.info(`${TAG} ✅ ASR 客户端已安全停止`);
    } catch (e) {
      console.error(`${TAG} ❌ ASR 客户端停止失败:`, e);
      this.errorCallback?.(e);
    }
  }
}

// The real-time recognition protocol as the program speaks it: one task per WebSocket, JSON
// instructions in text frames, 16 kHz mono 16-bit little-endian PCM in binary frames.
import { v4 as uuidv4 } from 'uuid';
import { services } from '../shared/installSettings.js';

const MODEL = 'fun-asr-realtime';

// The address of the service, from the installation settings (a test run may override it).
export function recognitionEndpoint() {
  return services.recognition_ws;
}

export function requestHeaders(apiKey) {
  return { Authorization: `bearer ${apiKey}`, 'X-DashScope-DataInspection': 'enable' };
}

// A version-4 UUID without its dashes: 32 lower-case hexadecimal digits.
export function newTaskId() {
  return uuidv4().replaceAll('-', '');
}

// Live recognition sends every parameter; file streaming the format, the rate and the
// heartbeat, which keeps the connection through a long silence in the file.
export function runTaskMessage(taskId, { live = true } = {}) {
  const parameters = live
    ? {
        format: 'pcm',
        sample_rate: 16000,
        semantic_punctuation_enabled: false,
        multi_threshold_mode_enabled: true,
        max_sentence_silence: 400,
        heartbeat: true,
      }
    : { format: 'pcm', sample_rate: 16000, heartbeat: true };
  return JSON.stringify({
    header: { action: 'run-task', task_id: taskId, streaming: 'duplex' },
    payload: { task_group: 'audio', task: 'asr', function: 'recognition', model: MODEL, parameters, input: {} },
  });
}

export function finishTaskMessage(taskId) {
  return JSON.stringify({
    header: { action: 'finish-task', task_id: taskId, streaming: 'duplex' },
    payload: { input: {} },
  });
}

// {sentence, usageSec} of a result-generated event; usageSec is 0 without usage.
export function resultItem(message) {
  const sentence = message?.payload?.output?.sentence;
  const duration = message?.payload?.usage?.duration;
  return { sentence, usageSec: typeof duration === 'number' ? duration : 0 };
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// The samples as little-endian bytes (a view of the same memory where the machine is
// little-endian, a converted copy elsewhere).
export function pcmBytes(samples) {
  if (littleEndian) return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const out = new Uint8Array(samples.length * 2);
  const view = new DataView(out.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(i * 2, samples[i], true);
  return out;
}

// The value a sample of nominal range -1 to 1 stores into an Int16Array: clamped to [-1, 1],
// negative values times 32768, others times 32767; the store truncates toward zero and makes
// not-a-number 0. Comparisons rather than Math.min/max keep long loops over it fast.
export const sampleTo16 = (s) => (s < 0 ? (s < -1 ? -0x8000 : s * 0x8000) : s > 1 ? 0x7fff : s * 0x7fff);

export function floatTo16BitPCM(input) {
  const out = new Int16Array(input.length);
  for (let i = 0; i < input.length; i++) out[i] = sampleTo16(input[i]);
  return out;
}

// Bounds the program puts on the service's answers.
export const START_TIMEOUT_MS = 10000;
export const FINISH_TIMEOUT_MS = 10000;
export const texts = {
  startTimeout: '识别服务未在10秒内开始任务，请稍后重试',
  finishTimeout: '识别服务未在10秒内结束任务，已断开连接',
  connectionLost: '与识别服务的连接已断开',
};

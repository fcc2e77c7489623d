// The page's one microphone recording: an audio context at 16 kHz, the worklet that turns
// each render quantum into 16-bit samples, and the microphone as its source. Every chunk goes
// to the manager given to start().
const TAG = '[useAudioWorkletRecorder]';
const WORKLET_URL = '/js/audio-worklet-processor.js';
const PROCESSOR_NAME = 'audio-worklet-recorder-processor';
const MIC_CONSTRAINTS = Object.freeze({
  channelCount: 1,
  sampleRate: 16000,
  sampleSize: 16,
  autoGainControl: false,
  echoCancellation: false,
  noiseSuppression: true,
});

const state = { running: false, starting: false, context: null, stream: null };

async function start(manager) {
  if (!manager || typeof manager.push !== 'function') {
    throw new Error(`${TAG} ❌ 未传入有效的 manager 对象（需提供 { push(pcm: Int16Array): void }）`);
  }
  if (state.running || state.starting) {
    console.warn(`${TAG} ⚠️ 录音已在运行中，避免重复启动`);
    return;
  }
  state.starting = true;
  let context = null;
  let stream = null;
  try {
    context = new AudioContext({ sampleRate: 16000 });
    console.info(`${TAG} 🎛️ 已创建 16kHz 音频上下文`);
    if (context.state === 'suspended') {
      await context.resume();
      console.info(`${TAG} ▶️ 音频上下文已恢复`);
    }
    await context.audioWorklet.addModule(WORKLET_URL);
    console.info(`${TAG} 📦 已加载 AudioWorklet 模块`);
    const node = new AudioWorkletNode(context, PROCESSOR_NAME);
    node.port.onmessage = (event) => {
      if (event.data?.type === 'pcm-data') manager.push(event.data.data);
    };
    console.info(`${TAG} 🧩 已创建 AudioWorkletNode`);
    stream = await navigator.mediaDevices.getUserMedia({ audio: { ...MIC_CONSTRAINTS }, video: false });
    console.info(`${TAG} 🎤 已获取麦克风`);
    context.createMediaStreamSource(stream).connect(node);
    console.info(`${TAG} 🔌 麦克风已连接到 AudioWorkletNode`);
  } catch (e) {
    console.error(`${TAG} ❌ 启动录音失败:`, e);
    stream?.getTracks().forEach((t) => t.stop());
    context?.close().catch(() => {});
    throw e;
  } finally {
    state.starting = false;
  }
  state.context = context;
  state.stream = stream;
  state.running = true;
  console.info(`${TAG} ✅ 录音已开始`);
}

function stop() {
  if (!state.running) {
    console.warn(`${TAG} ⚠️ 录音未在运行，无需停止`);
    return;
  }
  state.stream?.getTracks().forEach((t) => t.stop());
  state.stream = null;
  state.context?.close().catch(() => {});
  state.context = null;
  state.running = false;
  console.info(`${TAG} ⏹️ 录音已停止`);
}

export function useAudioWorkletRecorder() {
  return { start, stop, isRunning: () => state.running };
}

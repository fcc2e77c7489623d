// One live run: the microphone into a pool, a client of the recognition task, and the send
// controller between them. Fails when the microphone cannot be started.
import { AliyunASRClient } from './aliyunAsrClient.js';
import { AsrController } from './asrController.js';
import { PcmBufferPool } from './pcmBufferPool.js';
import { useAudioWorkletRecorder } from './audioWorkletRecorder.js';

const TAG = '[useSpeechRecognition]';

export async function useSpeechRecognition(apiKey, { onResult, onError, onComplete, onStatus } = {}) {
  const recorder = useAudioWorkletRecorder();
  const pool = new PcmBufferPool();
  let recorderStarted = false;
  try {
    await recorder.start(pool);
    console.info(`${TAG} 🎙️ 录音模块已启动`);
    recorderStarted = true;
    onStatus?.('启动录音');
  } catch (e) {
    console.error(`${TAG} ❌ 启动录音模块失败:`, e);
    onStatus?.('录音失败');
    onError?.(new Error('麦克风启动失败'));
    throw e;
  }

  const client = new AliyunASRClient(apiKey);
  onStatus?.('连接模型');
  client.onSuccess((item) => {
    console.debug(`${TAG} 📝 识别结果:`, item.sentence?.text);
    onResult?.(item);
    onStatus?.('识别中');
  });

  const controller = new AsrController(pool, client);
  controller.onError((e) => {
    console.error(`${TAG} ❌ 识别错误:`, e);
    onError?.(e);
  });
  controller.onComplete(() => {
    console.info(`${TAG} 🎉 识别任务完成`);
    onComplete?.();
  });

  let started = false;
  return {
    start() {
      console.info(`${TAG} ▶️ 开始语音识别...`);
      started = true;
      controller.start();
    },
    async stop() {
      console.info(`${TAG} 🛑 正在停止识别和录音...`);
      // A run that was never started still has a connection to close.
      if (started) await controller.stop();
      else await client.stop();
      if (recorderStarted) {
        recorder.stop();
        recorderStarted = false;
        onStatus?.('录音停止');
      }
      onStatus?.('识别停止');
    },
  };
}

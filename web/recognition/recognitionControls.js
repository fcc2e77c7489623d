// The play bar's recognition controls: the live run, the single-file run, the switch to the
// file task list, and stopping everything. The pieces a run uses (key fetch, capture and
// recognition, subtitles, typing, usage reports, the task store, the login state) come in as
// `deps`, so the bar wires the real ones and tests their fakes.
import { reactive } from 'vue';

const SPINNER = ['♬', '♩', '♭', '♪', '♫'];
const KEY_REQUEST = { api_target: 'aliyun', api_type: 'realtime' };
const UNDECODABLE = 'Unable to decode audio data';
// What failed, when the temporary PCM file of a single-file run did: the medium is not to blame,
// so the toast names the step instead of suggesting another format.
const TEMPORARY_FILE_STEPS = { save: '无法写入临时音频文件', open: '无法打开临时音频文件', read: '无法读取临时音频文件' };

// "61分40秒", "45秒": minutes and seconds, no hours.
export function billedText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const minutes = Math.floor(s / 60);
  return minutes > 0 ? `${minutes}分${s % 60}秒` : `${s % 60}秒`;
}

export function recordName(file) {
  return `${String(file?.type ?? '').startsWith('video/') ? '🎥' : '🎵'} ${file?.name ?? ''}`;
}

const errorText = (e) => (e && typeof e === 'object' ? e.message : e) ?? '';

export function createRecognitionControls(deps) {
  const {
    getApiKey,
    taskStore,
    login, // { isLogined: ref, showLogin: ref, wxInfo: ref|object }
    showFileTaskList,
    useSpeechRecognition,
    createFileStreamClient,
    liveSrt,
    typewriterInsert,
    reportRecognitionUsage,
    askSaveSrt,
    toast,
    timers = globalThis,
  } = deps;

  const state = reactive({
    isLiveRecording: false,
    isFileRecognizing: false,
    showRecognitionPanel: false,
    recognitionStatus: '',
    recognitionSeconds: 0,
  });

  let liveStop = null;
  let counter = null;
  let spinner = null;
  let hidePanel = null;
  let liveTask = null;
  let fileTask = null;
  // A run is being started (key fetch, microphone, connection): nothing else may start.
  let starting = false;
  // What the service billed in this run, and whether it failed.
  let liveBilled = 0;
  let liveFailed = null;
  // The stop of the live run under way (the user's, or the end of a failed run), and a failure
  // that came while the run was still starting.
  let liveStopping = null;
  let failedWhileStarting = false;

  const wx = () => (login.wxInfo && 'value' in login.wxInfo ? login.wxInfo.value : login.wxInfo) ?? {};
  const loggedIn = () => !!login.isLogined.value;
  const busy = () => starting || state.isLiveRecording || state.isFileRecognizing;

  function loginGate() {
    if (loggedIn()) return true;
    toast({ type: 'warning', message: '请登录使用此功能' });
    login.showLogin.value = true;
    return false;
  }

  function stopCounter() {
    if (counter) timers.clearInterval(counter);
    counter = null;
  }

  function stopSpinner() {
    if (spinner) timers.clearInterval(spinner);
    spinner = null;
  }

  function setStatus(text) {
    stopSpinner();
    state.recognitionStatus = text;
    if (text !== '识别中') return;
    let i = 0;
    spinner = timers.setInterval(() => {
      state.recognitionStatus = `识别中 ${SPINNER[i++ % SPINNER.length]}`;
    }, 400);
  }

  function openPanel() {
    if (hidePanel) timers.clearTimeout(hidePanel);
    hidePanel = null;
    state.recognitionStatus = '    ';
    state.recognitionSeconds = 0;
    state.showRecognitionPanel = true;
  }

  async function newRecord(fileName) {
    const record = { fileName, usageSec: 0, status: 'processing', results_text: '', unionid: wx().unionid, createdAt: Date.now() };
    return taskStore.addTask({ ...record });
  }

  const write = (task) => taskStore.updateTask({ ...task });

  async function complete(task, usageType) {
    const srt = liveSrt.generateCurrentSrt();
    if (task) {
      task.status = 'completed';
      task.srt = srt;
      await write(task);
    } else console.warn('[PlayBar] addedTask2 尚未初始化');
    const seconds = state.recognitionSeconds;
    toast({ type: 'success', message: `识别完成！ 本次计费时长: ${billedText(seconds)}`, duration: 6000, offset: 190 });
    reportRecognitionUsage(seconds, usageType);
    if (srt) askSaveSrt(srt);
    liveSrt.reset();
    hidePanel = timers.setTimeout(() => {
      state.showRecognitionPanel = false;
      hidePanel = null;
    }, 5000);
  }

  // A run the service failed ends as failed: the record keeps the reason, only what the
  // service billed is reported, and no cue is left for the next run.
  async function fail(task, usageType, reason, billed) {
    if (task) {
      task.status = 'error';
      task.message = reason;
      task.srt = liveSrt.generateCurrentSrt();
      await write(task);
    }
    if (billed > 0) reportRecognitionUsage(billed, usageType);
    liveSrt.reset();
  }

  const liveCallbacks = {
    async onResult(item) {
      const sentence = item?.sentence;
      if (!sentence?.sentence_end) return;
      console.log('[PlayBar] 识别结果:', sentence.text, item.usageSec);
      const srt = liveSrt.addSentence(sentence);
      if (!(item.usageSec > 0)) return;
      liveBilled = item.usageSec;
      const task = liveTask;
      if (!task) return;
      task.usageSec = state.recognitionSeconds;
      task.results_text = `${task.results_text ?? ''}${sentence.text}`;
      task.srt = srt;
      await write(task);
      typewriterInsert(sentence.text);
    },
    async onError(error) {
      console.error('[PlayBar] 识别出错：', errorText(error));
      liveFailed = errorText(error) || liveFailed;
      // The service has given the run up, or cannot be reached: the row says so and the run
      // ends by itself, microphone and counter included, ready for the next one. A failure
      // during the user's own stop is that stop's to finish.
      if (starting) failedWhileStarting = true;
      else if (!liveStopping && state.isLiveRecording) {
        showFailed();
        endLive(false).then(showFailed);
      }
      if (!liveTask) return;
      liveTask.status = 'error';
      liveTask.message = errorText(error);
      await write(liveTask);
    },
    async onComplete() {
      if (liveFailed) return fail(liveTask, 'record', liveFailed, liveBilled);
      return complete(liveTask, 'record');
    },
    onStatus: setStatus,
  };

  async function f_toggleRecording() {
    if (state.isFileRecognizing) {
      toast({ type: 'warning', message: '请先停止[单文件语音识别]任务。若停止失败，可重启软件！', offset: 190 });
      return;
    }
    showFileTaskList.value = false;
    if (!loginGate()) return;
    if (starting) return;
    if (state.isLiveRecording) {
      await endLive(true);
      return;
    }
    failedWhileStarting = false;
    starting = true;
    try {
      const answer = await getApiKey(KEY_REQUEST);
      if (answer?.error) {
        toast({ type: 'error', message: answer.error, offset: 180, duration: 5000 });
        return;
      }
      openPanel();
      liveSrt.reset();
      liveBilled = 0;
      liveFailed = null;
      liveTask = await newRecord('🎤 实时录音转写');
      const run = await useSpeechRecognition(answer.api_key, liveCallbacks);
      run.start();
      counter = timers.setInterval(() => (state.recognitionSeconds += 1), 1000);
      liveStop = run.stop;
      state.isLiveRecording = true;
    } catch (e) {
      console.error('[PlayBar] 启动录音失败：', e);
      toast({ type: 'error', message: '启动录音失败，请在设置-隐私与安全性中，勾选让桌面应用使用麦克风', offset: 180, duration: 5000 });
      state.isLiveRecording = false;
    } finally {
      starting = false;
    }
    if (failedWhileStarting && state.isLiveRecording) endLive(false).then(showFailed);
  }

  function showFailed() {
    stopSpinner();
    state.recognitionStatus = '识别失败';
  }

  // Ends the live run: its stop, then the counter; `announce` for the user's own press.
  function endLive(announce) {
    if (liveStopping) return liveStopping;
    const stop = liveStop;
    liveStopping = (async () => {
      if (stop) {
        try {
          await stop();
          if (announce) toast({ type: 'info', message: '已停止识别' });
        } catch (e) {
          console.error('[PlayBar] 停止识别失败：', e);
          if (announce) toast({ type: 'error', message: '停止识别失败，请重试' });
        }
      }
      console.log('[PlayBar] 切换录音按钮清除计秒器');
      stopCounter();
      liveStop = null;
      state.isLiveRecording = false;
    })().finally(() => {
      liveStopping = null;
    });
    return liveStopping;
  }

  // Single-file runs.
  let fileFailed = null;
  const fileStreamClient = createFileStreamClient({
    onStatus(text) {
      console.log('[PlayBar] [状态]', text);
      state.recognitionStatus = text;
    },
    async onError(report) {
      let text = errorText(report);
      if (text === UNDECODABLE) text = '读取失败格式不支持';
      fileFailed = text;
      if (fileTask) {
        fileTask.status = 'error';
        fileTask.message = text;
        write(fileTask);
      } else console.warn('[PlayBar] addedTask2 尚未初始化');
      const step = TEMPORARY_FILE_STEPS[report?.temporaryFile];
      const message = step ? `${step}：${text}` : '读取音频流错误,请转换成mp3格式或使用任务列表模式重试。';
      toast({ type: 'error', message, offset: 190 });
      console.error('[PlayBar] [错误]', text);
    },
    onSuccess(item) {
      const sentence = item?.sentence;
      if (!sentence?.sentence_end || !(item.usageSec > 0)) return;
      console.log('[PlayBar] 识别结果:', sentence.text, item.usageSec);
      state.recognitionSeconds = item.usageSec;
      const srt = liveSrt.addSentence(sentence);
      typewriterInsert(sentence.text);
      if (!fileTask) return console.warn('[PlayBar] addedTask2 尚未初始化');
      fileTask.usageSec = item.usageSec;
      fileTask.results_text = `${fileTask.results_text ?? ''}${sentence.text}`;
      fileTask.srt = srt;
      write(fileTask);
    },
    onComplete() {
      if (fileFailed) return undefined;
      return complete(fileTask, 'file');
    },
    onMessage(message) {
      console.log('[PlayBar] 收到消息:', message);
    },
  });

  function handleAudioAiClick(input) {
    if (!loginGate()) return;
    if (state.isLiveRecording || starting) {
      toast({ type: 'warning', message: '请先停止[实时录音转写]任务。若停止失败，可重启软件！', offset: 190 });
      return;
    }
    showFileTaskList.value = false;
    if (state.isFileRecognizing) {
      console.warn('[PlayBar] ⚠️--正在识别中---------');
      toast({ type: 'warning', message: '正在识别中，请等待完成', offset: 190 });
      return;
    }
    if (!input) return;
    input.value = '';
    input.click();
  }

  async function runFile(file, key) {
    if (!file || !key) return;
    state.isFileRecognizing = true;
    fileFailed = null;
    try {
      liveSrt.reset();
      fileTask = null;
      fileTask = await newRecord(recordName(file));
      await fileStreamClient.start(file, key);
    } catch (e) {
      console.error('[PlayBar] 单文件识别失败', e);
    } finally {
      state.isFileRecognizing = false;
    }
  }

  async function onAudioFileChosen(files) {
    if (state.isFileRecognizing || starting) {
      console.warn('[PlayBar] --正在识别中---------');
      return;
    }
    const file = files?.[0];
    if (!file) {
      toast({ type: 'error', message: '未选择音频文件' });
      return;
    }
    starting = true;
    try {
      openPanel();
      let answer;
      try {
        answer = await getApiKey(KEY_REQUEST);
      } catch (e) {
        toast({ type: 'error', message: e?.message || '系统异常，请稍后重试' });
        return;
      }
      if (answer?.error) {
        toast({ type: 'error', message: answer.error, duration: 5000 });
        return;
      }
      // The run marks itself active before its first wait.
      runFile(file, answer.api_key);
    } finally {
      starting = false;
    }
  }

  async function stopAllRecognition() {
    try {
      await fileStreamClient.stop();
      if (liveStopping) await liveStopping;
      if (liveStop) {
        await liveStop();
        liveStop = null;
        state.isLiveRecording = false;
      }
    } catch (e) {
      console.error('[PlayBar]', e?.message || '停止失败');
    } finally {
      console.log('[PlayBar] 小面板清除计秒器');
      stopCounter();
      state.isFileRecognizing = false;
    }
  }

  function f_taskList() {
    if (!loginGate()) return;
    showFileTaskList.value = !showFileTaskList.value;
  }

  return { state, f_toggleRecording, handleAudioAiClick, onAudioFileChosen, stopAllRecognition, f_taskList, fileStreamClient };
}

// The play bar's recognition controls: the live run, the single-file run, the switch to the
// file task list, and stopping everything. The pieces a run uses (key fetch, capture and
// recognition, subtitles, typing, usage reports, the task store, the login state) come in as
// `deps`, so the bar wires the real ones and tests their fakes.
import { reactive } from 'vue';
import { joinText } from '../shared/textJoin.js';

const SPINNER = ['♬', '♩', '♭', '♪', '♫'];
const KEY_REQUEST = { api_target: 'aliyun', api_type: 'realtime' };
const UNDECODABLE = 'Unable to decode audio data';
// Any failure to decode the chosen file, whatever words the engine found for it.
const undecodable = (report) => !!report?.undecodable || errorText(report) === UNDECODABLE;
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
  // The kind of run being started ('live' or 'file': key fetch, microphone, connection), or
  // null: nothing else may start meanwhile.
  let starting = null;
  // What the service billed in this run, why it failed (its first reason), and whether that
  // failed run has been settled (recorded, billed, its subtitles offered).
  let liveBilled = 0;
  let liveFailed = null;
  let liveSettled = false;
  // The stop of the live run under way (the user's, or the end of a failed run), and a failure
  // that came while the run was still starting.
  let liveStopping = null;
  let failedWhileStarting = false;

  const wx = () => (login.wxInfo && 'value' in login.wxInfo ? login.wxInfo.value : login.wxInfo) ?? {};
  const loggedIn = () => !!login.isLogined.value;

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

  function hidePanelLater() {
    if (hidePanel) timers.clearTimeout(hidePanel);
    hidePanel = timers.setTimeout(() => {
      state.showRecognitionPanel = false;
      hidePanel = null;
    }, 5000);
  }

  // The end of a run: what is billed is one figure, stored in the record, shown and reported;
  // the run's subtitles are offered and none is left for the next run.
  async function settle(task, { status, message, seconds, usageType }) {
    const srt = liveSrt.generateCurrentSrt();
    if (task) {
      task.status = status;
      if (message !== undefined) task.message = message;
      task.usageSec = seconds;
      task.srt = srt;
      await write(task);
    } else console.warn('[PlayBar] addedTask2 尚未初始化');
    if (status === 'completed') {
      toast({ type: 'success', message: `识别完成！ 本次计费时长: ${billedText(seconds)}`, duration: 6000, offset: 190 });
      reportRecognitionUsage(seconds, usageType);
    } else if (seconds > 0) reportRecognitionUsage(seconds, usageType);
    if (srt) askSaveSrt(srt);
    liveSrt.reset();
    hidePanelLater();
  }

  function complete(task, usageType) {
    // The count stops where it is billed, so the row shows what the toast says.
    if (usageType === 'record') stopCounter();
    return settle(task, { status: 'completed', seconds: state.recognitionSeconds, usageType });
  }

  // A live run the service failed or lost ends as failed, once: the record keeps the reason
  // and the text so far, and what the service billed is the figure stored, shown and reported.
  async function settleFailedLive() {
    if (liveSettled || !liveFailed) return;
    liveSettled = true;
    showFailed();
    state.recognitionSeconds = liveBilled;
    await settle(liveTask, { status: 'error', message: liveFailed, seconds: liveBilled, usageType: 'record' });
  }

  const liveCallbacks = {
    async onResult(item) {
      const sentence = item?.sentence;
      if (!sentence?.sentence_end) return;
      console.log('[PlayBar] 识别结果:', sentence.text, item.usageSec);
      const billed = item.usageSec > 0;
      // The text shows first: the speaker waits for nothing else. Results come in order, so
      // the editor still takes them in the order the record does.
      if (billed && liveTask) typewriterInsert(sentence.text);
      const srt = liveSrt.addSentence(sentence);
      if (!billed) return;
      liveBilled = item.usageSec;
      const task = liveTask;
      if (!task) return;
      task.usageSec = state.recognitionSeconds;
      task.results_text = joinText(task.results_text, sentence.text);
      task.srt = srt;
      await write(task);
    },
    async onError(error) {
      const text = errorText(error);
      console.error('[PlayBar] 识别出错：', text);
      // The first failure is the run's reason; what follows from it (the connection closing
      // after a failed task) adds nothing.
      if (liveFailed) return;
      liveFailed = text || '识别失败';
      // The service has given the run up, or cannot be reached: the row says so and the run
      // ends by itself, microphone and counter included, ready for the next one. A failure
      // during the user's own stop is settled when that stop is done.
      if (starting === 'live') failedWhileStarting = true;
      else if (!liveStopping && state.isLiveRecording) {
        showFailed();
        endLive(false).then(showFailed);
      }
      if (!liveTask) return;
      liveTask.status = 'error';
      liveTask.message = liveFailed;
      await write(liveTask);
    },
    async onComplete() {
      // A failed task is settled as failed when its run has ended.
      if (liveFailed) return undefined;
      return complete(liveTask, 'record');
    },
    onStatus: setStatus,
  };

  async function f_toggleRecording() {
    if (state.isFileRecognizing || starting === 'file') {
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
    starting = 'live';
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
      liveSettled = false;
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
      starting = null;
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
      await settleFailedLive();
    })().finally(() => {
      liveStopping = null;
    });
    return liveStopping;
  }

  // Single-file runs.
  const fileStreamClient = createFileStreamClient({
    onStatus(text) {
      console.log('[PlayBar] [状态]', text);
      state.recognitionStatus = text;
    },
    async onError(report) {
      const text = undecodable(report) ? '读取失败格式不支持' : errorText(report);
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
      fileTask.results_text = joinText(fileTask.results_text, sentence.text);
      fileTask.srt = srt;
      write(fileTask);
    },
    // The task finished, so the service billed it: the run completes even after a frame of
    // it could not be sent.
    onComplete() {
      return complete(fileTask, 'file');
    },
    onMessage(message) {
      console.log('[PlayBar] 收到消息:', message);
    },
  });

  function handleAudioAiClick(input) {
    if (!loginGate()) return;
    if (state.isLiveRecording || starting === 'live') {
      toast({ type: 'warning', message: '请先停止[实时录音转写]任务。若停止失败，可重启软件！', offset: 190 });
      return;
    }
    showFileTaskList.value = false;
    if (state.isFileRecognizing || starting === 'file') {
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
    starting = 'file';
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
      starting = null;
    }
  }

  async function stopAllRecognition() {
    try {
      await fileStreamClient.stop();
      if (liveStopping || liveStop) await endLive(false);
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

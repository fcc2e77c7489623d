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
// The system's reasons a file step fails, in the program's words; any other stays as the
// system gave it.
const OS_ERROR_WORDS = {
  1: '没有访问权限',
  2: '临时文件夹不存在',
  5: '磁盘读写错误',
  13: '没有访问权限',
  20: '临时文件夹不存在',
  28: '磁盘空间不足',
  30: '磁盘为只读',
  122: '磁盘配额已用完',
};
export function systemReasonInWords(text) {
  const code = /\(os error (\d+)\)/.exec(text)?.[1] ?? (/no space left on device/i.test(text) ? '28' : undefined);
  return OS_ERROR_WORDS[code] ?? text;
}
// The toast of a single-file run whose file could not be decoded: only then is another format
// the advice.
const FORMAT_ADVICE = '读取音频流错误,请转换成mp3格式或使用任务列表模式重试。';
const SOURCE_UNREADABLE = '无法读取所选文件，请确认文件仍在原处且可以打开';
// The end of a run whose record could not be stored: the text is still in the editor.
const RECORD_NOT_SAVED = '识别记录保存失败，识别文字已保留在编辑器中，请及时保存。本次计费时长: ';
// A live run that the service ended: its reason.
const liveFailedText = (reason) => `识别失败：${reason}`;
// How long a live sentence waits for its record write before it is typed all the same.
const TYPE_AFTER_WRITE_MS = 1000;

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
  // The ends of runs still under way (the record's last write, the usage report): stopping
  // everything waits for them, so that a window closed right after loses neither.
  const ending = new Set();
  function track(promise) {
    const p = Promise.resolve(promise).catch((e) => console.error('[PlayBar]', e));
    ending.add(p);
    p.finally(() => ending.delete(p));
    return p;
  }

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

  // Resolves false when the record could not be stored.
  const write = async (task) => (await taskStore.updateTask({ ...task })) !== false;

  function hidePanelLater() {
    if (hidePanel) timers.clearTimeout(hidePanel);
    hidePanel = timers.setTimeout(() => {
      state.showRecognitionPanel = false;
      hidePanel = null;
    }, 5000);
  }

  // The end of a run: what is billed is one figure, stored in the record, shown and reported;
  // the run's subtitles are offered and none is left for the next run.
  // A record that could not be stored (a full disk) ends in no success: the user is told, and
  // the text stays in the editor with the subtitles offered. The service was used all the
  // same, so its seconds are reported.
  async function settle(task, { status, message, seconds, usageType }) {
    const srt = liveSrt.generateCurrentSrt();
    let saved = false;
    if (task) {
      task.status = status;
      if (message !== undefined) task.message = message;
      task.usageSec = seconds;
      task.srt = srt;
      saved = await write(task);
    } else console.warn('[PlayBar] addedTask2 尚未初始化');
    if (!saved) toast({ type: 'error', message: `${RECORD_NOT_SAVED}${billedText(seconds)}`, duration: 10000, offset: 190 });
    else if (status === 'completed') toast({ type: 'success', message: `识别完成！ 本次计费时长: ${billedText(seconds)}`, duration: 6000, offset: 190 });
    if (status === 'completed' || seconds > 0) track(reportRecognitionUsage(seconds, usageType));
    // Without a stored record the prompt holds the only copy of the subtitles.
    if (srt) askSaveSrt(srt, { stored: saved });
    liveSrt.reset();
    hidePanelLater();
  }

  function complete(task, usageType) {
    // The count stops where it is billed, so the row shows what the toast says.
    if (usageType === 'record') stopCounter();
    return track(settle(task, { status: 'completed', seconds: state.recognitionSeconds, usageType }));
  }

  // A live run the service failed or lost ends as failed, once: the record keeps the reason
  // and the text so far, and what the service billed is the figure stored, shown and reported.
  async function settleFailedLive() {
    if (liveSettled || !liveFailed) return;
    liveSettled = true;
    showFailed();
    state.recognitionSeconds = liveBilled;
    await track(settle(liveTask, { status: 'error', message: liveFailed, seconds: liveBilled, usageType: 'record' }));
  }

  const liveCallbacks = {
    async onResult(item) {
      const sentence = item?.sentence;
      if (!sentence?.sentence_end) return;
      console.log('[PlayBar] 识别结果:', sentence.text, item.usageSec);
      const billed = item.usageSec > 0;
      const srt = liveSrt.addSentence(sentence);
      if (!billed) return;
      liveBilled = item.usageSec;
      const task = liveTask;
      if (!task) return;
      task.usageSec = state.recognitionSeconds;
      task.results_text = joinText(task.results_text, sentence.text);
      task.srt = srt;
      // The record holds a sentence before the editor shows it, so that a program killed at any
      // moment leaves the text it showed. A write that hangs (a failing disk) keeps the speaker
      // waiting a moment only. Results come in order, and so do their writes and the typing.
      const written = write(task);
      let wait;
      await Promise.race([written, new Promise((resolve) => (wait = timers.setTimeout(resolve, TYPE_AFTER_WRITE_MS)))]);
      timers.clearTimeout(wait);
      typewriterInsert(sentence.text);
      await written;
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
        toast({ type: 'error', message: liveFailedText(liveFailed), duration: 6000, offset: 190 });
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
    if (failedWhileStarting && state.isLiveRecording) {
      toast({ type: 'error', message: liveFailedText(liveFailed), duration: 6000, offset: 190 });
      endLive(false).then(showFailed);
    }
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
      const step = TEMPORARY_FILE_STEPS[report?.temporaryFile];
      // The medium's format is only blamed, and another format only advised, when the file
      // could not be decoded; any other failure (a step of the temporary file, the chosen file
      // no longer readable, the service's refusal or a lost connection) is told as itself, in
      // the record and in the toast alike.
      const format = !step && undecodable(report);
      let text;
      if (step) text = `${step}：${systemReasonInWords(errorText(report))}`;
      else if (format) text = '读取失败格式不支持';
      else if (report?.sourceFile) text = SOURCE_UNREADABLE;
      else text = errorText(report) || '未知错误';
      if (fileTask) {
        fileTask.status = 'error';
        fileTask.message = text;
        write(fileTask);
      } else console.warn('[PlayBar] addedTask2 尚未初始化');
      toast({ type: 'error', message: format ? FORMAT_ADVICE : text, offset: 190 });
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

  // Completes once the runs have stopped and their ends (the record's last write, the usage
  // report) are done; each of those is bounded by itself.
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
    while (ending.size) await Promise.allSettled([...ending]);
  }

  function f_taskList() {
    if (!loginGate()) return;
    showFileTaskList.value = !showFileTaskList.value;
  }

  return { state, f_toggleRecording, handleAudioAiClick, onAudioFileChosen, stopAllRecognition, f_taskList, fileStreamClient };
}

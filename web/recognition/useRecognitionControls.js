// The play bar's recognition controls wired to the program's real pieces: the vendor's key
// fetch and usage reports, capture and real-time recognition, file streaming, the live
// subtitle generator, the save prompt, the typing feed and the task store.
import { getApiKey, reportRecognitionUsage as reportUsage } from '../service/index.js';
import { LiveSrtGenerator, askSaveSrt } from '../subtitles/index.js';
import { showFileTaskList, taskStore } from '../shared/taskStore.js';
import { toast } from '../shared/toast.js';
import { createRecognitionControls } from './recognitionControls.js';
import { useSpeechRecognition } from './useSpeechRecognition.js';
import { createFileStreamClient } from './fileStreamAsrClient.js';

// A failed report is logged; the run has ended either way.
function reportRecognitionUsage(seconds, usageType) {
  return Promise.resolve(reportUsage(seconds, usageType)).catch((e) => console.error('[PlayBar] 上报用量失败', e));
}

// `login`: the play bar's {isLogined, showLogin, wxInfo}; `typewriterInsert`: the editor's feed.
export function useRecognitionControls({ login, typewriterInsert }) {
  const controls = createRecognitionControls({
    getApiKey,
    taskStore,
    login,
    showFileTaskList,
    useSpeechRecognition,
    createFileStreamClient,
    liveSrt: new LiveSrtGenerator(),
    typewriterInsert,
    reportRecognitionUsage,
    askSaveSrt,
    toast: ({ type, message, ...options }) => toast(type, message, options),
  });
  const recognition = controls.state;
  return {
    ...controls,
    recognition,
    running: () => recognition.isLiveRecording || recognition.isFileRecognizing,
    // The status row's stop button.
    stopRecognition: controls.stopAllRecognition,
  };
}

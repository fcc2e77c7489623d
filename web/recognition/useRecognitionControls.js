// The play bar's recognition controls wired to the program's real pieces: the vendor's key
// fetch, usage reports and login session, capture and real-time recognition, file streaming,
// the live subtitle generator, the save prompt, the typing feed and the task store.
import { getApiKey, isLogined, reportRecognitionUsage as reportUsage, wxInfo } from '../service/index.js';
import { LiveSrtGenerator, askSaveSrt } from '../subtitles/index.js';
import { computed, watch } from 'vue';
import { runMarks, taskStore } from '../shared/taskStore.js';
import { showFileTaskList } from '../shared/viewState.js';
import { toast } from '../shared/toast.js';
import { createRecognitionControls } from './recognitionControls.js';
import { useSpeechRecognition } from './useSpeechRecognition.js';
import { createFileStreamClient } from './fileStreamAsrClient.js';

// A failed report is logged; the run has ended either way.
function reportRecognitionUsage(seconds, usageType) {
  return Promise.resolve(reportUsage(seconds, usageType)).catch((e) => console.error('[PlayBar] 上报用量失败', e));
}

// `askLogin`: shows the login overlay; `typewriterInsert`: the editor's feed.
export function useRecognitionControls({ askLogin, typewriterInsert }) {
  // The controls raise the login overlay's flag; the overlay itself is the root view's.
  const showLogin = computed({ get: () => false, set: (on) => on && askLogin() });
  // The record of the run going on marks itself as such until the run has ended, so that the
  // lists tell it from one left behind by a run that never finished.
  let current = null;
  const runStore = {
    async addTask(record) {
      // Marked before the row exists, so that no list loading meanwhile takes it for left behind.
      if (current) runMarks.end(current);
      current = record;
      runMarks.start(record);
      return taskStore.addTask(record);
    },
    updateTask: (record) => taskStore.updateTask(record),
  };
  const controls = createRecognitionControls({
    getApiKey,
    taskStore: runStore,
    login: { isLogined, showLogin, wxInfo },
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
  watch(
    () => recognition.isLiveRecording || recognition.isFileRecognizing,
    (on) => {
      if (on || !current) return;
      runMarks.end(current);
      current = null;
    },
  );
  return {
    ...controls,
    recognition,
    running: () => recognition.isLiveRecording || recognition.isFileRecognizing,
    // The status row's stop button.
    stopRecognition: controls.stopAllRecognition,
  };
}

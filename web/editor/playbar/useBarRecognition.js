// The play bar's recognition starters: live recording, a streamed file and the upload list, and
// the state their buttons and status row show. A run's text is typed into the document shown
// when the run started, and into no other.
import { ref, watch } from 'vue';
import { useRecognitionControls } from '../../recognition/index.js';
import { feedForDocument } from '../typing/typewriterInsert.js';

// `askLogin`: the root view's login overlay, for a guest pressing a starter.
export function useBarRecognition({ askLogin }) {
  let runFeed = feedForDocument();
  const controls = useRecognitionControls({ askLogin, typewriterInsert: (text) => runFeed(text) });
  watch(
    () => controls.running(),
    (on) => {
      if (on) runFeed = feedForDocument();
    },
    { flush: 'sync' },
  );
  // The hidden file input of the streamed-file starter.
  const audioAiInput = ref(null);

  return {
    recognition: controls.recognition,
    audioAiInput,
    running: controls.running,
    stopAllRecognition: controls.stopAllRecognition,
    stopRecognition: controls.stopRecognition,
    f_toggleRecording: () => controls.f_toggleRecording(),
    handleAudioAiClick: () => controls.handleAudioAiClick(audioAiInput.value),
    onAudioFileChosen: (files) => controls.onAudioFileChosen(files),
    f_taskList: () => controls.f_taskList(),
    toggleRecognitionPanel() {
      controls.recognition.showRecognitionPanel = !controls.recognition.showRecognitionPanel;
    },
  };
}

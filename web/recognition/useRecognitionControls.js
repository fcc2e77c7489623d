// The play bar hosts the recognition controls (live recording, streamed file, upload
// transcription) with their status row. They arrive with their own issue; until then these
// are their state and entry points, so that the bar, the close guard and the root view
// already talk to them through the names they will keep.
import { reactive } from 'vue';

export function useRecognitionControls() {
  const recognition = reactive({
    isLiveRecording: false,
    isFileRecognizing: false,
    showRecognitionPanel: false,
    recognitionStatus: '',
    recognitionSeconds: 0,
  });

  const notYet = (name) => () => console.info(`[PlayBar] ${name} is not available yet`);

  return {
    recognition,
    running: () => recognition.isLiveRecording || recognition.isFileRecognizing,
    f_toggleRecording: notYet('f_toggleRecording'),
    handleAudioAiClick: notYet('handleAudioAiClick'),
    f_taskList: notYet('f_taskList'),
    stopRecognition: notYet('stopRecognition'),
    async stopAllRecognition() {
      recognition.isLiveRecording = false;
      recognition.isFileRecognizing = false;
    },
  };
}

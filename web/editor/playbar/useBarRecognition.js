// The play bar's recognition starters: live recording, a streamed file and the upload list, and
// the state their buttons and status row show. A run's text is typed into the document shown
// when the run started, and into no other.
// The recognition modules are not needed for the first keystroke: they load once the editor has
// been drawn, or at the first press of a starter before that. Until then the buttons show the
// idle state.
import { computed, getCurrentScope, reactive, ref, shallowRef, watch } from 'vue';
import { editorDrawn } from '../startup.js';
import { feedForDocument } from '../typing/typewriterInsert.js';

// `askLogin`: the root view's login overlay, for a guest pressing a starter.
export function useBarRecognition({ askLogin }) {
  const idle = reactive({ isLiveRecording: false, isFileRecognizing: false, showRecognitionPanel: false, recognitionStatus: '', recognitionSeconds: 0 });
  const loaded = shallowRef(null);
  const scope = getCurrentScope();
  let loading = null;

  function load() {
    loading ??= import('../../recognition/index.js').then(({ useRecognitionControls }) => {
      // Made in the play bar's own scope, so that its watchers end with the play bar.
      scope.run(() => {
        let runFeed = feedForDocument();
        const controls = useRecognitionControls({ askLogin, typewriterInsert: (text) => runFeed(text) });
        watch(
          () => controls.running(),
          (on) => {
            if (on) runFeed = feedForDocument();
          },
          { flush: 'sync' },
        );
        loaded.value = controls;
      });
      // A play bar gone before the modules arrived has no controls to make.
      if (!loaded.value) throw new Error('the play bar has gone');
      return loaded.value;
    });
    return loading;
  }
  editorDrawn.then(load).catch((e) => console.error('[PlayBar] recognition not loaded:', e));

  // Once loaded, a press reaches the controls in the same turn (a file chooser opens only
  // within the user's own gesture).
  function withControls(act) {
    if (loaded.value) return act(loaded.value);
    return load().then(act, (e) => console.error('[PlayBar] recognition not loaded:', e));
  }

  const state = () => loaded.value?.recognition ?? idle;
  // The hidden file input of the streamed-file starter.
  const audioAiInput = ref(null);

  return {
    recognition: computed(state),
    state,
    audioAiInput,
    running: () => state().isLiveRecording || state().isFileRecognizing,
    stopAllRecognition: () => (loaded.value ? loaded.value.stopAllRecognition() : Promise.resolve()),
    stopRecognition: () => withControls((c) => c.stopRecognition()),
    f_toggleRecording: () => withControls((c) => c.f_toggleRecording()),
    handleAudioAiClick: () => withControls((c) => c.handleAudioAiClick(audioAiInput.value)),
    onAudioFileChosen: (files) => withControls((c) => c.onAudioFileChosen(files)),
    f_taskList: () => withControls((c) => c.f_taskList()),
    toggleRecognitionPanel: () =>
      withControls((c) => {
        c.recognition.showRecognitionPanel = !c.recognition.showRecognitionPanel;
      }),
  };
}

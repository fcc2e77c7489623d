// The editor's proofreading side (the cue highlighter and the facade's methods) arrives
// with its own issue. These are its entry points with the behaviour of an editor that has
// no record under proofreading, so the editor, the save handler and the root view already
// call them by the names they will keep.
export function useProofreading({ state }) {
  const notYet = (name) => (...args) => console.info(`[TinymceEditor] ${name} is not available yet`, ...args);
  return {
    initHighlighter: () => null,
    updateHighlight: () => {},
    clearHighlight: () => {},
    setSubtitles: notYet('setSubtitles'),
    setTaskToEditor: notYet('setTaskToEditor'),
    getCurrentTask: () => state.currentTaskInfo,
    // Nothing to write while no record is loaded.
    saveCorrection: async () => false,
    getCorrectionStats: () => state.correctionStats,
  };
}

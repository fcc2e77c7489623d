// Stand-in for opening and saving documents and auto-save, which arrive with their own
// issue. The root view calls these four operations; `currentFilePath` is its state.
export function useDocuments({ playBar, currentFilePath }) {
  return {
    async openDocument(path) {
      console.info('[documents] opening documents is not available yet:', path);
    },
    async saveDocument(path) {
      console.info('[documents] saving documents is not available yet:', path);
    },
    async saveFile() {
      if (!currentFilePath.value) playBar.value?.f_saveAsDoc?.();
    },
    armAutoSave() {},
  };
}

// The moment the editor has first been drawn: from then on it takes keys. Work that the page's
// start need not wait for (the audio library, record lists, the update check, the views that are
// not shown yet) waits for it instead, so that it does not hold the editor back.
let drawn;
export const editorDrawn = new Promise((resolve) => (drawn = resolve));

export function markEditorDrawn() {
  drawn();
}

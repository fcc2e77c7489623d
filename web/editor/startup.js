// The moment the editor has first been drawn. Work that the page's start need not wait for
// (loading the audio library) waits for it instead, so that it does not hold the editor back.
let drawn;
export const editorDrawn = new Promise((resolve) => (drawn = resolve));

export function markEditorDrawn() {
  drawn();
}

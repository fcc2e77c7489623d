// The moment the editor has first been drawn, shared with the rest of the page.
export { editorDrawn, markEditorDrawn } from '../shared/editorDrawn.js';

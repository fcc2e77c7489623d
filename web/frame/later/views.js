// The views of the main window that other parts of the program provide. Until each one
// lands, the frame runs with the small stand-in from ./placeholders/; replace its line
// here with the real component when it arrives.
export { default as PlayBar } from '../../editor/PlayBar.vue';
export { default as TinymceEditor } from '../../editor/TinymceEditor.vue';
export { default as InsertKeyBoard } from '../../editor/InsertKeyBoard.vue';
export { default as FileListASR } from './placeholders/FileListASR.vue';
export { default as JiaoDuiList } from './placeholders/JiaoDuiList.vue';

// The editor as the root window sees it: the play bar, the transcript editor and the
// shortcut-key panel. The root window receives them as application components (../views.js),
// so the frame never imports the editor's files.
export { default as PlayBar } from './playbar/PlayBar.vue';
export { default as TinymceEditor } from './TinymceEditor.vue';
export { default as InsertKeyBoard } from './InsertKeyBoard.vue';

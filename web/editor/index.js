// The editor as the root window sees it: the play bar, the transcript editor and the
// shortcut-key panel. The root window receives them as application components (../views.js),
// so the frame never imports the editor's files; the play bar asks the root window for the
// login and the member centre through its commands.
export { default as PlayBar } from './playbar/PlayBar.vue';
export { default as TinymceEditor } from './TinymceEditor.vue';
export { default as InsertKeyBoard } from './InsertKeyBoard.vue';

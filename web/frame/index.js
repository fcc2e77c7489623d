// The frame as the page entry sees it: the root view that main.js mounts. The frame shows the
// login and the member centre itself; the editor's views reach it as application components
// (../views.js) and ask it for the overlays through the play bar's commands, so neither folder
// imports the other's files.
export { default as App } from './App.vue';

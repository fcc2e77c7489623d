// The frame as the page entry and the editor see it: the root view that main.js mounts, and the
// member centre that the play bar opens. The play bar receives the member centre as an
// application component (../views.js), so the editor never imports the frame's files.
export { default as App } from './App.vue';
export { default as Member } from './member/Member.vue';

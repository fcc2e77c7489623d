// The frame as the editor sees it: the member centre that the play bar opens. The play bar
// receives it as an application component (../views.js), so the editor never imports the
// frame's files.
export { default as Member } from './member/Member.vue';

// Proofreading as the other subsystems see it: the editor's proofreading side (cue
// highlighter and facade methods) and the proofreading list dialog.
// Import these from here, never from the files behind them.
export { useProofreading } from './useProofreading.js';
export { default as JiaoDuiList } from './JiaoDuiList.vue';

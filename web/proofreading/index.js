// Proofreading as the other subsystems see it: the editor's proofreading side (cue
// highlighter and facade methods) and the proofreading list dialog.
// Import these from here, never from the files behind them.
// Views not shown when the page starts are loaded when first shown.
import { defineAsyncComponent } from 'vue';
export { useProofreading } from './useProofreading.js';
export const JiaoDuiList = defineAsyncComponent(() => import('./JiaoDuiList.vue'));

// File transcription as the other subsystems see it: the file task list beside the editor
// and the transcription-records page of the member centre.
// Import these from here, never from the files behind them.
// The file task list, not shown when the page starts, is loaded when first shown.
import { defineAsyncComponent } from 'vue';

export const FileListASR = defineAsyncComponent(() => import('./FileListASR.vue'));
export { default as TranscribeRecords } from './TranscribeRecords.vue';

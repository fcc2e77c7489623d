// File transcription as the other subsystems see it: the file task list beside the editor
// and the transcription-records page of the member centre.
// Import these from here, never from the files behind them.
export { default as FileListASR } from './FileListASR.vue';
export { default as TranscribeRecords } from './TranscribeRecords.vue';

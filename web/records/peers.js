// What file transcription takes from the other subsystems, through their public entries.
export { getApiKey, reportTaskUsageOnce } from '../service/index.js';
export { buildSrtFromTranscription, saveSrtFile, SrtEditor } from '../subtitles/index.js';

// What file transcription takes from the other subsystems, through their public entries.
export { buildSrtFromTranscription, saveSrtFile, SrtEditor } from '../subtitles/index.js';
// The account's key fetch (throws when it cannot answer) and once-only usage report (never throws).
export { getApiKey, reportTaskUsageOnce } from '../service/index.js';

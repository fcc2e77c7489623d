// What file transcription takes from the other subsystems, through their public entries.
export { buildSrtFromTranscription, saveSrtFile, SrtEditor } from '../subtitles/index.js';
// The account's key fetch (throws when it cannot answer), once-only usage report (never throws)
// and the logged-in user's key, which new records are stamped with.
export { getApiKey, reportTaskUsageOnce, globalUnionid } from '../service/index.js';

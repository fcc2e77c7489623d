// What file transcription takes from the other subsystems, through their public entries.
export { buildSrtFromTranscription, saveSrtFile, SrtEditor } from '../subtitles/index.js';

// The account's key fetch and once-only usage report. Its public entry is looked up rather than
// imported, so that these pages build before the account's client is part of the program;
// until then a job ends with the account's absence as its error.
const account = Object.values(import.meta.glob('../service/index.js', { eager: true }))[0] ?? {};

const unavailable = (name) => `账户服务不可用（${name}）`;

// Throws as the account's own key fetch does when it cannot answer.
export function getApiKey(...args) {
  if (typeof account.getApiKey !== 'function') throw new Error(unavailable('getApiKey'));
  return account.getApiKey(...args);
}

// Never throws, as the account's own report.
export async function reportTaskUsageOnce(...args) {
  if (typeof account.reportTaskUsageOnce !== 'function') return { success: false, message: unavailable('reportTaskUsageOnce') };
  return account.reportTaskUsageOnce(...args);
}

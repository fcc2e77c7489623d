// How a task record's values read in the lists that show records (the file task list, the
// transcription-records page and the proofreading list): clock text, date and time, and the
// status as a tag.
import { hmsText } from './formatDuration.js';
import { taskStatusLabels } from './taskStore.js';

// Seconds as HH:MM:SS, each rounded down and at least two digits (more hour digits from 100
// hours on); nothing to show (0, none, a negative or non-finite value) as "--:--:--".
export function clockText(seconds) {
  const s = Number(seconds);
  if (!(s > 0) || !Number.isFinite(s)) return '--:--:--';
  return hmsText(Math.floor(s));
}

const dateTimeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
});

// A time (milliseconds, a date or its text) as 2025/03/07 09:05, local time, 24-hour clock;
// none, or one that is not a time, as the empty text.
export function dateTimeText(value) {
  if (value === undefined || value === null) return '';
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '' : dateTimeFormat.format(d);
}

const tagTypes = { pending: 'info', uploading: 'primary', processing: 'warning', completed: 'success', error: 'danger' };

// The status as a tag: its label and Element Plus type; any other status shows its own text as info.
export function statusTag(status) {
  const known = Object.hasOwn(taskStatusLabels, status);
  return { text: known ? taskStatusLabels[status] : String(status ?? ''), type: (known && tagTypes[status]) || 'info' };
}

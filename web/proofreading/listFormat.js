// Display values of the proofreading list's rows.
import { taskStatusLabels } from '../shared/taskStore.js';

const tagTypes = { pending: 'info', uploading: 'primary', processing: 'warning', completed: 'success', error: 'danger' };

export function statusTag(status) {
  const known = Object.hasOwn(taskStatusLabels, status);
  return { text: known ? taskStatusLabels[status] : String(status ?? ''), type: (known && tagTypes[status]) || 'info' };
}

// Billed seconds as HH:MM:SS; "--:--:--" when nothing was billed.
export function clockText(seconds) {
  const s = Math.floor(Number(seconds) || 0);
  if (s <= 0) return '--:--:--';
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

const recordTimeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
});

// year/month/day hour:minute, 24-hour clock.
export function recordTime(value) {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '' : recordTimeFormat.format(d);
}

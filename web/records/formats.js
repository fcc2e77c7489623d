// Texts and presentation of the file task list and the records page.
import { taskStatusLabels } from '../shared/taskStore.js';

const pad2 = (n) => String(n).padStart(2, '0');

// Seconds as HH:MM:SS; 0 (or nothing) as "--:--:--".
export function clockText(seconds) {
  const s = Number(seconds);
  if (!s || !Number.isFinite(s)) return '--:--:--';
  const whole = Math.floor(s);
  return `${pad2(Math.floor(whole / 3600))}:${pad2(Math.floor((whole % 3600) / 60))}:${pad2(whole % 60)}`;
}

// The statistics bar's sum: "00:00:00" when zero.
export function totalClockText(seconds) {
  return seconds > 0 ? clockText(seconds) : '00:00:00';
}

export function sizeText(bytes) {
  if (!bytes) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let i = 0;
  while (i < units.length - 1 && bytes >= 1024 ** (i + 1)) i++;
  const value = Math.round((bytes / 1024 ** i) * 10) / 10;
  return `${String(value).replace(/\.0$/, '')}${units[i]}`;
}

export function typeText(fileName) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toUpperCase().slice(0, 4);
}

// 2025/03/07 09:05
export function dateTimeText(ms) {
  if (ms === undefined || ms === null) return '';
  return new Date(ms).toLocaleString('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  });
}

const presentation = {
  pending: { type: 'info', effect: 'plain', icon: 'fa-spinner fa-pulse', color: '#3b82f6' },
  uploading: { type: 'primary', effect: 'plain', icon: 'fa-upload', color: '#3b82f6' },
  processing: { type: 'warning', effect: 'plain', icon: 'fa-spinner fa-pulse', color: '#f59e0b' },
  completed: { type: 'success', effect: 'light', icon: 'fa-check', color: '#10b981' },
  error: { type: 'danger', effect: 'plain', icon: 'fa-exclamation-circle', color: '#ef4444' },
};

export function statusPresentation(status) {
  const known = Object.hasOwn(presentation, status) ? presentation[status] : { type: 'info', effect: 'plain', icon: 'fa-spinner fa-pulse', color: '#3b82f6' };
  return { ...known, label: Object.hasOwn(taskStatusLabels, status) ? taskStatusLabels[status] : String(status ?? '') };
}

// The video files of the list are marked with a film, everything else with a note.
export function listFileName(file) {
  return `${String(file.type).startsWith('video/') ? '🎥' : '🎵'} ${file.name}`;
}

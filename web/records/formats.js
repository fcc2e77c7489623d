// Texts and presentation of the file task list and the records page.
import { clockText, statusTag } from '../shared/taskTexts.js';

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

// How each status looks beyond its tag: the tag's effect, the icon and the progress colour. Any
// other status looks like "pending".
const looks = {
  pending: { effect: 'plain', icon: 'fa-spinner fa-pulse', color: '#3b82f6' },
  uploading: { effect: 'plain', icon: 'fa-upload', color: '#3b82f6' },
  processing: { effect: 'plain', icon: 'fa-spinner fa-pulse', color: '#f59e0b' },
  completed: { effect: 'light', icon: 'fa-check', color: '#10b981' },
  error: { effect: 'plain', icon: 'fa-exclamation-circle', color: '#ef4444' },
};

export function statusPresentation(status) {
  const { text, type } = statusTag(status);
  return { type, ...(Object.hasOwn(looks, status) ? looks[status] : looks.pending), label: text };
}

// The video files of the list are marked with a film, everything else with a note.
export function listFileName(file) {
  return `${String(file.type).startsWith('video/') ? '🎥' : '🎵'} ${file.name}`;
}

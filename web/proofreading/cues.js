// Subtitle cues as proofreading uses them: times in seconds, parsed from the system's SRT text,
// located in the editor's text, and written back as SRT after corrections.
import { formatSrtTime, parseSrtTime } from '../subtitles/index.js';
import { findFolded, fold, foldText } from './looseText.js';

// "HH:MM:SS,mmm" -> seconds, read loosely. A malformed time gives NaN, so the cue can be skipped.
export function srtTimeToSeconds(text) {
  const ms = parseSrtTime(text ?? '', { loose: true });
  return ms === null ? NaN : ms / 1000;
}

// Seconds -> "HH:MM:SS,mmm", through whole milliseconds to the nearest: a time read as seconds
// can be a hair below its milliseconds (1.001 s is 1000.99... ms), which dropping the fraction
// would move back by one.
export const secondsToSrtTime = (seconds) => formatSrtTime(Math.round(seconds * 1000));

// SRT text -> [{id, start, end, text}] in block order. Blocks with fewer than three non-blank
// lines, or whose number or times do not read, are skipped.
export function parseSRT(srt) {
  const cues = [];
  const text = String(srt ?? '')
    .replace(/^\uFEFF/, '')
    .replace(/\r\n?/g, '\n');
  for (const block of text.split('\n\n')) {
    if (!block.trim()) continue;
    const lines = block.split('\n').filter((l) => l.trim() !== '');
    // A cue whose text is empty has only its number and time lines.
    const times = lines[1]?.split(' --> ') ?? [];
    const emptyText = lines.length === 2 && times.length === 2 && times.every((t) => Number.isFinite(srtTimeToSeconds(t)));
    if (lines.length < 3 && !emptyText) continue;
    const id = Number.parseInt(lines[0], 10);
    const [from, to] = lines[1].split(' --> ');
    const start = srtTimeToSeconds(from);
    const end = srtTimeToSeconds(to);
    if (!Number.isFinite(id) || !Number.isFinite(start) || !Number.isFinite(end)) {
      console.error('[TextHighlighter] 跳过无法解析的字幕块:', lines[0]);
      continue;
    }
    cues.push({ id, start, end, text: lines.slice(2).join(' ').trim() });
  }
  return cues;
}

// Sorted by start; equal starts keep their order (Array.prototype.sort is stable).
export function sortCues(cues) {
  return [...cues].sort((a, b) => a.start - b.start);
}

// Locates each cue's text in the editor text, moving forward through it; a text not found after
// the previous cue is looked for from the beginning; not found at all gives no entry. A cue
// whose text is not in the editor text as it stands (its marks or blanks were stripped) is
// found with those left out, at the text's own positions.
export function buildTextMapping(cues, fullText) {
  const mapping = [];
  const folded = foldText(fullText);
  // The folded position of the first kept character at or after a position of the text.
  const foldedFrom = (pos) => {
    let low = 0;
    let high = folded.at.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (folded.at[mid] < pos) low = mid + 1;
      else high = mid;
    }
    return low;
  };
  const find = (t, from) => {
    const k = fullText.indexOf(t, from);
    if (k >= 0) return { start: k, end: k + t.length };
    return findFolded(folded, fold(t), foldedFrom(from));
  };
  let cursor = 0;
  for (const cue of cues) {
    const t = cue.text.trim();
    const found = t ? (find(t, cursor) ?? find(t, 0)) : null;
    if (!found) {
      console.error('[TextHighlighter] 字幕文本未在编辑器中找到:', t);
      continue;
    }
    mapping.push({ ...cue, startIndex: found.start, endIndex: found.end, fullText });
    cursor = found.end;
  }
  return mapping;
}

// The cue containing t (start <= t <= end) that bisection meets first, or null.
export function findCueAt(sorted, t) {
  let low = 0;
  let high = sorted.length - 1;
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const cue = sorted[middle];
    if (cue.start <= t && t <= cue.end) return cue;
    if (t < cue.start) high = middle - 1;
    else low = middle + 1;
  }
  return null;
}

// The corrected cues as SRT, numbered from 1 in time order, ending with one line break.
export function generateCorrectedSRT(cues) {
  return sortCues(cues)
    .map((c, i) => `${i + 1}\n${secondsToSrtTime(c.start)} --> ${secondsToSrtTime(c.end)}\n${c.text}\n`)
    .join('\n');
}

export function correctionStats(original, corrected, current) {
  const totalSegments = original.length;
  let changedSegments = 0;
  let changedChars = 0;
  original.forEach((o, i) => {
    const now = corrected[i]?.text ?? o.text;
    if (now !== o.text) {
      changedSegments += 1;
      changedChars += Math.abs(o.text.length - now.length);
    }
  });
  const index = current ? corrected.indexOf(current) : -1;
  return {
    totalSegments,
    changedSegments,
    currentSegmentIndex: index + 1,
    currentSegmentText: current?.text ?? '',
    // No cues: nothing changed, 0 percent.
    changePercentage: (totalSegments ? (changedSegments / totalSegments) * 100 : 0).toFixed(1),
    totalChars: original.reduce((n, o) => n + o.text.length, 0),
    changedChars,
  };
}

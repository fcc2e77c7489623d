// The one form of subtitle text in the program: SRT cues of four lines each (number, time
// line, one text line, empty line), LF line ends, times as HH:MM:SS,mmm. Lengths and
// positions of subtitle text are UTF-16 code units throughout, which is what JavaScript
// string lengths and indices already are.

// Every mark is a single character, matched literally.
export const CLEANING_MARKS = '。！？，；:;,.!?';
export const FILE_CLEANING_MARKS = CLEANING_MARKS + '、';
export const STRONG_BREAK_MARKS = '。！？.!?';
export const WEAK_BREAK_MARKS_LIVE = '，；,;:';
export const WEAK_BREAK_MARKS_FILE = '，；,;:、';
export const PUNCTUATION_LIKE_MARKS = '，。、；：！？,.;:!?';

// White space at the ends of a text: Unicode space separators, tab, vertical tab, form feed,
// LF, CR, U+2028, U+2029 and the byte-order mark.
const WHITE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029,
  0x202f, 0x205f, 0x3000, 0xfeff,
]);

function trimEnds(text, start, end) {
  const s = String(text);
  let a = 0;
  let b = s.length;
  if (start) while (a < b && WHITE.has(s.charCodeAt(a))) a++;
  if (end) while (b > a && WHITE.has(s.charCodeAt(b - 1))) b--;
  return a === 0 && b === s.length ? s : s.slice(a, b);
}

export const trimText = (text) => trimEnds(text, true, true);

export function isWhiteSpace(ch) {
  return ch.length === 1 && WHITE.has(ch.charCodeAt(0));
}

/** Separator characters: the punctuation-like marks and white space. */
export function isSeparator(ch) {
  return PUNCTUATION_LIKE_MARKS.includes(ch) || isWhiteSpace(ch);
}

// One pattern per set of marks, each mark taken literally.
const markPatterns = new Map();
function markPattern(marks) {
  let re = markPatterns.get(marks);
  if (!re) {
    const chars = [...new Set(marks)].map((c) => c.replace(/[\\\][^-]/g, '\\$&')).join('');
    re = chars ? new RegExp(`[${chars}]`, 'gu') : null;
    markPatterns.set(marks, re);
  }
  return re;
}

export function stripPunctuation(text, marks = CLEANING_MARKS, enabled = true) {
  if (!enabled) return trimText(text);
  const re = markPattern(String(marks));
  return trimText(re ? String(text).replace(re, '') : String(text));
}

const pad = (n, width) => String(n).padStart(width, '0');

/** Milliseconds (non-negative, possibly fractional) as SRT time text; fractions are dropped. */
export function formatSrtTime(ms) {
  // A negative or non-finite time has no SRT form; writing it as zero keeps the text readable
  // and ordered rather than producing "-1:..".
  const t = Number.isFinite(ms) && ms > 0 ? ms : 0;
  const hours = Math.floor(t / 3600000);
  const minutes = Math.floor((t % 3600000) / 60000);
  const seconds = Math.floor((t % 60000) / 1000);
  const millis = Math.floor(t % 1000);
  return `${pad(hours, 2)}:${pad(minutes, 2)}:${pad(seconds, 2)},${pad(millis, 3)}`;
}

// Hours have two digits or more (our own writer gives three from 100 hours on); people's files
// also use a dot before the milliseconds.
const TIME = /^(\d{1,}):([0-5]\d):([0-5]\d)[,.](\d{3})$/;
// Read loosely: minutes and seconds of one or two digits whatever their value, and one to three
// digits after the comma, read as the leading digits of the fraction ("1,5" is 1.5 seconds).
const LOOSE_TIME = /^(\d+):(\d{1,2}):(\d{1,2})[,.](\d{1,3})$/;

/**
 * SRT time text to milliseconds, or null when it is not a time.
 * @param {{loose?: boolean}} [options] loose: also take short or out-of-range fields, as the
 *   proofreading reader does
 */
export function parseSrtTime(text, { loose = false } = {}) {
  const m = (loose ? LOOSE_TIME : TIME).exec(trimText(text));
  if (!m) return null;
  return Number(m[1]) * 3600000 + Number(m[2]) * 60000 + Number(m[3]) * 1000 + Number(m[4].padEnd(3, '0'));
}

// A line break inside a cue's text would end the cue early for every reader.
const LINE_BREAKS = /\r\n|[\r\n\u2028\u2029]/g;
const HAS_LINE_BREAK = /[\r\n\u2028\u2029]/;
const oneLine = (text) => {
  const s = String(text ?? '');
  return HAS_LINE_BREAK.test(s) ? s.replace(LINE_BREAKS, ' ') : s;
};

/** One cue as SRT text, without the empty line that follows it. */
export function srtBlock(number, start, end, text) {
  const time = (t) => (typeof t === 'number' ? formatSrtTime(t) : t);
  return `${number}\n${time(start)} --> ${time(end)}\n${oneLine(text)}`;
}

/**
 * Writes cues as SRT text.
 * @param {{number?: number|string, start: number|string, end: number|string, text: string}[]} cues
 *   times as milliseconds or as time text (written as given)
 * @param {{numbering?: 'position'|'own', ending?: 'trimmed'|'blank'}} [options]
 *   numbering: 1, 2, 3 ... by position, or each cue's own number; ending: the whole text trimmed
 *   (no final line break) or each cue followed by its empty line
 */
export function writeSrt(cues, { numbering = 'position', ending = 'trimmed' } = {}) {
  const parts = cues.map((cue, i) => srtBlock(numbering === 'own' ? cue.number : i + 1, cue.start, cue.end, cue.text));
  if (parts.length === 0) return '';
  if (ending !== 'trimmed') return `${parts.join('\n\n')}\n\n`;
  // Trimming the whole text touches only its two ends, which lie in the first and last cue;
  // trimming those alone spares a pass over a text of many megabytes.
  const last = parts.length - 1;
  parts[0] = trimEnds(parts[0], true, last === 0);
  if (last > 0) parts[last] = trimEnds(parts[last], false, true);
  return parts.join('\n\n');
}

// A line that looks like a time line: a digit first and the arrow somewhere in it. Anything
// after the end time (position hints some tools write) is ignored.
const TIME_LINE_LIKE = /^\d.*-->/;
const TIME_LINE = /^(\S+)\s*-->\s*(\S+)(?:\s.*)?$/;
const CUE_NUMBER = /^\d+$/;
// Control characters other than tab, vertical tab and form feed mean the file is not text.
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const CONTROL = /[\u0000-\u0008\u000E-\u001F\u007F]/;
// Padding that some programs leave at the end of a text file (NUL bytes, the DOS end mark).
// eslint-disable-next-line no-control-regex -- control characters are what it looks for
const END_PADDING = /[\u0000\u001A]+$/;

const MAX_LISTED_PROBLEMS = 3;

function listProblems(problems) {
  const shown = problems.slice(0, MAX_LISTED_PROBLEMS).join('；');
  return problems.length > MAX_LISTED_PROBLEMS ? `${shown}；等共${problems.length}处` : shown;
}

/**
 * Reads SRT text as people's files really are: a byte-order mark, CRLF or CR line ends, cues
 * without numbers or without the blank line between them, blank lines inside a cue's text,
 * a dot before the milliseconds, hours past 99. All text lines after a cue's time line up to
 * the next cue become its text, joined with one blank.
 *
 * A text that cannot be taken apart without guessing is refused as a whole (`error`), never
 * read in part. Times that are out of order are read as they stand and reported (`warning`).
 *
 * @returns {{cues: {number: number, start: number, end: number, startTime: string, endTime: string, text: string}[],
 *   error: string|null, warning: string|null}}
 */
export function readSrt(text) {
  const source = String(text ?? '')
    .replace(/^\uFEFF/, '')
    .replace(END_PADDING, '');
  const lines = source.split(/\r\n|[\r\n\u2028\u2029]/).map(trimText);
  const refuse = (error) => ({ cues: [], error, warning: null });

  // A time line stands only where a cue begins: first in its block, or right after the cue's
  // number. Anywhere else a line is cue text, whatever it looks like ("3 --> 5 步骤"). A cue that
  // follows the previous one's text without a blank line is found by its number line followed
  // by a time line that reads.
  const blockStart = (i) => i === 0 || lines[i - 1] === '';
  const times = []; // {index, start, end}
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (CONTROL.test(line)) return refuse(`第${i + 1}行含有无法识别的字符，这不是文本字幕文件`);
    if (!TIME_LINE_LIKE.test(line)) continue;
    const afterNumber = i > 0 && CUE_NUMBER.test(lines[i - 1]);
    const headed = blockStart(i) || (afterNumber && blockStart(i - 1));
    if (!headed && !afterNumber) continue;
    const m = TIME_LINE.exec(line);
    const start = m && parseSrtTime(m[1]);
    const end = m && parseSrtTime(m[2]);
    if (start === null || end === null || !m) {
      if (!headed) continue;
      return refuse(`第${i + 1}行的时间无法识别：${line}`);
    }
    times.push({ index: i, start, end });
  }
  if (times.length === 0) {
    return lines.some((l) => l !== '')
      ? refuse('没有找到字幕时间行（形如 00:00:01,000 --> 00:00:04,000），这不是SRT字幕')
      : { cues: [], error: null, warning: null };
  }

  // Where each cue begins: its number line when the nearest non-empty line before its time
  // line (after the previous cue's time line) is a bare number, else the time line itself.
  const starts = times.map((t, k) => {
    const floor = k === 0 ? -1 : times[k - 1].index;
    let j = t.index - 1;
    while (j > floor && lines[j] === '') j--;
    return j > floor && CUE_NUMBER.test(lines[j]) ? { line: j, number: Number(lines[j]) } : { line: t.index, number: null };
  });

  for (let i = 0; i < starts[0].line; i++) {
    if (lines[i] !== '') return refuse(`第${i + 1}行：第一条字幕之前有无法识别的内容：${lines[i]}`);
  }

  const cues = times.map((t, k) => {
    const until = k + 1 < times.length ? starts[k + 1].line : lines.length;
    const text = lines
      .slice(t.index + 1, until)
      .filter((l) => l !== '')
      .join(' ');
    return {
      number: starts[k].number ?? k + 1,
      start: t.start,
      end: t.end,
      startTime: formatSrtTime(t.start),
      endTime: formatSrtTime(t.end),
      text,
    };
  });

  const problems = [];
  cues.forEach((cue, k) => {
    if (cue.end < cue.start) problems.push(`第${k + 1}条字幕的结束时间早于开始时间`);
    else if (k > 0 && cue.start < cues[k - 1].end) problems.push(`第${k + 1}条字幕与上一条时间重叠`);
  });
  return { cues, error: null, warning: problems.length ? `字幕时间有误：${listProblems(problems)}` : null };
}

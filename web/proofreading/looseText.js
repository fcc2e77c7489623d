// Finding a subtitle cue's text in the transcript when the cue has lost characters the
// transcript keeps. The subtitle builders strip marks from cue texts (with "delPunc", the
// default: commas, 、, colons...), and cues cut from Latin text lose their blanks, while the
// record's text keeps them all. So text is compared with punctuation and white space left out,
// and every match is given back as positions in the text's own characters.

const IGNORED = /[\p{P}\s\uFEFF]/u;

/** Whether a character (one UTF-16 unit) is left out when texts are compared. */
const ignored = (ch) => IGNORED.test(ch);

/** The text without the characters left out, and for each kept character its position in the text. */
export function foldText(text) {
  let folded = '';
  const at = [];
  for (let i = 0; i < text.length; i++) {
    if (ignored(text[i])) continue;
    folded += text[i];
    at.push(i);
  }
  return { folded, at };
}

/** The folded form of a text alone. */
export const fold = (text) => foldText(text).folded;

/**
 * Where `needle` (folded) occurs in a folded text from the folded position `from` on, as
 * {start, end} in the text's own positions: from its first kept character to just after its
 * last one, so marks around the match stay outside it and marks inside it are part of it.
 * Null when it does not occur, or when the needle is empty.
 */
export function findFolded({ folded, at }, needle, from = 0) {
  if (!needle) return null;
  const k = folded.indexOf(needle, from);
  if (k < 0) return null;
  return { start: at[k], end: at[k + needle.length - 1] + 1, foldedEnd: k + needle.length };
}

/**
 * The end (exclusive) of `needle` (folded) read in `text` from `start` on, skipping the
 * characters left out; -1 when the text there does not read as the needle. Leading left-out
 * characters are skipped too: `start` of the result is the first kept character.
 */
export function matchFoldedAt(text, start, needle) {
  if (!needle) return null;
  let i = start;
  while (i < text.length && ignored(text[i])) i++;
  const first = i;
  for (let j = 0; j < needle.length; i++) {
    if (i >= text.length) return null;
    if (ignored(text[i])) continue;
    if (text[i] !== needle[j]) return null;
    j++;
  }
  return { start: first, end: i };
}

/**
 * The characters the cue's builder stripped: those left out in comparing that the text found
 * for the cue holds and the cue's own text does not.
 */
export function strippedMarks(cueText, foundText) {
  const marks = new Set();
  for (const ch of foundText) if (ignored(ch) && !cueText.includes(ch)) marks.add(ch);
  return marks;
}

/**
 * A correction typed inside a highlight, as the cue's text: the stripped marks are left out
 * again and everything else is kept, so a corrected word does not bring the marks the
 * subtitles had lost back into them.
 */
export function withoutMarks(text, marks) {
  if (!marks?.size) return text;
  let out = '';
  for (const ch of text) if (!marks.has(ch)) out += ch;
  return out;
}

// Joining pieces of recognised text (words into cues, sentences into a transcript). Chinese is
// written without blanks, so its pieces are simply put together; Latin letters and digits need
// one blank where two words meet, and after a sentence's punctuation before the next word.

// A Latin letter (not its full-width form, which belongs to Chinese typesetting) or an ASCII
// digit.
const WORDLIKE = /^[0-9\p{Script=Latin}]$/u;
const FULL_WIDTH = /^[\uff00-\uffef]$/;
const SENTENCE_PUNCTUATION = new Set(['.', ',', '!', '?', ';', ':']);

export function isWordlike(ch) {
  return !!ch && WORDLIKE.test(ch) && !FULL_WIDTH.test(ch);
}

/** Whether a blank belongs between a text ending in `left` and one starting with `right`. */
export function needsBlank(left, right) {
  if (!isWordlike(right)) return false;
  return isWordlike(left) || SENTENCE_PUNCTUATION.has(left);
}

const lastUnit = (text) => text.slice(-1);
const firstUnit = (text) => text.slice(0, 1);

/** `left` followed by `right`, with one blank between them where two Latin pieces meet. */
export function joinText(left, right) {
  const a = String(left ?? '');
  const b = String(right ?? '');
  return needsBlank(lastUnit(a), firstUnit(b)) ? `${a} ${b}` : a + b;
}

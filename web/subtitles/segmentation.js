// Cutting recognised sentences into subtitle pieces. A sentence is cut at its punctuation
// first; every piece still longer than the line length is cut again by the first method that
// gives pieces: at pauses between words, before a connective word, or by force into even
// pieces moved to nearby punctuation and past particles.
//
// The live generator and the file-result segmenter share these steps and differ in a few
// rules, which `LIVE` and `FILE` below spell out. Times are milliseconds; a position p in a
// text of length L being cut over [S, E] maps to S + (E - S) * p / L.
import {
  FILE_CLEANING_MARKS,
  PUNCTUATION_LIKE_MARKS,
  STRONG_BREAK_MARKS,
  WEAK_BREAK_MARKS_FILE,
  WEAK_BREAK_MARKS_LIVE,
  isSeparator,
  stripPunctuation,
  trimText,
} from './srtText.js';
import { isWordlike, joinText } from '../shared/textJoin.js';

// 48 entries; "而且" stands twice, as the list has always had it.
export const defaultSemanticConnectors = Object.freeze([
  '然后',
  '但是',
  '所以',
  '因此',
  '然而',
  '而且',
  '并且',
  '同时',
  '另外',
  '此外',
  '不过',
  '可是',
  '虽然',
  '尽管',
  '如果',
  '假如',
  '因为',
  '由于',
  '总之',
  '综上所述',
  '换句话说',
  '也就是说',
  '例如',
  '比如',
  '特别是',
  '尤其是',
  '首先',
  '其次',
  '最后',
  '一方面',
  '另一方面',
  '不仅',
  '而且',
  '既',
  '又',
  '还',
  '也',
  '更',
  '甚至',
  '尤其',
  '特别',
  '当然',
  '自然',
  '明显',
  '实际上',
  '事实上',
  '其实',
  '总而言之',
]);

const PARTICLES = new Set(['的', '了', '着', '过', '地', '得', '和', '与', '及', '或', '而', '且']);
const PREPOSITIONS = Object.freeze(['在', '从', '到', '对', '关于', '对于', '由于', '因为', '如果', '虽然', '为', '以']);
const TRAILING_PARTICLES = new Set(['的', '地', '得', '了', '着', '过']);

const PUNCTUATION_LIKE = new Set(PUNCTUATION_LIKE_MARKS);

/** Rules of the live generator. */
export const LIVE = Object.freeze({
  breakMarks: new Set(STRONG_BREAK_MARKS + WEAK_BREAK_MARKS_LIVE),
  lookAround: new Set(PUNCTUATION_LIKE_MARKS + ' \u3000'),
  trailingParticleStep: true,
  nestedPauseBreak: true,
  cleanBrokenPieces: false,
  wordsOnBrokenPieces: false,
  forcedStartFromText: true,
  restJoinsWhenShort: true,
  logForcedByWords: true,
});

/** Rules of the file-result segmenter. */
export const FILE = Object.freeze({
  breakMarks: new Set(STRONG_BREAK_MARKS + WEAK_BREAK_MARKS_FILE),
  lookAround: new Set(FILE_CLEANING_MARKS + ' \u3000'),
  trailingParticleStep: false,
  nestedPauseBreak: false,
  cleanBrokenPieces: true,
  wordsOnBrokenPieces: true,
  forcedStartFromText: false,
  restJoinsWhenShort: false,
  logForcedByWords: false,
});

const STRONG = new Set(STRONG_BREAK_MARKS);

// Where word `w` lies in T when the text before it ends at `pos`: after the blanks that joined
// it to the word before, and, for a Latin word, up to and including the mark that follows it
// in T, so that a cut after the word never leaves its comma to the next piece. (Chinese words
// are placed by their own text alone, as they always have been.)
function wordSpan(T, pos, w) {
  const own = String(w.text ?? '');
  let start = pos;
  if (!own.startsWith(' ')) while (T[start] === ' ') start++;
  let end = start + own.length;
  const mark = String(w.punctuation ?? '');
  if (mark && isWordlike(own.slice(-1)) && T.startsWith(mark, end)) end += mark.length;
  return { start, end };
}

// Latin letters or digits on both sides of `cut`: the cut would split a word.
const insideWord = (T, cut) => cut > 0 && cut < T.length && isWordlike(T[cut - 1]) && isWordlike(T[cut]);

/**
 * A cut in T moved, where it would split a Latin word, to the nearer end of that word (its
 * start only when that leaves something after `from`), and past the marks that follow a Latin
 * word. Elsewhere, Chinese text above all, the cut stays where it is.
 */
export function cutBetweenWords(T, from, cut, marks) {
  if (insideWord(T, cut)) {
    let back = cut;
    while (back > from && isWordlike(T[back - 1])) back--;
    let ahead = cut;
    while (ahead < T.length && isWordlike(T[ahead])) ahead++;
    cut = back > from && cut - back <= ahead - cut ? back : ahead;
  }
  if (cut > 0 && isWordlike(T[cut - 1])) while (cut < T.length && T[cut] !== ' ' && marks.has(T[cut])) cut++;
  return cut;
}
const copyWord = (w) => ({ begin_time: w.begin_time, end_time: w.end_time, text: w.text, punctuation: w.punctuation });

/**
 * One cutter for one sentence's options.
 * @param {object} ctx
 * @param {object} ctx.variant LIVE or FILE
 * @param {object} ctx.options maxCharsPerLine, cleanPunctuation, punctuationMarks, enablePauseBreak,
 *   minPauseDuration, semanticConnectors
 * @param {(…args) => void} ctx.log
 */
export function createCutter({ variant, options, log }) {
  const max = options.maxCharsPerLine;

  function cleanText(text) {
    log('🤖 cleanText调用:', text);
    if (!options.cleanPunctuation) {
      const out = trimText(text);
      log('🔨 标点清理已禁用，只进行trim:', out);
      return out;
    }
    const out = stripPunctuation(text, options.punctuationMarks);
    log('🧹 标点清理已启用，清理后:', out);
    return out;
  }

  // Texts of the long-piece steps: trimmed, and for file results cleaned as well.
  const brokenText = (text) => (variant.cleanBrokenPieces ? cleanText(trimText(text)) : trimText(text));

  function segment(text, startTime, endTime, words = []) {
    return { text, startTime, endTime, words };
  }

  function interpolator(L, S, E) {
    const D = E - S;
    return (p) => (L > 0 ? S + (D * p) / L : S);
  }

  // ---- first cut -------------------------------------------------------------------------

  /** Live: only a word's `punctuation` cuts. */
  function splitSentenceByWords(text, S, E, words) {
    log('📊 splitSentenceByWords调用:', options.cleanPunctuation, words.length);
    if (words.length === 0) {
      log('📝 无词级别信息，cleanPunctuation值 :', options.cleanPunctuation);
      return [segment(cleanText(text), S, E)];
    }
    const out = [];
    let acc = '';
    let piece = null;
    for (const w of words) {
      acc = joinText(acc, w.text);
      if (!piece) piece = segment('', w.begin_time, w.end_time, [w]);
      else {
        piece.endTime = w.end_time;
        piece.words.push(w);
      }
      const mark = w.punctuation ?? '';
      if (variant.breakMarks.has(mark)) {
        if (!options.cleanPunctuation) acc += mark;
        piece.text = cleanText(acc);
        if (piece.text) out.push(piece);
        piece = null;
        acc = '';
      } else if (mark && !options.cleanPunctuation) {
        acc += mark;
      }
    }
    if (piece && acc) {
      piece.text = cleanText(acc);
      if (piece.text) out.push(piece);
    }
    return out;
  }

  /** File results: a mark in the word's own text counts first, and not every mark cuts. */
  function splitByPunctuation(text, S, E, words) {
    const out = [];
    let acc = '';
    let piece = null;
    for (const w of words) {
      const own = w.text ?? '';
      acc = joinText(acc, own);
      if (!piece) piece = segment('', w.begin_time, w.end_time, [w]);
      else {
        piece.endTime = w.end_time;
        piece.words.push(w);
      }
      let mark = null;
      if (variant.breakMarks.has(own)) mark = own;
      else if (variant.breakMarks.has(w.punctuation ?? '')) {
        mark = w.punctuation;
        if (!options.cleanPunctuation) acc += mark;
      }
      if (mark !== null && shouldBreakAtPunctuation(mark, acc.length)) {
        piece.text = cleanText(acc);
        if (piece.text) out.push(piece);
        piece = null;
        acc = '';
      }
    }
    if (piece && acc) {
      piece.text = cleanText(acc);
      if (piece.text) out.push(piece);
    }
    return out;
  }

  /**
   * Cut at every mark of `marks`, each piece up to and including its mark, timed by
   * interpolation over the sentence. `whole` says whether the text fits as it is.
   */
  function splitAtMarks(text, S, E, marks, whole) {
    if (whole) return [segment(cleanText(text), S, E)];
    const L = text.length;
    const at = interpolator(L, S, E);
    const out = [];
    let from = 0;
    for (let i = 0; i < L; i++) {
      if (!marks.has(text[i])) continue;
      const t = cleanText(text.slice(from, i + 1));
      if (t) out.push(segment(t, at(from), at(i + 1)));
      from = i + 1;
    }
    if (from === 0) return [segment(cleanText(text), S, E)];
    if (from < L) {
      const t = cleanText(text.slice(from));
      if (t) out.push(segment(t, at(from), E));
    }
    return out;
  }

  const splitSentenceByText = (text, S, E) => splitAtMarks(text, S, E, variant.breakMarks, text.length <= max);
  const splitByPunctuationTextOnly = (text, S, E) => splitAtMarks(text, S, E, new Set(options.punctuationMarks), cleanText(text).length <= max);

  // ---- long pieces -----------------------------------------------------------------------

  // Each word's place in T, in order. The blank that joined two Latin words lies between them.
  function mapWords(T, words) {
    const L = T.length;
    const mapped = [];
    let pos = 0;
    for (const w of words) {
      if (pos >= L) break;
      const { start, end } = wordSpan(T, pos, w);
      mapped.push({ word: w, charStart: start, charEnd: end });
      pos = end;
    }
    return mapped;
  }

  const wordsWithin = (mapped, from, to) => mapped.filter((m) => m.charStart >= from && m.charEnd <= to).map((m) => copyWord(m.word));

  function tryPauseBreak(T, S, E, words) {
    const L = T.length;
    const at = interpolator(L, S, E);
    const mapped = mapWords(T, words);
    if (mapped.length < 2) return null;

    const candidates = [];
    for (let i = 0; i + 1 < mapped.length; i++) {
      const gap = mapped[i + 1].word.begin_time - mapped[i].word.end_time;
      if (!(gap >= options.minPauseDuration)) continue;
      const p = mapped[i].charEnd;
      const score = Math.min(gap / 1000, 1) * 0.7 + (1 - Math.abs(p / L - 0.5) * 2) * 0.3;
      log('⏱️ 发现语气停顿: 在', `${T.slice(Math.max(0, p - 3), p)}|${T.slice(p, p + 3)}`, gap, score.toFixed(2));
      if (score >= 0.3) candidates.push(p);
    }
    if (candidates.length === 0) return null;

    const pieces = [];
    let c = 0;
    for (const p of candidates) {
      if (p - c < 3) continue;
      if (variant.nestedPauseBreak && p - c > 1.5 * max) {
        const inner = tryPauseBreak(T.slice(c, p), at(c), at(p), wordsWithin(mapped, c, p));
        if (inner) {
          pieces.push(...inner);
          c = p;
          continue;
        }
      }
      const t = brokenText(T.slice(c, p));
      if (t) {
        pieces.push(segment(t, at(c), at(p), variant.wordsOnBrokenPieces ? wordsWithin(mapped, c, p) : []));
        log('🎯 语气停顿断句: ', t, t.length);
      }
      c = p;
      if (pieces.length >= 2 && L - p <= max) break;
    }

    if (c < L) {
      const tail = T.slice(c);
      const trimmed = trimText(tail);
      if (variant.nestedPauseBreak) {
        if (trimmed && ![...trimmed].every(isSeparator)) {
          pieces.push(segment(trimmed, at(c), E));
        } else if (pieces.length) {
          const last = pieces[pieces.length - 1];
          last.text = trimText(last.text + tail);
          last.endTime = E;
          log('🔗 合并标点到前一段: ', last.text);
        } else {
          const t = cleanText(tail);
          if (t) pieces.push(segment(t, S, E));
        }
      } else if (trimmed) {
        const t = cleanText(trimmed);
        const tailWords = mapped.filter((m) => m.charStart >= c).map((m) => copyWord(m.word));
        if (t) pieces.push(segment(t, at(c), E, tailWords));
      }
    }

    for (const piece of pieces) if (piece.text.length > max) log('⚠️ 语气停顿分段仍然太长: ', piece.text, piece.text.length);
    return pieces.length >= 2 ? pieces : null;
  }

  function trySemanticBreak(T, S, E) {
    const L = T.length;
    const positions = new Set();
    for (const word of options.semanticConnectors) {
      if (!word) continue;
      for (let q = T.indexOf(word); q !== -1; q = T.indexOf(word, q + word.length)) {
        if (q > 5 && q < L - 5) positions.add(q);
      }
    }
    let best = null;
    for (const q of [...positions].sort((a, b) => a - b)) {
      if (q > max || L - q > max) continue;
      const balance = 100 - Math.abs(q - (L - q));
      if (best === null || balance > best.balance) best = { q, balance };
    }
    if (best === null) return null;
    const firstTrimmed = trimText(T.slice(0, best.q));
    const first = variant.cleanBrokenPieces ? cleanText(firstTrimmed) : firstTrimmed;
    const second = brokenText(T.slice(best.q));
    if (!first || !second) return null;
    const mid = S + ((E - S) * firstTrimmed.length) / L;
    log('✅ 语义断句成功: 在', T.slice(best.q, best.q + 5));
    return [segment(first, S, mid), segment(second, mid, E)];
  }

  function findBetterBreakPoint(T, from, proposed) {
    const L = T.length;
    let cut = proposed;
    if (cut >= L) return L;
    for (let d = 0; d <= 7; d++) {
      if (cut + d < L && variant.lookAround.has(T[cut + d])) {
        cut += d;
        break;
      }
      if (d > 0 && cut - d > from && variant.lookAround.has(T[cut - d - 1])) {
        cut -= d;
        break;
      }
    }
    if (PARTICLES.has(T[cut])) {
      for (let k = 1; k <= 3 && cut + k < L; k++) {
        if (!PARTICLES.has(T[cut + k])) {
          cut += k;
          break;
        }
      }
    }
    if (cut > 0) {
      const before = T.slice(Math.max(0, cut - 3), cut);
      const prep = PREPOSITIONS.find((p) => before.endsWith(p));
      if (prep) cut = Math.min(cut + prep.length, L);
    }
    if (variant.trailingParticleStep && cut > 0 && cut < L && TRAILING_PARTICLES.has(T[cut - 1]) && !PUNCTUATION_LIKE.has(T[cut]) && cut + 1 < L) {
      cut += 1;
    }
    return cutBetweenWords(T, from, Math.min(Math.max(cut, from + 1), L), variant.lookAround);
  }

  // What is left after the forced cuts stopped early joins the last piece, so no text is lost;
  // with no piece made at all it becomes the only one.
  function joinRest(pieces, T, b, S, E, planned) {
    if (b >= T.length) return;
    if (variant.restJoinsWhenShort && pieces.length >= planned) return;
    const rest = trimText(T.slice(b));
    if (!rest) return;
    if (pieces.length === 0) {
      const t = brokenText(rest);
      if (t) pieces.push(segment(t, S, E));
      return;
    }
    const last = pieces[pieces.length - 1];
    const joined = trimText(joinText(last.text, rest));
    last.text = variant.cleanBrokenPieces ? cleanText(joined) : joined;
    last.endTime = E;
  }

  function forceBreakByWords(T, S, E, words, n) {
    const L = T.length;
    const at = interpolator(L, S, E);
    const h = Math.ceil(L / n);
    const pieces = [];
    let b = 0;
    let next = 0;
    for (let i = 0; i < n; i++) {
      const target = i === n - 1 ? L : (i + 1) * h;
      let c = target;
      let last = -1;
      if (next < words.length) {
        let pos = b;
        let wordStart = b;
        let j = next;
        for (; j < words.length; j++) {
          const span = wordSpan(T, pos, words[j]);
          wordStart = span.start;
          pos = span.end;
          if (pos >= target) break;
        }
        if (j === words.length) j = words.length - 1;
        c = pos;
        last = j;
        if (Math.abs(c - target) > 0.3 * h && j > next) {
          c = wordStart;
          last = j - 1;
        }
      }
      if (c <= b) c = Math.min(b + h, L);
      if (i === n - 1) c = L;
      const raw = trimText(T.slice(b, c));
      if (!raw) break;
      const text = variant.cleanBrokenPieces ? cleanText(raw) : raw;
      const start = variant.forcedStartFromText ? at(c - raw.length) : at(b);
      const pieceWords = variant.wordsOnBrokenPieces && last >= next ? words.slice(next, last + 1).map(copyWord) : [];
      if (text) pieces.push(segment(text, start, at(c), pieceWords));
      if (last >= 0) next = last + 1;
      b = c;
      if (b >= L) break;
    }
    joinRest(pieces, T, b, S, E, n);
    if (variant.logForcedByWords) log('🔧 基于单词强制断句: ', pieces.length, L);
    return pieces;
  }

  function forceBreakHeuristic(T, S, E, n) {
    const L = T.length;
    const at = interpolator(L, S, E);
    const base = Math.floor(L / n);
    const extra = L % n;
    const pieces = [];
    let b = 0;
    for (let i = 0; i < n; i++) {
      const size = base + (i < extra ? 1 : 0);
      let cut = i === n - 1 ? L : findBetterBreakPoint(T, b, b + size);
      cut = Math.min(cut, L);
      const raw = trimText(T.slice(b, cut));
      if (!raw) break;
      const text = variant.cleanBrokenPieces ? cleanText(raw) : raw;
      if (text) pieces.push(segment(text, at(b), at(cut)));
      b = cut;
      if (b >= L) break;
    }
    joinRest(pieces, T, b, S, E, n);
    log('⚠️ 强制断句: ', T, pieces.length, L);
    return pieces;
  }

  function forceBreakSegment(T, S, E, words) {
    const n = Math.ceil(T.length / max);
    return words.length > 0 ? forceBreakByWords(T, S, E, words, n) : forceBreakHeuristic(T, S, E, n);
  }

  function breakLongPiece(piece) {
    const { text, startTime: S, endTime: E, words } = piece;
    log('⚠️ 长分段需要处理: ', text, text.length, max);
    if (options.enablePauseBreak && words.length >= 2) {
      const pieces = tryPauseBreak(text, S, E, words);
      if (pieces) {
        log('🎤 语气停顿断句成功: ', pieces.length);
        return pieces;
      }
    }
    return trySemanticBreak(text, S, E) ?? forceBreakSegment(text, S, E, words);
  }

  function breakLongPieces(pieces) {
    return pieces.flatMap((piece) => (piece.text.length <= max ? [piece] : breakLongPiece(piece)));
  }

  return {
    cleanText,
    splitSentenceByWords,
    splitSentenceByText,
    splitByPunctuation,
    splitByPunctuationTextOnly,
    tryPauseBreak,
    trySemanticBreak,
    findBetterBreakPoint,
    forceBreakSegment,
    breakLongPieces,
  };
}

/** Whether a mark found while cutting file results closes the piece, given its length so far. */
export function shouldBreakAtPunctuation(mark, length) {
  if (STRONG.has(mark)) return true;
  if (mark === '；' || mark === ';' || mark === '、') return length >= 2;
  if (mark === '，' || mark === ',') return length >= 2 && length <= 20;
  return false;
}

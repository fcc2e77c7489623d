// Subtitles of a finished file transcription: the sentences of its result document cut into
// cues ("full-smart"), or one cue per sentence ("simple", "smart").
import { appSettings } from './shared.js';
import { CLEANING_MARKS, FILE_CLEANING_MARKS, stripPunctuation, trimText, writeSrt } from './srtText.js';
import { FILE, createCutter, defaultSemanticConnectors } from './segmentation.js';
import { joinText } from '../shared/textJoin.js';

const defaultLog = (...args) => console.debug(...args);

export class SubtitleSegmenter {
  /**
   * @param {object} [options] every key overrides its default
   * @param {{settings?: object, log?: Function}} [env]
   */
  constructor(options = {}, { settings = appSettings, log = defaultLog } = {}) {
    this.options = {
      maxCharsPerLine: settings.maxWords,
      cleanPunctuation: settings.delPunc,
      punctuationMarks: FILE_CLEANING_MARKS,
      minPauseDuration: 200,
      enablePauseBreak: true,
      semanticConnectors: defaultSemanticConnectors,
      combineShortSentences: false,
      ...options,
    };
    this.log = log;
    this.cutter = createCutter({ variant: FILE, options: this.options, log });
    log('maxCharsPerLine:', this.options.maxCharsPerLine);
    log('cleanPunctuation:', this.options.cleanPunctuation);
  }

  processSentence(text, startTime, endTime, words = []) {
    const c = this.cutter;
    const list = Array.isArray(words) ? words : [];
    const pieces =
      list.length > 0 ? c.splitByPunctuation(text, startTime, endTime, list) : c.splitByPunctuationTextOnly(String(text ?? ''), startTime, endTime);
    return c.breakLongPieces(pieces);
  }
}

function sentencesOf(result) {
  const sentences = result?.transcripts?.[0]?.sentences;
  if (!Array.isArray(sentences)) throw new Error('转写结果中没有句子列表 (transcripts[0].sentences)');
  return sentences;
}

const hasWords = (s) => Array.isArray(s?.words) && s.words.length > 0;
const firstBegin = (words) => words[0].begin_time;
const lastEnd = (words) => words[words.length - 1].end_time;

/** Items of the sentences with words, each optionally joined with its successor. */
function sentenceItems(sentences, { combine, maxChars, textOf }) {
  const items = [];
  for (let i = 0; i < sentences.length; i++) {
    const s = sentences[i];
    if (!hasWords(s)) continue;
    const item = { text: textOf(s), start: firstBegin(s.words), end: lastEnd(s.words), words: [...s.words] };
    const next = sentences[i + 1];
    if (combine && hasWords(next)) {
      const joined = `${item.text} ${textOf(next)}`;
      if (joined.length <= maxChars) {
        item.text = joined;
        item.end = lastEnd(next.words);
        item.words.push(...next.words);
        i++;
      }
    }
    items.push(item);
  }
  return items;
}

export function buildSrtFullSmart(result, options = {}, env = {}) {
  const {
    maxCharsPerLine = 20,
    combineShortSentences = false,
    punctuationMarks = FILE_CLEANING_MARKS,
    minPauseDuration = 200,
    enablePauseBreak = true,
  } = options;
  const segmenter = new SubtitleSegmenter({ maxCharsPerLine, combineShortSentences, punctuationMarks, minPauseDuration, enablePauseBreak }, env);
  const items = sentenceItems(sentencesOf(result), { combine: combineShortSentences, maxChars: maxCharsPerLine, textOf: (s) => String(s.text ?? '') });
  const cues = [];
  for (const item of items) {
    for (const seg of segmenter.processSentence(item.text, item.start, item.end, item.words)) {
      // A piece left with no text (only marks, cleaned away) would be an empty cue.
      if (trimText(seg.text)) cues.push({ start: seg.startTime, end: seg.endTime, text: seg.text });
    }
  }
  return writeSrt(cues);
}

const isMark = (ch, marks) => ch.length === 1 && marks.includes(ch);
const endsWithMark = (word, marks) => isMark(String(word.punctuation ?? ''), marks) || isMark(String(word.text ?? '').slice(-1), marks);

export function buildSrtSmart(result, options = {}, { log = defaultLog } = {}) {
  const { maxCharsPerLine = 20, combineShortSentences = false, punctuationMarks = FILE_CLEANING_MARKS, cleanPunctuation = true } = options;
  log('cleanPunctuation-->', cleanPunctuation);
  const clean = (t) => (cleanPunctuation ? stripPunctuation(t, punctuationMarks) : trimText(t));
  const items = sentenceItems(sentencesOf(result), {
    combine: combineShortSentences,
    maxChars: maxCharsPerLine,
    textOf: (s) => clean(String(s.text ?? '')),
  }).filter((it) => it.text);
  const cues = [];
  for (const item of items) {
    if (item.text.length <= maxCharsPerLine) {
      cues.push({ start: item.start, end: item.end, text: item.text });
      continue;
    }
    let cue = null;
    const close = () => {
      const text = clean(cue.text);
      if (text) cues.push({ start: cue.start, end: cue.end, text });
    };
    item.words.forEach((w, k) => {
      const wordText = String(w.text ?? '');
      const startsNew = cue && cue.text && (joinText(cue.text, wordText).length > maxCharsPerLine || endsWithMark(item.words[k - 1], punctuationMarks));
      if (startsNew) {
        close();
        cue = null;
      }
      if (!cue) cue = { start: w.begin_time, end: w.end_time, text: wordText };
      else {
        cue.text = joinText(cue.text, wordText);
        cue.end = w.end_time;
      }
    });
    if (cue) close();
  }
  return writeSrt(cues);
}

export function buildSrtSimple(result) {
  const cues = [];
  for (const s of sentencesOf(result)) {
    if (!hasWords(s)) continue;
    const text = stripPunctuation(String(s.text ?? ''), CLEANING_MARKS);
    if (text) cues.push({ start: firstBegin(s.words), end: lastEnd(s.words), text });
  }
  return writeSrt(cues, { ending: 'blank' });
}

export function buildSrtFromTranscription(result, mode = 'full-smart') {
  if (mode === 'simple') return buildSrtSimple(result);
  if (mode === 'smart') return buildSrtSmart(result);
  return buildSrtFullSmart(result);
}

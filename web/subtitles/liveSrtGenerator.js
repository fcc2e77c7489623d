// Live subtitles: the final sentences of a recognition run, one at a time, cut into cues;
// after each sentence the SRT text of all cues so far.
import { appSettings } from './shared.js';
import { CLEANING_MARKS, srtBlock, trimText } from './srtText.js';
import { LIVE, createCutter, defaultSemanticConnectors } from './segmentation.js';

const defaultLog = (...args) => console.debug(...args);

export class LiveSrtGenerator {
  /**
   * @param {object} [staticOptions] options that override the settings-derived defaults
   * @param {{settings?: object, log?: Function, now?: () => number}} [env]
   */
  constructor(staticOptions = {}, { settings = appSettings, log = defaultLog, now = Date.now } = {}) {
    this.staticOptions = { ...staticOptions };
    this.entries = [];
    this.entryCounter = 1;
    this.written = { count: 0, text: '' };
    this.settings = settings;
    this.log = log;
    this.now = now;
  }

  // Built afresh at every use, so a change of the settings takes effect from the next sentence.
  get currentOptions() {
    return {
      maxCharsPerLine: this.settings.maxWords,
      cleanPunctuation: this.settings.delPunc,
      punctuationMarks: CLEANING_MARKS,
      enablePunctuationBreak: true,
      enablePauseBreak: true,
      minPauseDuration: 200,
      semanticConnectors: defaultSemanticConnectors,
      combineShortSentences: false,
      maxGapBetweenSentences: 1000,
      ...this.staticOptions,
    };
  }

  /** Adds one recognised sentence; answers the whole current SRT text. */
  addSentence(sentence) {
    if (!sentence || !sentence.sentence_end || !trimText(sentence.text ?? '')) return this.generateCurrentSrt();
    const options = this.currentOptions;
    const segments = this.processSentence(sentence, options);
    for (const segment of segments) this.processSegment(segment, options);
    this.log('📝 处理句子 #', sentence.sentence_id, sentence.text, segments.length);
    return this.generateCurrentSrt();
  }

  processSentence(sentence, options = this.currentOptions) {
    const cutter = createCutter({ variant: LIVE, options, log: this.log });
    const text = String(sentence.text ?? '');
    const S = sentence.begin_time;
    const E = sentence.end_time;
    const words = Array.isArray(sentence.words) ? sentence.words : null;
    let pieces;
    if (!options.enablePunctuationBreak) pieces = [{ text: cutter.cleanText(text), startTime: S, endTime: E, words: words ?? [] }];
    else if (words) pieces = cutter.splitSentenceByWords(text, S, E, words);
    else pieces = cutter.splitSentenceByText(text, S, E);
    return cutter.breakLongPieces(pieces);
  }

  processSegment(segment, options = this.currentOptions) {
    const text = trimText(segment.text ?? '');
    if (!text) return;
    const id = this.entryCounter++;
    const last = this.entries[this.entries.length - 1];
    if (
      options.combineShortSentences &&
      last &&
      segment.startTime - last.endTime < options.maxGapBetweenSentences &&
      `${last.text} ${segment.text}`.length <= options.maxCharsPerLine
    ) {
      last.text = `${last.text} ${segment.text}`;
      last.endTime = segment.endTime;
      this.log('✅ 合并分段: ', last.text);
      return;
    }
    this.entries.push({ id, startTime: segment.startTime, endTime: segment.endTime, text: segment.text, timestamp: this.now() });
    this.log('📄 添加新字幕分段 #', id, segment.text, segment.text.length);
  }

  // The text of every cue but the last is kept between calls: cues are only ever appended, and
  // only the last one is ever joined, so each sentence costs its own cues, not the whole run.
  generateCurrentSrt() {
    const n = this.entries.length;
    if (n === 0) return '';
    const block = (i) => {
      const e = this.entries[i];
      return srtBlock(i + 1, e.startTime, e.endTime, e.text);
    };
    let { count, text } = this.written;
    for (; count < n - 1; count++) text += `${block(count)}\n\n`;
    this.written = { count, text };
    return text + trimText(block(n - 1));
  }

  reset() {
    this.entries = [];
    this.entryCounter = 1;
    this.written = { count: 0, text: '' };
    this.log('🔄 SRT生成器已重置');
  }

  getEntries() {
    return this.entries.map((e) => ({ ...e }));
  }

  getEntryCount() {
    return this.entries.length;
  }

  getStats() {
    const n = this.entries.length;
    if (n === 0) return { totalEntries: 0, totalDuration: 0, avgCharsPerEntry: 0, totalCharacters: 0 };
    const totalCharacters = this.entries.reduce((sum, e) => sum + e.text.length, 0);
    return {
      totalEntries: n,
      totalDuration: this.entries[n - 1].endTime - this.entries[0].startTime,
      avgCharsPerEntry: Math.round((totalCharacters / n) * 100) / 100,
      totalCharacters,
    };
  }
}

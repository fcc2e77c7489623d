// Where recognised pieces meet: in the transcript the typing feed writes, in the cues of the live
// generator and the file segmenter, and in the SRT builders. Latin words get one blank between
// them; Chinese stays exactly as the pieces were.
import { describe, expect, it } from 'vitest';
import { joinText, needsBlank } from './textJoin.js';
import { createTypewriter } from '../editor/typing/typewriterInsert.js';
import { LiveSrtGenerator } from '../subtitles/liveSrtGenerator.js';
import { SubtitleSegmenter, buildSrtFullSmart, buildSrtSmart } from '../subtitles/subtitleSegmenter.js';
import { readSrt } from '../subtitles/srtText.js';

const quiet = () => {};
const word = (text, begin_time, end_time, punctuation = '') => ({ text, begin_time, end_time, punctuation });
const cueTexts = (srt) => readSrt(srt).cues.map((c) => c.text);

// left piece, right piece, the two joined
const JOINS = [
  ['Chinese + Chinese', '今天', '天气', '今天天气'],
  ['Latin + Latin', 'Capitals', 'Hello', 'Capitals Hello'],
  ['Latin + Chinese', 'iPhone', '手机', 'iPhone手机'],
  ['Chinese + Latin', '使用', 'Python', '使用Python'],
  ['digits + Latin', '42', 'apples', '42 apples'],
  ['Latin + digits', 'room', '101', 'room 101'],
  ['digits + Chinese', '2024', '年', '2024年'],
  ['accented Latin', 'café', 'olé', 'café olé'],
  ['full-width Latin is Chinese typesetting', 'ＡＢ', 'ＣＤ', 'ＡＢＣＤ'],
];

// left piece ending in punctuation, right piece
const AFTER_PUNCTUATION = [
  ['sentence end + Latin', 'paper.', 'And', 'paper. And'],
  ['comma + Latin', 'Yes,', 'please', 'Yes, please'],
  ['question + digits', 'Ready?', '3', 'Ready? 3'],
  ['Chinese full stop + Chinese', '你好。', '世界。', '你好。世界。'],
  ['Chinese full stop + Latin', '你好。', 'OK', '你好。OK'],
  ['sentence end + Chinese', 'OK.', '好的', 'OK.好的'],
  ['already a blank', 'Hello ', 'world', 'Hello world'],
];

function typeAll(texts, start = '') {
  let shown = start;
  const pending = [];
  const typewriterInsert = createTypewriter({
    insertUnit: (unit) => (shown += unit),
    lastUnit: () => shown.slice(-1),
    schedule: (fn) => pending.push(fn),
    cancel: () => {},
  });
  for (const t of texts) typewriterInsert(t);
  while (pending.length) pending.shift()();
  return shown;
}

// One final sentence of two words, 1 s each, with the punctuation given to the first.
function liveCues([left, right], { clean = true, mark = '' } = {}) {
  const gen = new LiveSrtGenerator({}, { settings: { maxWords: 20, delPunc: clean }, log: quiet });
  const words = [word(left, 0, 1000, mark), word(right, 1000, 2000)];
  return cueTexts(gen.addSentence({ sentence_id: 1, text: `${left}${mark}${right}`, begin_time: 0, end_time: 2000, sentence_end: true, words }));
}

function fileCues([left, right], { clean = true, mark = '' } = {}) {
  const seg = new SubtitleSegmenter({ maxCharsPerLine: 20, cleanPunctuation: clean }, { log: quiet });
  return seg.processSentence(`${left}${mark}${right}`, 0, 2000, [word(left, 0, 1000, mark), word(right, 1000, 2000)]).map((s) => s.text);
}

describe('joining two pieces', () => {
  it.each(JOINS)('%s: the rule', (_, left, right, joined) => {
    expect(joinText(left, right)).toBe(joined);
  });

  it.each([...JOINS, ...AFTER_PUNCTUATION])('%s: the typing feed types "%s" then "%s" as one text', (_, left, right, joined) => {
    expect(typeAll([left, right])).toBe(joined);
    expect(typeAll([right], left)).toBe(joined);
  });

  it.each(JOINS)('%s: the live generator makes one cue of the two words', (_, left, right, joined) => {
    expect(liveCues([left, right])).toEqual([joined]);
    expect(liveCues([left, right], { clean: false })).toEqual([joined]);
  });

  it.each(JOINS)('%s: the file segmenter makes one cue of the two words', (_, left, right, joined) => {
    expect(fileCues([left, right])).toEqual([joined]);
  });

  it('a mark that does not cut keeps its place before the blank; cleaning drops it', () => {
    expect(fileCues(['Note', 'this'], { clean: false, mark: ':' })).toEqual(['Note: this']);
    expect(fileCues(['Note', 'this'], { mark: ':' })).toEqual(['Note this']);
    expect(fileCues(['注意', '这个'], { clean: false, mark: ':' })).toEqual(['注意:这个']);
  });

  it('an empty piece adds nothing', () => {
    expect(typeAll(['Hello', '', 'world'])).toBe('Hello world');
    expect(needsBlank('', 'a')).toBe(false);
  });
});

describe('English through the cue builders', () => {
  const words = ['today', 'we', 'will', 'talk', 'about', 'the', 'weather', 'and', 'the', 'news'];
  const english = {
    transcripts: [
      {
        sentences: [
          {
            text: 'Today we will talk about the weather and the news.',
            words: words.map((w, i) => word(w, i * 300, i * 300 + 250, i === words.length - 1 ? '.' : '')),
          },
        ],
      },
    ],
  };

  // Every cue is made of whole words with one blank between them, and together they are the
  // sentence's words in order.
  function assertWholeWords(cues) {
    expect(cues.length).toBeGreaterThan(1);
    for (const cue of cues) {
      expect(cue.length).toBeLessThanOrEqual(20);
      for (const w of cue.split(' ')) expect(words).toContain(w);
    }
    expect(cues.join(' ').split(' ')).toEqual(words);
  }

  it('full-smart cuts a long sentence between words', () => {
    assertWholeWords(cueTexts(buildSrtFullSmart(english, {}, { settings: { maxWords: 20, delPunc: true }, log: quiet })));
  });

  it('smart cuts a long sentence between words', () => {
    assertWholeWords(cueTexts(buildSrtSmart(english, {}, { log: quiet })));
  });

  it('the live generator cuts a long sentence between words', () => {
    const gen = new LiveSrtGenerator({}, { settings: { maxWords: 20, delPunc: true }, log: quiet });
    const [s] = english.transcripts[0].sentences;
    assertWholeWords(cueTexts(gen.addSentence({ sentence_id: 1, ...s, begin_time: 0, end_time: 3000, sentence_end: true })));
  });
});

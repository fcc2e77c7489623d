import { describe, expect, test } from 'vitest';
import { SubtitleSegmenter, buildSrtFromTranscription, buildSrtFullSmart, buildSrtSmart, buildSrtSimple } from './subtitleSegmenter.js';
import { FILE, createCutter, defaultSemanticConnectors, shouldBreakAtPunctuation } from './segmentation.js';
import { FILE_CLEANING_MARKS, readSrt } from './srtText.js';
import { appSettings } from './shared.js';

const quiet = () => {};
const word = (text, begin_time, end_time, punctuation = '') => ({ text, begin_time, end_time, punctuation });
const result = (...sentences) => ({ transcripts: [{ sentences }] });
const texts = (srt) => readSrt(srt).cues.map((c) => c.text);
const PLAIN = '春夏秋冬东南西北金木水火土山川河海日月星辰风雨雷电江湖天空云';

// Words in a row, `dur` ms each, 50 ms apart unless `gaps` says otherwise after a word.
function row(textsOfWords, { start = 0, dur = 200, gaps = {}, marks = {} } = {}) {
  let t = start;
  return textsOfWords.map((text, i) => {
    const w = word(text, t, t + dur, marks[i] ?? '');
    t += dur + (gaps[i] ?? 50);
    return w;
  });
}
const sentenceOf = (words) => ({ text: words.map((w) => w.text + w.punctuation).join(''), words });
const chars = (s) => [...s];

function segmenter(options = {}, settings = { maxWords: 20, delPunc: true }) {
  return new SubtitleSegmenter(options, { settings, log: quiet });
}

describe('the segmenter', () => {
  test('its options come from the settings at construction, every given key overriding', () => {
    const log = [];
    const s = new SubtitleSegmenter({ minPauseDuration: 300 }, { settings: { maxWords: 12, delPunc: false }, log: (...a) => log.push(a) });
    expect(s.options).toMatchObject({
      maxCharsPerLine: 12,
      cleanPunctuation: false,
      punctuationMarks: FILE_CLEANING_MARKS,
      minPauseDuration: 300,
      enablePauseBreak: true,
      combineShortSentences: false,
    });
    expect(s.options.semanticConnectors).toBe(defaultSemanticConnectors);
    expect(log).toEqual([
      ['maxCharsPerLine:', 12],
      ['cleanPunctuation:', false],
    ]);
  });

  test.each([
    ['。', 1, true],
    ['!', 1, true],
    ['；', 1, false],
    ['；', 2, true],
    ['、', 1, false],
    ['、', 2, true],
    ['，', 1, false],
    ['，', 2, true],
    [',', 20, true],
    ['，', 21, false],
    [':', 5, false],
    ['：', 5, false],
  ])('mark %s after %s characters cuts: %s', (mark, length, cuts) => {
    expect(shouldBreakAtPunctuation(mark, length)).toBe(cuts);
  });

  test('a comma after 25 characters does not cut; the piece grows to the next mark and is then broken', () => {
    const words = row([...chars(PLAIN.slice(0, 25)), ...chars(PLAIN.slice(25, 30))], { marks: { 24: '，', 29: '。' } });
    const pieces = segmenter().processSentence('x', 0, 10000, words);
    expect(pieces.map((p) => p.text.length)).toEqual([15, 15]);
    expect(pieces.map((p) => p.text).join('')).toBe(PLAIN);
  });

  test('a word with 、 cuts once the piece has two characters; the ASCII colon never cuts', () => {
    const s = segmenter();
    expect(
      s
        .processSentence('x', 0, 1000, [word('一', 0, 100, '、'), word('二三', 150, 300, '、'), word('四', 350, 400, ':'), word('五', 450, 500)])
        .map((p) => p.text),
    ).toEqual(['一二三', '四五']);
  });

  test.each([
    [true, ['你好', '世界']],
    [false, ['你好。', '世界']],
  ])('a word whose text is 。 cuts the piece (cleaning %s)', (delPunc, out) => {
    const s = segmenter({}, { maxWords: 20, delPunc });
    const pieces = s.processSentence('你好。世界', 0, 1000, [word('你好', 0, 300), word('。', 300, 320, '。'), word('世界', 400, 1000)]);
    expect(pieces.map((p) => p.text)).toEqual(out);
    expect(pieces[0].words.length).toBe(2);
  });

  test('without words the text is cut at the twelve marks, timed by position', () => {
    const s = segmenter({ maxCharsPerLine: 10 });
    const pieces = s.processSentence('一二三四五、六七八九十:甲乙丙丁', 0, 1600);
    expect(pieces.map((p) => [p.text, p.startTime, p.endTime])).toEqual([
      ['一二三四五', 0, 600],
      ['六七八九十', 600, 1200],
      ['甲乙丙丁', 1200, 1600],
    ]);
    expect(s.processSentence('，一二三四五六七八九十。', 0, 100).map((p) => p.text)).toEqual(['一二三四五六七八九十']);
  });

  test('pause pieces are cleaned, carry the words inside them, and a stretch is not cut again', () => {
    const words = row(
      chars(PLAIN.slice(0, 15)).map((c, i) => PLAIN.slice(i * 2, i * 2 + 2)),
      { gaps: { 2: 200, 9: 800 } },
    );
    const pieces = segmenter({ maxCharsPerLine: 10 }).processSentence('x', 0, words.at(-1).end_time, words);
    expect(pieces.map((p) => p.text.length)).toEqual([20, 10]);
    expect(pieces.map((p) => p.words.length)).toEqual([10, 5]);
    expect(pieces[1].words[0]).toEqual(words[10]);
  });

  test('the forced cut by words starts each piece at the previous cut and carries its words', () => {
    const words = [word('天天天天天天天天天天', 0, 1000), word('地地地地地地地地地地', 1050, 2000), word('人人人人人', 2050, 2500)];
    const pieces = segmenter().processSentence('x', 0, 2500, words);
    expect(pieces.map((p) => [p.text.length, p.startTime, p.endTime, p.words.map((w) => w.text[0])])).toEqual([
      [10, 0, 1000, ['天']],
      [15, 1000, 2500, ['地', '人']],
    ]);
  });

  test('a 25-character sentence without marks becomes two cues whatever maxWords holds; one of 15 stays whole with maxWords 10', () => {
    const saved = { ...appSettings };
    try {
      appSettings.maxWords = 30;
      const long = buildSrtFromTranscription(result(sentenceOf(row(chars(PLAIN.slice(0, 25))))));
      expect(texts(long).map((t) => t.length)).toEqual([13, 12]);
      appSettings.maxWords = 10;
      expect(texts(buildSrtFromTranscription(result(sentenceOf(row(chars(PLAIN.slice(0, 15)))))))).toEqual([PLAIN.slice(0, 15)]);
    } finally {
      Object.assign(appSettings, saved);
    }
  });

  test('the look-around of the forced cut uses the twelve marks and has no trailing-particle step', () => {
    const cutter = createCutter({ variant: FILE, options: { maxCharsPerLine: 20, cleanPunctuation: true, punctuationMarks: FILE_CLEANING_MARKS }, log: quiet });
    expect(cutter.findBetterBreakPoint('字字字字字字字字字字：字字字字字字字字字字', 0, 8)).toBe(8);
    expect(cutter.findBetterBreakPoint('字字字字字字字字字字、字字字字字字字字字字', 0, 8)).toBe(10);
    expect(cutter.findBetterBreakPoint('字字字字字字字字字着字字字字字字字字字字字字', 0, 10)).toBe(10);
  });
});

describe('SRT from a transcription result', () => {
  const two = result(
    sentenceOf(row(['你好', '世界'], { marks: { 0: '，', 1: '。' } })),
    { text: '没有词', words: [] },
    sentenceOf(row(['再见', '朋友'], { start: 2000, marks: { 0: '、', 1: '。' } })),
  );

  test('cue numbers run on across sentences; sentences without words are skipped', () => {
    const srt = buildSrtFullSmart(two, {}, { settings: { maxWords: 20, delPunc: true }, log: quiet });
    expect(srt).toBe(
      [
        '1\n00:00:00,000 --> 00:00:00,200\n你好',
        '2\n00:00:00,250 --> 00:00:00,450\n世界',
        '3\n00:00:02,000 --> 00:00:02,200\n再见',
        '4\n00:00:02,250 --> 00:00:02,450\n朋友',
      ].join('\n\n'),
    );
  });

  test('"simple" keeps 、 and ends with an empty line; "full-smart" removes it and ends with the text', () => {
    const r = result(sentenceOf(row(['一', '二'], { marks: { 0: '、', 1: '。' } })));
    expect(buildSrtSimple(r)).toBe('1\n00:00:00,000 --> 00:00:00,450\n一、二\n\n');
    const saved = appSettings.delPunc;
    try {
      appSettings.delPunc = true;
      expect(buildSrtFromTranscription(r, 'full-smart')).toBe('1\n00:00:00,000 --> 00:00:00,450\n一二');
      expect(buildSrtFromTranscription(r, 'whatever')).toBe('1\n00:00:00,000 --> 00:00:00,450\n一二');
    } finally {
      appSettings.delPunc = saved;
    }
  });

  test('"smart" makes one cue per short sentence and cuts long ones at line length or after marks', () => {
    const long = sentenceOf(row(['一二三四五', '六七八九十', '甲乙丙丁戊', '己庚辛壬癸', '子丑', '寅卯'], { marks: { 1: '，' } }));
    const srt = buildSrtSmart(result(sentenceOf(row(['短句'], { marks: { 0: '。' } })), long), { maxCharsPerLine: 12 }, { log: quiet });
    expect(texts(srt)).toEqual(['短句', '一二三四五六七八九十', '甲乙丙丁戊己庚辛壬癸子丑', '寅卯']);
    expect(buildSrtFromTranscription(result(long), 'smart')).toBe(buildSrtSmart(result(long), {}, { log: quiet }));
  });

  test.each([
    ['all sentences without words', result({ text: '一', words: [] }, { text: '二', words: [] })],
    ['no sentences', result()],
    ['only marks', result(sentenceOf([word('。', 0, 10, '。')]))],
  ])('%s give the empty text in every mode', (_, r) => {
    for (const mode of ['simple', 'smart', 'full-smart']) expect(buildSrtFromTranscription(r, mode)).toBe('');
  });

  test('a result without a sentence list fails with a clear text', () => {
    expect(() => buildSrtFromTranscription({ transcripts: [{}] })).toThrow('转写结果中没有句子列表');
  });
});

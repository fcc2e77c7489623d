import { describe, expect, test } from 'vitest';
import { reactive } from 'vue';
import { LiveSrtGenerator } from './liveSrtGenerator.js';
import { LIVE, createCutter, defaultSemanticConnectors } from './segmentation.js';
import { readSrt, writeSrt } from './srtText.js';

const quiet = () => {};
const word = (text, begin_time, end_time, punctuation = '') => ({ text, begin_time, end_time, punctuation });
const sentence = (text, extra = {}) => ({ sentence_id: 1, text, begin_time: 0, end_time: 1000, sentence_end: true, ...extra });

function generator(settings = {}, staticOptions = {}) {
  const s = reactive({ maxWords: 20, delPunc: true, ...settings });
  return { gen: new LiveSrtGenerator(staticOptions, { settings: s, log: quiet, now: () => 1 }), settings: s };
}

const cuesOf = (srt) => readSrt(srt).cues.map((c) => [c.startTime, c.endTime, c.text]);
const textsOf = (srt) => readSrt(srt).cues.map((c) => c.text);

// Words of equal length laid out one after another: each lasts `dur` ms, `gap` ms apart, with
// `gaps` giving a longer pause after the word of that index.
function evenWords(texts, { dur = 200, gap = 50, gaps = {} } = {}) {
  let t = 0;
  return texts.map((text, i) => {
    const w = word(text, t, t + dur);
    t += dur + (gaps[i] ?? gap);
    return w;
  });
}

const han = (n, ch = '字') => ch.repeat(n);
// Thirty characters that are neither particles, prepositions nor connectives.
const PLAIN = '春夏秋冬东南西北金木水火土山川河海日月星辰风雨雷电江湖天空云';
const twoCharWords = (n) => Array.from({ length: n }, (_, i) => PLAIN.slice((i * 2) % 30, ((i * 2) % 30) + 2));

describe('what a sentence adds', () => {
  test('a sentence that is not final, or blank, adds nothing and answers the same text', () => {
    const { gen } = generator();
    expect(gen.addSentence(sentence('你好', { sentence_end: false }))).toBe('');
    expect(gen.addSentence(sentence(' \u3000 '))).toBe('');
    const first = gen.addSentence(sentence('你好'));
    expect(gen.addSentence(sentence('还没完', { sentence_end: false }))).toBe(first);
    expect(gen.addSentence(sentence('。，'))).toBe(first);
    expect(gen.getEntryCount()).toBe(1);
  });

  test('the text of all cues is answered after each sentence, trimmed, numbered by position', () => {
    const { gen } = generator();
    gen.addSentence(sentence('第一句。', { begin_time: 0, end_time: 900 }));
    const srt = gen.addSentence(sentence('第二句！', { begin_time: 1000, end_time: 2500 }));
    expect(srt).toBe('1\n00:00:00,000 --> 00:00:00,900\n第一句\n\n2\n00:00:01,000 --> 00:00:02,500\n第二句');
  });

  test('after a reset ids start again at 1 and the text is empty', () => {
    const { gen } = generator();
    gen.addSentence(sentence('一'));
    gen.addSentence(sentence('二'));
    gen.reset();
    expect(gen.generateCurrentSrt()).toBe('');
    gen.addSentence(sentence('三'));
    expect(gen.getEntries().map((e) => [e.id, e.text])).toEqual([[1, '三']]);
  });

  test('a one-character sentence is one cue with the sentence times', () => {
    const { gen } = generator();
    expect(cuesOf(gen.addSentence(sentence('好', { begin_time: 10, end_time: 300 })))).toEqual([['00:00:00,010', '00:00:00,300', '好']]);
  });

  test('stats describe the cues', () => {
    const { gen } = generator();
    expect(gen.getStats()).toEqual({ totalEntries: 0, totalDuration: 0, avgCharsPerEntry: 0, totalCharacters: 0 });
    gen.addSentence(sentence('一二', { begin_time: 100, end_time: 200 }));
    gen.addSentence(sentence('三', { begin_time: 300, end_time: 1100 }));
    expect(gen.getStats()).toEqual({ totalEntries: 2, totalDuration: 1000, avgCharsPerEntry: 1.5, totalCharacters: 3 });
  });
});

describe('cut at punctuation', () => {
  test.each([
    [true, ['你好', '世界']],
    [false, ['你好，', '世界。']],
  ])('words with ， and 。, cleaning %s', (delPunc, texts) => {
    const { gen } = generator({ delPunc });
    const srt = gen.addSentence(sentence('你好，世界。', { words: [word('你好', 0, 400, '，'), word('世界', 600, 1000, '。')] }));
    expect(cuesOf(srt)).toEqual([
      ['00:00:00,000', '00:00:00,400', texts[0]],
      ['00:00:00,600', '00:00:01,000', texts[1]],
    ]);
  });

  test.each([
    ['、', true, '你好世界'],
    ['、', false, '你好、世界'],
    ['：', true, '你好世界'],
    ['：', false, '你好：世界'],
  ])('punctuation %s does not cut (cleaning %s)', (mark, delPunc, text) => {
    const { gen } = generator({ delPunc });
    const srt = gen.addSentence(sentence('x', { words: [word('你好', 0, 400, mark), word('世界', 450, 1000)] }));
    expect(textsOf(srt)).toEqual([text]);
  });

  test('a word whose own text is a mark does not cut', () => {
    const { gen } = generator({ delPunc: false });
    const srt = gen.addSentence(sentence('x', { words: [word('你好', 0, 400), word('。', 400, 450), word('世界', 450, 1000)] }));
    expect(textsOf(srt)).toEqual(['你好。世界']);
  });

  test('an empty word list gives the cleaned sentence text over the sentence times', () => {
    const { gen } = generator();
    expect(cuesOf(gen.addSentence(sentence('，你好。', { words: [], begin_time: 5, end_time: 50 })))).toEqual([['00:00:00,005', '00:00:00,050', '你好']]);
  });

  test('without words a long text is cut at its marks, timed by position', () => {
    const { gen } = generator({ maxWords: 15 });
    const text = 'Hello world, this is a test. Another one!';
    const srt = gen.addSentence(sentence(text, { begin_time: 0, end_time: 4100 }));
    expect(cuesOf(srt)).toEqual([
      ['00:00:00,000', '00:00:01,200', 'Hello world'],
      ['00:00:01,200', '00:00:02,800', 'this is a test'],
      ['00:00:02,800', '00:00:04,100', 'Another one'],
    ]);
  });

  test('English words carry their blanks into the cue text', () => {
    const { gen } = generator({ delPunc: false });
    const words = [word('Hello ', 0, 300, ','), word('world', 350, 700, '.'), word('Bye', 900, 1200, '!')];
    expect(textsOf(gen.addSentence(sentence('Hello, world. Bye!', { words })))).toEqual(['Hello ,', 'world.', 'Bye!']);
  });

  test('with the punctuation cut off the sentence is one cleaned piece', () => {
    const { gen } = generator({}, { enablePunctuationBreak: false });
    expect(textsOf(gen.addSentence(sentence('你好，世界。', { words: [word('你好', 0, 400, '，'), word('世界', 600, 1000, '。')] })))).toEqual(['你好世界']);
  });
});

describe('long pieces', () => {
  test.each([
    [20, [20]],
    [21, [11, 10]],
    [45, [15, 15, 15]],
    [100, [20, 20, 20, 20, 20]],
  ])('a %s-character piece without words, marks or connectives gives pieces of %j', (n, lengths) => {
    const { gen } = generator();
    const srt = gen.addSentence(sentence(han(n), { begin_time: 0, end_time: n * 100 }));
    const cues = readSrt(srt).cues;
    expect(cues.map((c) => c.text.length)).toEqual(lengths);
    // The pieces tile the sentence's time in order.
    expect(cues[0].start).toBe(0);
    expect(cues.at(-1).end).toBe(n * 100);
    cues.slice(1).forEach((c, i) => expect(c.start).toBe(cues[i].end));
  });

  test('a pause of 300 ms in the middle scores 0.51 and cuts', () => {
    const log = [];
    const gen = new LiveSrtGenerator({}, { settings: { maxWords: 20, delPunc: true }, log: (...a) => log.push(a) });
    const words = evenWords(
      Array.from({ length: 10 }, () => '天地人'),
      { gaps: { 4: 300 } },
    );
    const srt = gen.addSentence(sentence('x', { words }));
    expect(textsOf(srt)).toEqual([han(5, '天地人'), han(5, '天地人')]);
    expect(log.find((a) => a[0] === '⏱️ 发现语气停顿: 在')?.[3]).toBe('0.51');
  });

  test('a pause of 250 ms at a tenth of the text scores 0.235 and does not cut', () => {
    const log = [];
    const gen = new LiveSrtGenerator({}, { settings: { maxWords: 20, delPunc: true }, log: (...a) => log.push(a) });
    const words = evenWords(
      Array.from({ length: 10 }, () => '天地人'),
      { gaps: { 0: 250 } },
    );
    const srt = gen.addSentence(sentence('x', { words }));
    expect(log.find((a) => a[0] === '⏱️ 发现语气停顿: 在')?.[3]).toBe('0.23');
    expect(log.some((a) => a[0] === '🎤 语气停顿断句成功: ')).toBe(false);
    expect(textsOf(srt).map((t) => t.length)).toEqual([15, 15]);
  });

  test('fifteen two-character words with one long pause cut inside the pause, by position', () => {
    const { gen } = generator();
    const words = evenWords(twoCharWords(15), { gaps: { 6: 600 } });
    expect(words.at(-1).end_time).toBe(4250);
    const cues = readSrt(gen.addSentence(sentence('x', { words }))).cues;
    expect(cues.map((c) => [c.text.length, c.startTime, c.endTime])).toEqual([
      [14, '00:00:00,000', '00:00:01,983'],
      [16, '00:00:01,983', '00:00:04,250'],
    ]);
  });

  test('a tail of marks after the last pause joins the last piece and takes the end', () => {
    const { gen } = generator({ delPunc: false });
    const words = [
      ...evenWords(
        Array.from({ length: 10 }, () => '天地人'),
        { gaps: { 4: 500, 9: 500 } },
      ),
    ];
    words.push(word('？！', 3200, 3300));
    const cues = readSrt(gen.addSentence(sentence('x', { words }))).cues;
    expect(cues.map((c) => c.text)).toEqual([han(5, '天地人'), `${han(5, '天地人')}？！`]);
    expect(cues[1].end).toBe(3300);
  });

  test('pieces of a pause break still longer than the line are kept', () => {
    const { gen } = generator({ maxWords: 10 });
    const words = evenWords(twoCharWords(12), { gaps: { 2: 500, 8: 600 } });
    const texts = textsOf(gen.addSentence(sentence('x', { words })));
    expect(texts.map((t) => t.length)).toEqual([6, 12, 6]);
    expect(texts.join('')).toBe(twoCharWords(12).join(''));
  });

  test('a stretch longer than one and a half lines between pauses is cut by its own pauses', () => {
    const { gen } = generator({ maxWords: 10 });
    // The 200 ms pause after the 6th character scores too low in the whole text (0.26) but
    // qualifies inside the 20-character stretch before the long pause (0.32).
    const words = evenWords(twoCharWords(15), { gaps: { 2: 200, 9: 800 } });
    const cues = readSrt(gen.addSentence(sentence('x', { words }))).cues;
    expect(cues.map((c) => c.text.length)).toEqual([6, 14, 10]);
    expect(cues.map((c) => c.text).join('')).toBe(twoCharWords(15).join(''));
    expect(cues[1].end).toBe(cues[2].start);
  });

  test.each([
    [20, [20, 20], '然后'],
    [5, [20, 20], null],
    [35, [20, 20], null],
  ])('a 40-character piece with 然后 at %s', (at, lengths, opener) => {
    const { gen } = generator();
    const text = han(at) + '然后' + han(38 - at);
    const texts = textsOf(gen.addSentence(sentence(text)));
    expect(texts.map((t) => t.length)).toEqual(lengths);
    if (opener) expect(texts[1].startsWith(opener)).toBe(true);
    else expect(texts.join('')).toBe(text);
  });

  test('the connective that balances the two halves best wins', () => {
    const { gen } = generator();
    const text = han(8) + '但是' + han(5) + '所以' + han(13);
    expect(textsOf(gen.addSentence(sentence(text))).map((t) => t.slice(0, 2))).toEqual(['字字', '所以']);
  });

  test('the forced cut by words gives a word back when it overshoots the target by too much', () => {
    const { gen } = generator();
    const words = [word(han(10, '天'), 0, 1000), word(han(10, '地'), 1050, 2000), word(han(5, '人'), 2050, 2500)];
    const cues = readSrt(gen.addSentence(sentence('x', { words }))).cues;
    expect(cues.map((c) => c.text)).toEqual([han(10, '天'), han(10, '地') + han(5, '人')]);
    expect(cues.map((c) => c.end)).toEqual([1000, 2500]);
  });

  test('changing the line length or the cleaning mid-run changes only later sentences', () => {
    const { gen, settings } = generator();
    gen.addSentence(sentence(han(25)));
    settings.maxWords = 30;
    settings.delPunc = false;
    const texts = textsOf(gen.addSentence(sentence(`${han(25)}。`, { words: [word(han(25), 0, 1000, '。')] })));
    expect(texts.map((t) => t.length)).toEqual([13, 12, 26]);
  });
});

describe('forced break points', () => {
  const cutter = createCutter({
    variant: LIVE,
    options: { maxCharsPerLine: 20, cleanPunctuation: true, punctuationMarks: '', semanticConnectors: defaultSemanticConnectors },
    log: quiet,
  });
  test.each([
    ['a mark ahead opens the next piece', '字字字字字字字字字字字字，字字字字字字字字', 10, 12],
    ['a mark behind closes this piece', '字字字字字字，字字字字字字字字字字字字字字', 10, 7],
    ['a blank ahead wins over a mark behind at the same distance', '字字字字字字字字，字 字字字字字字字字字字字', 10, 10],
    ['particles at the cut are passed, then a trailing one is kept', '字字字字字字字字字字的了字字字字字字字字字字', 10, 13],
    ['particles at the cut are passed', '字字字字字字字字字字和与字字字字字字字字字字', 10, 12],
    ['a preposition before the cut stays with what follows', '字字字字字字字字因为字字字字字字字字字字字字', 10, 12],
    ['a trailing particle before the cut is kept with this piece', '字字字字字字字字字着字字字字字字字字字字字字', 10, 11],
    ['a cut at the end stays at the end', '字字字字', 4, 4],
  ])('%s', (_, text, cut, expected) => {
    expect(cutter.findBetterBreakPoint(text, 0, cut)).toBe(expected);
  });
});

describe('the text of a long run', () => {
  test('is the same whether built cue by cue or at once, also with joined cues', () => {
    for (const combineShortSentences of [false, true]) {
      const { gen } = generator({ maxWords: 12 }, { combineShortSentences });
      let srt;
      for (let i = 0; i < 40; i++) {
        srt = gen.addSentence(sentence(i % 3 ? `第${i}句，有逗号。` : `短${i}`, { begin_time: i * 1000, end_time: i * 1000 + 800 }));
      }
      const cues = gen.getEntries().map((e) => ({ start: e.startTime, end: e.endTime, text: e.text }));
      expect(srt).toBe(writeSrt(cues));
      if (combineShortSentences) expect(cues.some((c) => c.text.includes(' '))).toBe(true);
    }
  });
});

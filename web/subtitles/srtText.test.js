import { describe, expect, test } from 'vitest';
import { formatSrtTime, parseSrtTime, readSrt, stripPunctuation, trimText, writeSrt } from './srtText.js';

describe('SRT time text', () => {
  test.each([
    [0, '00:00:00,000'],
    [3723004.9, '01:02:03,004'],
    [59999, '00:00:59,999'],
    [59999.999, '00:00:59,999'],
    [60000, '00:01:00,000'],
    [360000000, '100:00:00,000'],
    [1983.333, '00:00:01,983'],
  ])('%s ms is %s', (ms, text) => {
    expect(formatSrtTime(ms)).toBe(text);
  });

  // Text, milliseconds as the SRT reader takes it, and as the proofreading reader does (loose).
  test.each([
    ['00:00:00,000', 0, 0],
    ['01:02:03,004', 3723004, 3723004],
    ['100:00:00,000', 360000000, 360000000],
    ['00:00:01.500', 1500, 1500],
    ['0:00:01,500', 1500, 1500],
    [' 00:00:01,500\u3000', 1500, 1500],
    ['00:60:00,000', null, 3600000],
    ['00:00:61,000', null, 61000],
    ['00:00:01,5', null, 1500],
    ['0:1:2,03', null, 62030],
    ['00:00:01', null, null],
    ['00:000:01,000', null, null],
    ['00:00:01,1234', null, null],
    ['', null, null],
  ])('%j reads as %s, loosely as %s', (text, ms, loose) => {
    expect(parseSrtTime(text)).toBe(ms);
    expect(parseSrtTime(text, { loose: true })).toBe(loose);
  });

  test('every written time reads back to its whole milliseconds', () => {
    for (const ms of [0, 1, 999, 1000, 59999, 3599999, 3600000, 86399999, 360000000, 123456789.7]) {
      expect(parseSrtTime(formatSrtTime(ms))).toBe(Math.floor(ms));
    }
  });
});

describe('punctuation stripping and trimming', () => {
  test.each([
    ['，你好。', undefined, true, '你好'],
    ['。，！ ？ ', undefined, true, ''],
    ['你、好：吗', undefined, true, '你、好：吗'],
    ['  你好。 ', undefined, false, '你好。'],
    ['\u3000你\u3000好\u3000', undefined, true, '你\u3000好'],
    ['a.b?c*d', undefined, true, 'abc*d'],
    ['a.b、c', '、', true, 'a.bc'],
    ['\uFEFF\u2028\t x \u00A0\r\n', undefined, true, 'x'],
  ])('%j with marks %j, enabled %s gives %j', (text, marks, enabled, out) => {
    expect(stripPunctuation(text, marks, enabled)).toBe(out);
  });

  test('trimming leaves white space inside the text', () => {
    expect(trimText('\u3000a \u3000 b\u2029')).toBe('a \u3000 b');
  });
});

const cues = [
  { number: 1, start: 0, end: 1500, text: '你好' },
  { number: 2, start: 1500, end: 3000.7, text: 'hello world' },
];

describe('writing', () => {
  test('trimmed and blank-ended forms differ only after the last text', () => {
    const trimmed = writeSrt(cues);
    const blank = writeSrt(cues, { ending: 'blank' });
    expect(trimmed).toBe('1\n00:00:00,000 --> 00:00:01,500\n你好\n\n2\n00:00:01,500 --> 00:00:03,000\nhello world');
    expect(blank).toBe(`${trimmed}\n\n`);
    expect(writeSrt([])).toBe('');
    expect(writeSrt([], { ending: 'blank' })).toBe('');
  });

  test('own numbers and time texts are written as given; text stays on one line', () => {
    const out = writeSrt([{ number: 7, start: '00:00:01,000', end: '00:00:02,000', text: 'a\r\nb\nc\u2028d' }], { numbering: 'own', ending: 'blank' });
    expect(out).toBe('7\n00:00:01,000 --> 00:00:02,000\na b c d\n\n');
  });
});

const plain = (text) => readSrt(text).cues.map((c) => [c.number, c.startTime, c.endTime, c.text]);
const expected = [
  [1, '00:00:00,000', '00:00:01,500', '你好'],
  [2, '00:00:01,500', '00:00:03,000', 'hello world'],
];

describe('reading', () => {
  test('both written forms read back to the same cues', () => {
    expect(plain(writeSrt(cues))).toEqual(expected);
    expect(plain(writeSrt(cues, { ending: 'blank' }))).toEqual(expected);
    expect(plain(`${writeSrt(cues)}\n`)).toEqual(expected);
  });

  const good = '1\n00:00:00,000 --> 00:00:01,500\n你好\n\n2\n00:00:01,500 --> 00:00:03,000\nhello world\n\n';
  test.each([
    ['a byte-order mark', `\uFEFF${good}`],
    ['CRLF line ends', good.replace(/\n/g, '\r\n')],
    ['CR line ends', good.replace(/\n/g, '\r')],
    ['no blank line between cues', good.replace('你好\n\n2', '你好\n2')],
    ['blank lines and blanks around everything', `\n\n  ${good.replace(/\n/g, '  \n\n')}\n\n`],
    ['a dot before the milliseconds', good.replace('00:00:01,500 --> 00:00:03,000', '00:00:01.500 --> 00:00:03.000')],
    ['position hints after the end time', good.replace('--> 00:00:03,000', '--> 00:00:03,000 X1:10 X2:20 Y1:5 Y2:6')],
    ['NUL padding and the DOS end mark', `${good}\u0000\u0000\u001a`],
    ['arrows without blanks', good.replace('00:00:00,000 --> 00:00:01,500', '00:00:00,000-->00:00:01,500')],
  ])('%s: read as the plain file', (_, text) => {
    const r = readSrt(text);
    expect(r.error).toBeNull();
    expect(plain(text)).toEqual(expected);
  });

  test('missing numbers take their position; numbers as written are kept', () => {
    expect(plain('00:00:01,000 --> 00:00:02,000\na\n\n00:00:02,000 --> 00:00:03,000\nb')).toEqual([
      [1, '00:00:01,000', '00:00:02,000', 'a'],
      [2, '00:00:02,000', '00:00:03,000', 'b'],
    ]);
    expect(plain('5\n00:00:01,000 --> 00:00:02,000\na\n\n9\n00:00:02,000 --> 00:00:03,000\nb').map((c) => c[0])).toEqual([5, 9]);
  });

  test('lines of a cue, blank lines among them, become one text', () => {
    expect(plain('1\n00:00:01,000 --> 00:00:02,000\nfirst line\n\nsecond line\n\n\n2\n00:00:02,000 --> 00:00:03,000\n42')).toEqual([
      [1, '00:00:01,000', '00:00:02,000', 'first line second line'],
      [2, '00:00:02,000', '00:00:03,000', '42'],
    ]);
  });

  test('hours past 99 and a cue with no text', () => {
    expect(plain('1\n100:00:00,000 --> 100:00:01,000\n\n2\n100:00:01,000 --> 100:00:02,000\nx')).toEqual([
      [1, '100:00:00,000', '100:00:01,000', ''],
      [2, '100:00:01,000', '100:00:02,000', 'x'],
    ]);
  });

  test('an empty or blank text has no cues and no error', () => {
    for (const text of ['', '\uFEFF', '\r\n\r\n  \n']) expect(readSrt(text)).toEqual({ cues: [], error: null, warning: null });
  });

  test.each([
    ['plain prose', '这不是字幕\n只是几行字', /没有找到字幕时间行/],
    ['content before the first cue', 'WEBVTT\n\n1\n00:00:01,000 --> 00:00:02,000\na', /第1行.*第一条字幕之前.*WEBVTT/],
    ['a broken time line', '1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:0\nb', /第6行的时间无法识别：00:00:02,000 --> 00:00:0/],
    ['minutes past 59', '1\n00:61:01,000 --> 00:62:02,000\na', /第2行的时间无法识别/],
    ['binary content', '1\n00:00:01,000 --> 00:00:02,000\na\u0000\u0003b\n', /第3行含有无法识别的字符/],
  ])('%s is refused as a whole with a clear text', (_, text, message) => {
    const r = readSrt(text);
    expect(r.cues).toEqual([]);
    expect(r.error).toMatch(message);
  });

  test('times out of order are read as they stand and reported', () => {
    const r = readSrt('1\n00:00:02,000 --> 00:00:01,000\na\n\n2\n00:00:00,500 --> 00:00:03,000\nb\n\n3\n00:00:03,000 --> 00:00:04,000\nc');
    expect(r.error).toBeNull();
    expect(r.cues.map((c) => [c.start, c.end])).toEqual([
      [2000, 1000],
      [500, 3000],
      [3000, 4000],
    ]);
    expect(r.warning).toBe('字幕时间有误：第1条字幕的结束时间早于开始时间；第2条字幕与上一条时间重叠');
  });

  test('many problems are summed up after the first three', () => {
    const text = Array.from({ length: 6 }, (_, i) => `${i + 1}\n00:00:0${i},500 --> 00:00:0${i},100\nx`).join('\n\n');
    expect(readSrt(text).warning).toMatch(/；等共6处$/);
  });

  test('a 10 MB file is read whole', () => {
    const block = (i) => `${i + 1}\r\n${formatSrtTime(i * 1000)} --> ${formatSrtTime(i * 1000 + 900)}\r\n第${i}条字幕，有一些文字在这里 and some words\r\n\r\n`;
    const parts = [];
    let size = 0;
    for (let i = 0; size < 10 * 1024 * 1024; i++) {
      const b = block(i);
      parts.push(b);
      size += b.length * 2;
    }
    const r = readSrt(`\uFEFF${parts.join('')}`);
    expect(r.error).toBeNull();
    expect(r.warning).toBeNull();
    expect(r.cues.length).toBe(parts.length);
    expect(r.cues.at(-1).text).toBe(`第${parts.length - 1}条字幕，有一些文字在这里 and some words`);
  }, 60000);
});

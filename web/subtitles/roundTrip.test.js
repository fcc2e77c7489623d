// Every SRT text the program writes reads back to the same cues in every reader it has: the
// SRT editor's reader, the editor's own loading, and the proofreading reader.
import { describe, expect, test } from 'vitest';
import { formatSrtTime, readSrt, writeSrt } from './srtText.js';
import { writeBlocks } from './editor/useSrtEditor.js';
import { generateCorrectedSRT, parseSRT } from '../proofreading/cues.js';

const HOUR = 3600000;
// Texts a user can type into a cue, and times the writers meet.
const cues = [
  { start: 0, end: 1500, text: '' },
  { start: 1500, end: 3000, text: '2024-->2025年' },
  { start: 3000, end: 4500, text: '3 --> 5 步骤' },
  { start: 4500, end: 6000, text: '1 abc' },
  { start: 6000, end: 7000, text: '12' },
  { start: 7000, end: 8000, text: '00:00:05,000 --> 00:00:06,000' },
  { start: 8000, end: 9000, text: '' },
  { start: 9000, end: 10000, text: '7' },
  { start: 100 * HOUR, end: 100 * HOUR + 999, text: '一百小时之后' },
  { start: 123 * HOUR + 1, end: 123 * HOUR + 2, text: '' },
];

// Each form the program writes, given the cues above: the live generator and the smart
// builders trim the whole text, the simple builder ends with an empty line, the SRT editor
// writes its blocks' own numbers and time texts, the proofreading writer takes seconds.
const writers = {
  'the live and smart builders': () => writeSrt(cues),
  'the simple builder': () => writeSrt(cues, { ending: 'blank' }),
  'the SRT editor': () => writeBlocks(cues.map((c, i) => ({ number: i + 1, startTime: formatSrtTime(c.start), endTime: formatSrtTime(c.end), text: c.text }))),
  'the proofreading writer': () => generateCorrectedSRT(cues.map((c, i) => ({ id: i + 1, start: c.start / 1000, end: c.end / 1000, text: c.text }))),
};

// Each reader, giving [start ms, end ms, text].
const readers = {
  'the SRT editor': (text) => {
    const r = readSrt(text);
    expect(r.error).toBeNull();
    return r.cues.map((c) => [c.start, c.end, c.text]);
  },
  proofreading: (text) => parseSRT(text).map((c) => [Math.round(c.start * 1000), Math.round(c.end * 1000), c.text]),
};

// The forms a written text may reach a reader in: as written, from a saved file with its
// byte-order mark, and after a trip through a program that writes CRLF.
const forms = {
  'as written': (t) => t,
  'with a byte-order mark': (t) => `\uFEFF${t}`,
  'with CRLF line ends': (t) => t.replace(/\n/g, '\r\n'),
};

const expected = cues.map((c) => [c.start, c.end, c.text]);

describe('SRT round trip', () => {
  const cases = [];
  for (const [writer, write] of Object.entries(writers))
    for (const [reader, read] of Object.entries(readers))
      for (const [form, shape] of Object.entries(forms)) cases.push([writer, reader, form, write, read, shape]);

  test.each(cases)('%s, read by %s, %s', (_w, _r, _f, write, read, shape) => {
    expect(read(shape(write()))).toEqual(expected);
  });
});

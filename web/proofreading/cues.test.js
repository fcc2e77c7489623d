import { describe, expect, it } from 'vitest';
import { buildTextMapping, correctionStats, findCueAt, generateCorrectedSRT, parseSRT, secondsToSrtTime, sortCues, srtTimeToSeconds } from './cues.js';

const srt = '1\n00:00:01,000 --> 00:00:02,500\n你好世界\n\n2\n00:00:02,500 --> 00:00:04,000\n第二句\n话\n\n3\n00:00:05,000 --> 00:00:06,000\n你好世界\n';

describe('proofreading cues', () => {
  it('reads SRT blocks into cues in seconds, skipping malformed blocks', () => {
    const cues = parseSRT(`${srt}\n\n9\nonly two lines\n\nx\nbad --> time\ntext\n`);
    expect(cues).toEqual([
      { id: 1, start: 1, end: 2.5, text: '你好世界' },
      { id: 2, start: 2.5, end: 4, text: '第二句 话' },
      { id: 3, start: 5, end: 6, text: '你好世界' },
    ]);
  });

  it.each([
    ['00:00:00,000', 0],
    ['01:02:03,004', 3723.004],
    ['100:00:00,500', 360000.5],
    // 1.001 s is 1000.99... ms: written to the nearest millisecond, not cut down.
    ['00:00:01,001', 1.001],
  ])('time %s is %f seconds and back', (text, seconds) => {
    expect(srtTimeToSeconds(text)).toBeCloseTo(seconds, 6);
    expect(secondsToSrtTime(seconds)).toBe(text);
  });

  it('maps a repeated phrase to its next occurrence after the previous cue', () => {
    const cues = parseSRT(srt);
    const text = '你好世界第二句 话你好世界';
    const mapping = buildTextMapping(cues, text);
    expect(mapping.map((m) => [m.startIndex, m.endIndex])).toEqual([
      [0, 4],
      [4, 9],
      [9, 13],
    ]);
    // Not found after the cursor: searched again from the beginning; not at all: no entry.
    expect(
      buildTextMapping(
        [
          { start: 0, end: 1, text: '世界' },
          { start: 1, end: 2, text: '你好' },
          { start: 2, end: 3, text: '没有' },
        ],
        '你好世界',
      ).map((m) => m.startIndex),
    ).toEqual([2, 0]);
  });

  it.each([
    [
      'inner marks the cleaning removed',
      [
        ['今天天气很好', 0, 7],
        ['我们一起去公园', 8, 17],
      ],
      '今天天气，很好。我们一起、去：公园。',
    ],
    [
      'blanks a Latin cue lost',
      [
        ['helloworld', 2, 13],
        ['thecitywasfounded', 15, 35],
      ],
      '  hello world, the city was founded.',
    ],
    [
      'a cue that keeps its own marks, found as it stands',
      [
        ['好，', 1, 3],
        ['好', 4, 5],
      ],
      '很好，很好',
    ],
  ])("locates cues with %s at the text's own positions", (_, expected, text) => {
    const cues = expected.map(([t], i) => ({ id: i + 1, start: i, end: i + 1, text: t }));
    const mapping = buildTextMapping(cues, text);
    expect(mapping.map((m) => [m.text, m.startIndex, m.endIndex])).toEqual(expected);
  });

  it('moves on through the text when a stripped cue repeats, and maps nothing for mere marks', () => {
    const cues = ['你好，世界', '你好世界', '。'].map((text, i) => ({ start: i, end: i + 1, text: text.replace(/，/g, '') }));
    const mapping = buildTextMapping(cues, '你好，世界！你好，世界');
    expect(mapping.map((m) => [m.startIndex, m.endIndex])).toEqual([
      [0, 5],
      [6, 11],
    ]);
  });

  it('bisection finds the containing cue, both ends included, and nothing in gaps', () => {
    const cues = sortCues(parseSRT(srt));
    expect(findCueAt(cues, 1.2).id).toBe(1);
    expect([1, 2].includes(findCueAt(cues, 2.5).id)).toBe(true);
    expect(findCueAt(cues, 4.5)).toBeNull();
    expect(findCueAt(cues, 0.5)).toBeNull();
    expect(findCueAt(cues, 6).id).toBe(3);
    expect(findCueAt([], 1)).toBeNull();
  });

  it('writes corrected cues renumbered in time order with a final line break', () => {
    const cues = parseSRT('7\n00:00:05,000 --> 00:00:06,000\nB\n\n3\n00:00:01,000 --> 00:00:02,000\nA\n');
    expect(generateCorrectedSRT(cues)).toBe('1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:05,000 --> 00:00:06,000\nB\n');
    expect(generateCorrectedSRT([])).toBe('');
    // An unchanged system SRT comes back with the same time lines.
    expect(generateCorrectedSRT(parseSRT(srt))).toBe(srt.replace('第二句\n话', '第二句 话'));
  });

  it('counts changed cues and characters', () => {
    const original = parseSRT(srt);
    const corrected = original.map((c) => ({ ...c }));
    corrected[1].text = '第二句';
    const stats = correctionStats(original, corrected, corrected[1]);
    expect(stats).toMatchObject({
      totalSegments: 3,
      changedSegments: 1,
      currentSegmentIndex: 2,
      currentSegmentText: '第二句',
      changePercentage: '33.3',
      totalChars: 13,
      changedChars: 2,
    });
    expect(correctionStats([], [], null)).toMatchObject({ totalSegments: 0, changePercentage: '0.0', currentSegmentIndex: 0 });
  });
});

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
    expect(buildTextMapping([{ start: 0, end: 1, text: '世界' }, { start: 1, end: 2, text: '你好' }, { start: 2, end: 3, text: '没有' }], '你好世界')
      .map((m) => m.startIndex)).toEqual([2, 0]);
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
    expect(stats).toMatchObject({ totalSegments: 3, changedSegments: 1, currentSegmentIndex: 2, currentSegmentText: '第二句', changePercentage: '33.3', totalChars: 13, changedChars: 2 });
    expect(correctionStats([], [], null)).toMatchObject({ totalSegments: 0, changePercentage: '0.0', currentSegmentIndex: 0 });
  });
});

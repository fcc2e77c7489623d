import { describe, it, expect } from 'vitest';
import { formatDuration, splitSeconds } from './formatDuration.js';

describe('formatDuration', () => {
  it.each([
    // seconds, plain, padded
    [3725, '1小时2分5秒', '01小时02分05秒'],
    [3600, '1小时0分0秒', '01小时00分00秒'],
    [3599, '59分59秒', '59分59秒'],
    [65, '1分5秒', '01分05秒'],
    [60, '1分0秒', '01分00秒'],
    [59, '59秒', '59秒'],
    [0, '0秒', '00秒'],
    [65.5, '1分5.5秒', '01分5.5秒'],
    // Fractions without binary noise, and one that rounds up to the next minute.
    [3725.1, '1小时2分5.1秒', '01小时02分5.1秒'],
    [0.3 + 0.6, '0.9秒', '0.9秒'],
    [59.9996, '1分0秒', '01分00秒'],
    [360000, '100小时0分0秒', '100小时00分00秒'],
    [undefined, '0秒', '00秒'],
    [null, '0秒', '00秒'],
    [-1, '0秒', '00秒'],
    ['90', '0秒', '00秒'],
    [NaN, '0秒', '00秒'],
  ])('dynamic %s -> %s / %s', (seconds, plain, padded) => {
    expect(formatDuration(seconds)).toBe(plain);
    expect(formatDuration(seconds, { padZero: true })).toBe(padded);
  });

  it('full always writes all three units; an unknown type formats as full', () => {
    expect(formatDuration(5, { formatType: 'full' })).toBe('0小时0分5秒');
    expect(formatDuration(65, { formatType: 'full', padZero: true })).toBe('00小时01分05秒');
    expect(formatDuration(5, { formatType: 'weird' })).toBe('0小时0分5秒');
  });

  it('object gives the plain numbers, never padded; nothing splits to the fallback text', () => {
    expect(formatDuration(3725, { formatType: 'object', padZero: true })).toEqual({ hours: 1, mins: 2, secs: 5 });
    expect(formatDuration(-3, { formatType: 'object' })).toBe('0秒');
  });

  it('splitSeconds gives nothing for missing or negative values', () => {
    expect(splitSeconds(7322.25)).toEqual({ hours: 2, mins: 2, secs: 2.25 });
    expect(splitSeconds(undefined)).toBeUndefined();
    expect(splitSeconds(-0.5)).toBeUndefined();
  });
});

import { describe, expect, it } from 'vitest';
import { sizeText, statusPresentation, totalClockText, typeText } from './formats.js';

describe('texts of the lists', () => {
  it('the completed total shows zero as a clock', () => {
    expect(totalClockText(0)).toBe('00:00:00');
    expect(totalClockText(61)).toBe('00:01:01');
  });
  it.each([
    [0, '0 B'],
    [1023, '1023B'],
    [1536, '1.5KB'],
    [1048576, '1MB'],
    [1073741824, '1GB'],
    [5 * 1024 ** 4, '5120GB'],
    [1100, '1.1KB'],
  ])('size %i', (n, text) => {
    expect(sizeText(n)).toBe(text);
  });
  it.each([
    ['🎵 talk.final.mpeg', 'MPEG'],
    ['🎵 a.Mp3', 'MP3'],
    ['🎵 noext', '🎵 N'],
    ['x.', ''],
  ])('type of %s', (name, text) => {
    expect(typeText(name)).toBe(text);
  });
  it('an unknown status shows itself as info', () => {
    expect(statusPresentation('weird')).toMatchObject({ label: 'weird', type: 'info', icon: 'fa-spinner fa-pulse' });
    expect(statusPresentation('completed')).toMatchObject({ label: '已完成', type: 'success', effect: 'light', color: '#10b981' });
  });
});

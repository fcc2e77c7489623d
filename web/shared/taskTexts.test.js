import { describe, expect, it } from 'vitest';
import { clockText, dateTimeText, statusTag } from './taskTexts.js';

describe('texts of a task record in the lists', () => {
  it.each([
    [0, '--:--:--'],
    [undefined, '--:--:--'],
    [-5, '--:--:--'],
    [Infinity, '--:--:--'],
    [0.5, '00:00:00'],
    [59.9, '00:00:59'],
    [3725, '01:02:05'],
    [360000, '100:00:00'],
  ])('clock %s', (s, text) => {
    expect(clockText(s)).toBe(text);
  });

  it.each([
    [new Date(2025, 2, 7, 9, 5).getTime(), '2025/03/07 09:05'],
    [new Date(2026, 0, 5, 14, 7), '2026/01/05 14:07'],
    [undefined, ''],
    [null, ''],
    ['not a time', ''],
  ])('date and time of %s read as %j', (value, text) => {
    expect(dateTimeText(value)).toBe(text);
  });

  it.each([
    ['pending', '等待中', 'info'],
    ['uploading', '上传中', 'primary'],
    ['processing', '识别中', 'warning'],
    ['completed', '已完成', 'success'],
    ['error', '失败', 'danger'],
    ['paused', 'paused', 'info'],
    ['toString', 'toString', 'info'],
  ])('status %s shows %s as %s', (status, text, type) => {
    expect(statusTag(status)).toEqual({ text, type });
  });
});

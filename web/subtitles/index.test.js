import { expect, test } from 'vitest';
import * as subtitles from './index.js';

test('the entry offers what the other parts of the page use', () => {
  for (const name of [
    'formatSrtTime',
    'parseSrtTime',
    'stripPunctuation',
    'readSrt',
    'writeSrt',
    'LiveSrtGenerator',
    'SubtitleSegmenter',
    'buildSrtFromTranscription',
    'saveSrtFile',
    'askSaveSrt',
  ]) {
    expect(typeof subtitles[name], name).toBe('function');
  }
  expect(subtitles.SrtEditor.props.currentSrt.default).toBe('');
  expect(subtitles.SrtEditor.emits).toContain('save');
});

import { expect, test } from 'vitest';
import * as subtitles from './index.js';

test('the entry offers what the other parts of the page use', async () => {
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
  // The SRT editor is loaded when first shown.
  const srtEditor = await subtitles.SrtEditor.__asyncLoader();
  expect(srtEditor.props.currentSrt.default).toBe('');
  expect(srtEditor.emits).toContain('save');
});

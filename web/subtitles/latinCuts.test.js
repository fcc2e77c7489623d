// English subtitles: every builder cuts between words and keeps each mark with its word.
import { describe, expect, test } from 'vitest';
import { reactive } from 'vue';
import { buildSrtFullSmart, buildSrtSmart, buildSrtSimple } from './subtitleSegmenter.js';
import { LiveSrtGenerator } from './liveSrtGenerator.js';
import { readSrt, stripPunctuation, FILE_CLEANING_MARKS, CLEANING_MARKS } from './srtText.js';

const quiet = () => {};
const VOCABULARY = (
  'we will meet at the station noon and then call you people please come back later morning ' +
  'international communication understanding it is a to of in on for with they she he was were ' +
  'simply should would could never always sometimes transportation responsibility o k yes'
).split(' ');
const MARKS = [',', ',', ',', ';', ':', '.', '?', '!'];

// A small seeded generator, so that a failing sentence can be found again.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// A recognised English sentence: words with their times, some followed by a mark, some by a
// pause; its text is the words with their marks joined by blanks.
function englishSentence(rnd) {
  const n = 4 + Math.floor(rnd() * 26);
  const words = [];
  let t = Math.floor(rnd() * 1000);
  for (let i = 0; i < n; i++) {
    const text = VOCABULARY[Math.floor(rnd() * VOCABULARY.length)];
    const last = i === n - 1;
    const punctuation = last ? '.' : rnd() < 0.15 ? MARKS[Math.floor(rnd() * MARKS.length)] : '';
    const dur = 100 + Math.floor(rnd() * 400);
    words.push({ text, begin_time: t, end_time: t + dur, punctuation });
    t += dur + (rnd() < 0.2 ? 200 + Math.floor(rnd() * 700) : Math.floor(rnd() * 80));
  }
  return { text: words.map((w) => w.text + w.punctuation).join(' '), words };
}

const sentences = (count, seed) => {
  const rnd = random(seed);
  return Array.from({ length: count }, () => englishSentence(rnd));
};

// The sentence's words as a cue shows them: with their marks, or cleaned of them.
const tokensOf = (s, marks) => s.words.map((w) => (marks ? stripPunctuation(w.text + w.punctuation, marks) : w.text + w.punctuation)).filter(Boolean);

// Each cue holds whole words, in order, and together the cues hold every word once.
function expectWholeWords(cueTexts, tokens) {
  const got = cueTexts.flatMap((t) => t.split(' '));
  expect(got).toEqual(tokens);
}

const liveCues = (s, delPunc, withWords = true) => {
  const gen = new LiveSrtGenerator({}, { settings: reactive({ maxWords: 20, delPunc }), log: quiet, now: () => 1 });
  const times = { begin_time: s.words[0].begin_time, end_time: s.words.at(-1).end_time };
  const srt = gen.addSentence({ sentence_id: 1, sentence_end: true, text: s.text, ...times, ...(withWords ? { words: s.words } : {}) });
  return readSrt(srt).cues.map((c) => c.text);
};
const fileCues = (build, s) => readSrt(build({ transcripts: [{ sentences: [s] }] })).cues.map((c) => c.text);

const builders = [
  ['full-smart, marks kept', (s) => fileCues((r) => buildSrtFullSmart(r, {}, { settings: { maxWords: 20, delPunc: false }, log: quiet }), s), null],
  [
    'full-smart, marks cleaned',
    (s) => fileCues((r) => buildSrtFullSmart(r, {}, { settings: { maxWords: 20, delPunc: true }, log: quiet }), s),
    FILE_CLEANING_MARKS,
  ],
  ['smart, marks cleaned', (s) => fileCues((r) => buildSrtSmart(r, {}, { log: quiet }), s), FILE_CLEANING_MARKS],
  // Its long sentences are cut into word texts alone, so only whole words are compared.
  [
    'smart, marks kept',
    (s) => fileCues((r) => buildSrtSmart(r, { cleanPunctuation: false }, { log: quiet }), s).map((t) => stripPunctuation(t, FILE_CLEANING_MARKS)),
    FILE_CLEANING_MARKS,
  ],
  ['simple', (s) => fileCues(buildSrtSimple, s), CLEANING_MARKS],
  ['live, marks kept', (s) => liveCues(s, false), null],
  ['live, marks cleaned', (s) => liveCues(s, true), CLEANING_MARKS],
  ['live, a sentence without words', (s) => liveCues(s, false, false), null],
];

describe('English sentences through every subtitle builder', () => {
  test.each(builders)('%s: cuts fall between words and marks stay with their words', (_, cues, marks) => {
    const failures = [];
    for (const s of sentences(3000, 7)) {
      const texts = cues(s);
      const got = texts.flatMap((t) => t.split(' '));
      const want = tokensOf(s, marks);
      if (JSON.stringify(got) !== JSON.stringify(want)) failures.push({ text: s.text, cues: texts });
    }
    expect(failures.slice(0, 3)).toEqual([]);
  });

  test('the comma that does not cut stays with its word', () => {
    const words = 'we will meet at the station at noon, and then we will call you.'.split(' ').map((t, i) => {
      const m = /[,.]$/.exec(t);
      return { text: m ? t.slice(0, -1) : t, begin_time: i * 300, end_time: i * 300 + 250, punctuation: m ? m[0] : '' };
    });
    const s = { text: words.map((w) => w.text + w.punctuation).join(' '), words };
    expectWholeWords(builders[0][1](s), tokensOf(s, null));
  });
});

// English test speech spoken by flite (its 16 kHz voice), which the stand-in recogniser hears
// well, and a loose comparison of recognised text with what was said.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pcmToWav as toWav } from './wav.mjs';

// Spoken text as a WAV file's bytes (16 kHz, mono, 16-bit).
export function speakWav(text, { voice = 'kal16' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vlm-speech-'));
  try {
    const file = join(dir, 'speech.wav');
    execFileSync('flite', ['-voice', voice, '-t', text, '-o', file], { stdio: ['ignore', 'ignore', 'pipe'] });
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The samples of a WAV file of 16-bit PCM (the bytes of its data chunk).
export function wavData(wav) {
  if (wav.toString('latin1', 0, 4) !== 'RIFF' || wav.toString('latin1', 8, 12) !== 'WAVE') throw new Error('not a WAV file');
  for (let at = 12; at + 8 <= wav.length;) {
    const id = wav.toString('latin1', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'data') return wav.subarray(at + 8, Math.min(wav.length, at + 8 + size));
    at += 8 + size + (size & 1);
  }
  throw new Error('WAV file without data');
}

export const silence = (ms) => Buffer.alloc(Math.round(ms * 32));

// 16 kHz mono s16le PCM of the sentences, each after `gapMs` of silence, ending in silence.
export function speakPcm(sentences, { gapMs = 1000, tailMs = 1000 } = {}) {
  const parts = [];
  for (const s of [].concat(sentences)) parts.push(silence(gapMs), wavData(speakWav(s)));
  parts.push(silence(tailMs));
  return Buffer.concat(parts);
}

const wordsOf = (text) => text.toLowerCase().match(/[a-z']+/g) ?? [];

// The share (0..1) of the said words that the recognised text holds, in any order.
export function wordsFound(said, heard) {
  const want = wordsOf(said);
  const got = new Map();
  for (const w of wordsOf(heard)) got.set(w, (got.get(w) ?? 0) + 1);
  let found = 0;
  for (const w of want) {
    if (got.get(w) > 0) {
      found += 1;
      got.set(w, got.get(w) - 1);
    }
  }
  return want.length ? found / want.length : 0;
}

// A WAV file of 16-bit mono PCM at `rate`.
export function pcmToWav(pcm, rate = 16000) {
  return toWav(pcm, { rate });
}

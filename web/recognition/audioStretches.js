// A local media file's audio as 16 kHz mono 16-bit PCM, decoded a stretch at a time so that a
// recording of hours never sits decoded in memory at once. One reader per container stands
// behind this face (media/): WAV is read as it stands; MP3 and MP4/M4A (AAC, also the sound of
// an H.264 video) are cut at their frames and decoded by the web engine a stretch at a time
// (AAC the engine cannot be handed as ADTS goes through one WebCodecs decoder); any other
// container is decoded whole. Each reader gives the sound as mono pieces at the file's own
// rate with the part of it that is heard; here it is trimmed to that part and converted to
// 16 kHz by one streaming resampler, so stretches join without a seam.
import { Resampler } from './resampler.js';
import { readSlice } from './media/bytes.js';
import { wavSound } from './media/wav.js';
import { mp4Sound } from './media/mp4.js';
import { mp3Sound } from './media/mp3.js';
import { wholeFile } from './media/wholeFile.js';

// The first stretch is short, so that streaming starts soon; later ones are longer (bytes of PCM).
const FIRST_STRETCH_BYTES = 3 * 32000;
const STRETCH_BYTES = 60 * 32000;
// Seconds of sound resampled at once.
const RESAMPLE_SECONDS = 4;
// How much of the file's start the readers look at to know it.
const HEAD_BYTES = 256 * 1024;

// The readers in the order they are asked; each answers null for a file that is not its own.
const READERS = [wavSound, mp4Sound, mp3Sound];

// The sound of a reader's pieces: trimmed to the part that is heard, converted to 16 kHz. The
// end a header claims (`claim`: {keep, holds(), proven()}) is held back from until the frames
// read prove it, and given up as soon as they disprove it.
async function* toPcm(pieces, { skip = 0, keep = Infinity, skipSec, keepSec, claim = null } = {}) {
  let resampler = null;
  let taken = 0; // input samples handed on
  let dropped = 0;
  let beyond = []; // the sound past a claimed end, while the claim is open
  // A long stretch is converted a few seconds at a time, with the page free in between.
  const convert = async function* (part, rate) {
    const piece = rate * RESAMPLE_SECONDS;
    for (let at = 0; at < part.length; at += piece) {
      if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      yield resampler.push(part.subarray(at, at + piece));
    }
  };
  let rate = 0;
  for await (const piece of pieces) {
    rate = piece.rate;
    if (!resampler) {
      resampler = new Resampler(rate);
      if (skipSec !== undefined) skip = Math.round(skipSec * rate);
      if (keepSec !== undefined && Number.isFinite(keepSec)) keep = Math.round(keepSec * rate);
      if (claim) keep = claim.keep;
    }
    let part = piece.samples;
    if (dropped < skip) {
      const n = Math.min(skip - dropped, part.length);
      dropped += n;
      part = part.subarray(n);
    }
    if (claim && !claim.holds()) {
      claim = null;
      keep = Infinity;
      for (const held of beyond) yield* convert(held, rate);
      beyond = [];
    }
    if (taken + part.length > keep) {
      const cut = Math.max(0, keep - taken);
      if (claim) beyond.push(part.subarray(cut));
      part = part.subarray(0, cut);
    }
    taken += part.length;
    yield* convert(part, rate);
  }
  if (claim && !claim.proven()) for (const held of beyond) yield* convert(held, rate);
  if (resampler) yield resampler.flush();
}

// The file's sound as 16 kHz mono PCM stretches (Int16Array): the first of about ten seconds,
// the others of about two minutes. `decodeWhole(file)` decodes a file that cannot be cut.
// Stops early when `signal` is aborted.
export async function* pcmStretches(file, { decodeWhole, signal } = {}) {
  const head = await readSlice(file, 0, Math.min(file.size, HEAD_BYTES));
  let sound = null;
  for (const reader of READERS) {
    sound = await reader(file, head, signal);
    if (sound) break;
  }
  if (!sound) {
    yield* wholeFile(file, decodeWhole);
    return;
  }
  const source = toPcm(sound.pieces, sound.trim);
  let target = FIRST_STRETCH_BYTES / 2;
  let parts = [];
  let length = 0;
  const take = () => {
    const out = new Int16Array(length);
    let at = 0;
    for (const p of parts) {
      out.set(p, at);
      at += p.length;
    }
    parts = [];
    length = 0;
    target = STRETCH_BYTES / 2;
    return out;
  };
  for await (const pcm of source) {
    if (signal?.aborted) return;
    if (!pcm.length) continue;
    parts.push(pcm);
    length += pcm.length;
    if (length >= target) yield take();
  }
  if (length) yield take();
}

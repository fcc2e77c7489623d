// Frames decoded by the web engine a stretch at a time and joined into one continuous sound.
// The engine decodes only whole files, and holds all it decodes in memory; a recording of hours
// is therefore cut at its frames, each stretch decoded from a few frames before it so that the
// decoder's state is back, and the stretches joined where the two decodings agree.
import { concat } from './bytes.js';

// Each stretch after the first is decoded from this many frames before it, so that the decoder
// has its state back (bit reservoir, overlap, filter bank) where the stretch's own sound begins;
// the join lies HOLD frames before the end of the earlier stretch, whose last frames it does
// not trust, and the later stretch's sound there is found by matching the two.
const PREROLL_FRAMES = 10;
const HOLD_FRAMES = 3;
// Seconds of sound in the stretches, in order, the last for all after it. Each call of the
// engine's decoder costs over a second before its first sample, so the first stretch is short
// (streaming starts soon), the second is decoded beside it, and the others are long. Two
// stretches are decoded at a time.
const STRETCH_SECONDS = [4, 20, 60];
const DECODES_AT_ONCE = 2;

// The place in `later` (from `from` to `to`) where `window` begins: the one that differs least;
// of equals, the nearest to `expected`.
function matchAt(later, window, from, to, expected) {
  let best = -1;
  let bestDiff = Infinity;
  for (let at = Math.max(0, from); at <= Math.min(to, later.length - window.length); at++) {
    let diff = 0;
    for (let i = 0; i < window.length && diff <= bestDiff; i++) {
      const d = Math.abs(later[at + i] - window[i]);
      if (d > diff) diff = d;
    }
    if (diff < bestDiff - 1e-7 || (Math.abs(diff - bestDiff) <= 1e-7 && Math.abs(at - expected) < Math.abs(best - expected))) {
      best = at;
      bestDiff = diff;
    }
  }
  return best;
}

// {rate, samples} (mono, at the file's own rate) of `frames` decoded by `decode(bytes)` a
// stretch at a time, as one continuous sound.
async function* stitched({ rate, frameSamples, frames, decode, signal }) {
  const spf = frameSamples;
  const sizes = STRETCH_SECONDS.map((sec) => Math.max(PREROLL_FRAMES + HOLD_FRAMES + 1, Math.round((sec * rate) / spf)));
  let held = null; // {at, samples}: the earlier stretch's sound from the join on
  let shift = 0; // how far a later stretch's sound lies from where its frames say
  // The sound of one decoded stretch that continues the one before: from the join on, up to
  // the next join (to its end for the last).
  const join = ({ sound, end, base, last }) => {
    let from = 0;
    if (held) {
      const window = held.samples.subarray(0, Math.min(held.samples.length, 2 * spf));
      const expected = held.at - base + shift;
      const found = window.length ? matchAt(sound, window, expected - 4 * spf, expected + 2 * spf, expected) : -1;
      from = found >= 0 ? found : expected;
      shift = from - (held.at - base);
    }
    const cut = last ? sound.length : Math.min(sound.length, Math.max(from, (end - HOLD_FRAMES) * spf - base + shift));
    held = last ? null : { at: (end - HOLD_FRAMES) * spf, samples: sound.slice(cut) };
    return sound.subarray(Math.min(from, sound.length), cut);
  };
  const underway = []; // decodes in order: {decoding, start, end, base}
  let pending = [];
  let preroll = [];
  let start = 0;
  let launched = 0;
  const launch = (last) => {
    launched += 1;
    const input = [...preroll, ...pending];
    const end = start + pending.length;
    const decoding = decode(concat(input));
    decoding.catch(() => {});
    underway.push({ decoding, start, end, base: (start - preroll.length) * spf, last });
    preroll = pending.slice(-PREROLL_FRAMES);
    start = end;
    pending = [];
  };
  const next = async () => {
    const stretch = underway.shift();
    return { rate, samples: join({ ...stretch, sound: await stretch.decoding }) };
  };
  try {
    for await (const frame of frames()) {
      if (signal?.aborted) return;
      pending.push(frame.data);
      if (pending.length >= sizes[Math.min(launched, sizes.length - 1)]) {
        launch(false);
        if (underway.length >= DECODES_AT_ONCE) yield await next();
      }
    }
    if (pending.length || !underway.length) launch(true);
    else underway.at(-1).last = true;
    while (underway.length) yield await next();
  } finally {
    underway.length = 0;
  }
}

// A decoder of whole stretches through the web engine, at the file's own rate.
function engineDecoder(rate) {
  const context = new OfflineAudioContext({ numberOfChannels: 1, length: 1, sampleRate: rate });
  return async (bytes) => {
    const audio = await context.decodeAudioData(bytes.buffer);
    const channels = audio.numberOfChannels;
    if (channels === 1) return audio.getChannelData(0);
    const out = new Float32Array(audio.length);
    for (let c = 0; c < channels; c++) {
      const plane = audio.getChannelData(c);
      for (let i = 0; i < out.length; i++) out[i] += plane[i];
    }
    for (let i = 0; i < out.length; i++) out[i] /= channels;
    return out;
  };
}

// The sound of `frames` through the engine's decoder, a stretch at a time.
export const engineStretches = ({ rate, frameSamples, frames }, signal) => stitched({ rate, frameSamples, frames, decode: engineDecoder(rate), signal });

// A local media file's audio as 16 kHz mono 16-bit PCM, decoded a stretch at a time so that a
// recording of hours never sits decoded in memory at once. MP3 and MP4/M4A (AAC, also the sound
// of an H.264 video) are cut at their frames and decoded by the web engine a stretch at a time,
// each stretch from a few frames before it so that the decoder's state is back, and joined
// where the two decodings agree (AAC the engine cannot be handed as ADTS goes through one
// WebCodecs decoder); WAV is read as it stands; the sound is mixed to mono and converted to
// 16 kHz by one streaming resampler, so stretches join without a seam. Any other
// container is decoded whole by the web engine as before, and refused up front when its decoded
// audio would not fit in memory.
import { Resampler } from './resampler.js';

// Containers that are neither MP3 nor MP4: WAV, Ogg, FLAC and Matroska (whose signature begins
// with a control byte).
// eslint-disable-next-line no-control-regex
const OTHER_CONTAINERS = /^(RIFF|OggS|fLaC|\x1aE\xdf\xa3)/;

// The first stretch is short, so that streaming starts soon; later ones are longer (bytes of PCM).
export const FIRST_STRETCH_BYTES = 3 * 32000;
export const STRETCH_BYTES = 60 * 32000;
// The longest recording the web engine may decode whole: its decoded samples (32-bit, per
// channel, at 16 kHz) and the file's own bytes stay a few hundred megabytes.
export const WHOLE_DECODE_MAX_SECONDS = 30 * 60;
// A smaller file cannot hold that much audio in any common format (below 18 kbit/s), so its
// length is not looked up first.
const LENGTH_CHECK_FROM_BYTES = 4 * 1024 * 1024;
const READ_PIECE = 1024 * 1024;
// Seconds of sound resampled at once.
const RESAMPLE_SECONDS = 4;
// Frames handed to the decoder and not yet decoded, at most.
const DECODE_QUEUE = 48;

export const tooLongText = (minutes) => `文件过长：此格式的文件最长支持${minutes}分钟，请转换成mp3格式后重试或使用任务列表模式`;

const readSlice = (file, start, end) =>
  file
    .slice(start, end)
    .arrayBuffer()
    .then((b) => new Uint8Array(b));
const ascii = (bytes, at, n) => String.fromCharCode(...bytes.subarray(at, at + n));

// ---- MP3: MPEG audio layer III frames ----

const MP3_BITRATES = {
  1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const MP3_RATES = [44100, 48000, 32000];

// {size, rate, channels, samples, version} of a layer III frame header at `at`, or null.
export function mp3Frame(b, at) {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (b[at + 1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
  const layer = (b[at + 1] >> 1) & 3;
  const bitrateIndex = b[at + 2] >> 4;
  const rateIndex = (b[at + 2] >> 2) & 3;
  if (versionBits === 1 || layer !== 1 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const mpeg1 = versionBits === 3;
  const rate = MP3_RATES[rateIndex] / (mpeg1 ? 1 : versionBits === 2 ? 2 : 4);
  const bitrate = MP3_BITRATES[mpeg1 ? 1 : 2][bitrateIndex] * 1000;
  const padding = (b[at + 2] >> 1) & 1;
  const size = Math.floor(((mpeg1 ? 144 : 72) * bitrate) / rate) + padding;
  const channels = b[at + 3] >> 6 === 3 ? 1 : 2;
  return { size, rate, channels, samples: mpeg1 ? 1152 : 576, mpeg1 };
}

function id3Size(b) {
  if (b.length < 10 || ascii(b, 0, 3) !== 'ID3') return 0;
  const size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
  return 10 + size + (b[5] & 0x10 ? 10 : 0);
}

// A frame at `at` that a frame of the same kind follows (or that ends the data), `count` in a row.
function mp3Run(b, at, count, atEnd) {
  const first = mp3Frame(b, at);
  if (!first) return null;
  let f = first;
  for (let i = 1; i < count; i++) {
    at += f.size;
    if (atEnd && at === b.length) return first;
    f = mp3Frame(b, at);
    if (!f || f.rate !== first.rate || f.mpeg1 !== first.mpeg1) return null;
  }
  return first;
}

// The next place from `from` on where frames follow one another, or -1.
function mp3Sync(b, from, count, atEnd, within = b.length) {
  for (let at = from; at + 4 <= Math.min(b.length, within); at++) if (mp3Run(b, at, count, atEnd)) return at;
  return -1;
}

// The encoder's delay and padding and the number of frames from a Xing/Info frame: {delay,
// padding, frames} as far as it gives them, or null for a frame of audio.
function mp3InfoFrame(b, at, f) {
  const side = f.mpeg1 ? (f.channels === 1 ? 17 : 32) : f.channels === 1 ? 9 : 17;
  const x = at + 4 + side;
  const tag = ascii(b, x, 4);
  if (tag !== 'Xing' && tag !== 'Info') return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const flags = b[x + 7];
  const info = {};
  if (flags & 1) info.frames = v.getUint32(x + 8);
  let lame = x + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  if (lame + 24 <= at + f.size && /^(LAME|Lavc|Lavf)/.test(ascii(b, lame, 4))) {
    lame += 21;
    info.delay = (b[lame] << 4) | (b[lame + 1] >> 4);
    info.padding = ((b[lame + 1] & 0x0f) << 8) | b[lame + 2];
  }
  return info;
}

// The decoder's own delay, which gapless players take off with the encoder's.
const MP3_DECODER_DELAY = 529;
// The largest layer III frame, and how far after a tag the first frame may begin.
const MP3_MAX_FRAME = 2881;
const MP3_START_WITHIN = 8192;

async function mp3Source(file, head) {
  const tag = id3Size(head);
  let start = tag;
  let b = head;
  if (tag + MP3_START_WITHIN + 4 * MP3_MAX_FRAME > head.length && tag < file.size) {
    b = await readSlice(file, tag, tag + MP3_START_WITHIN + 8 * MP3_MAX_FRAME);
    start = 0;
  }
  const offset = tag - start; // file offset of b[0]
  const atEnd = offset + b.length >= file.size;
  const found = mp3Sync(b, start, 4, atEnd, start + MP3_START_WITHIN);
  if (found < 0) return null;
  const first = mp3Frame(b, found);
  const info = mp3InfoFrame(b, found, first);
  let at = offset + found;
  let skip = 0;
  let keep = Infinity;
  if (info) {
    at += first.size;
    if (info.delay !== undefined) skip = info.delay + MP3_DECODER_DELAY;
    if (info.delay !== undefined && info.frames) keep = info.frames * first.samples - info.delay - info.padding;
  }
  const frames = async function* () {
    let buf = new Uint8Array(0);
    let off = 0;
    let next = at; // file offset of the first byte not read yet
    let done = next >= file.size;
    let count = 0;
    const more = async () => {
      const piece = await readSlice(file, next, next + READ_PIECE);
      next += piece.length;
      done = piece.length === 0 || next >= file.size;
      const joined = new Uint8Array(buf.length - off + piece.length);
      joined.set(buf.subarray(off));
      joined.set(piece, buf.length - off);
      buf = joined;
      off = 0;
    };
    for (;;) {
      if (!done && buf.length - off < 2 * MP3_MAX_FRAME) {
        await more();
        continue;
      }
      if (buf.length - off < 4) break;
      const f = mp3Frame(buf, off);
      if (f && off + f.size <= buf.length) {
        yield { data: buf.slice(off, off + f.size), timestamp: Math.round((count * f.samples * 1e6) / f.rate) };
        count += 1;
        off += f.size;
        continue;
      }
      // Damage or a trailing tag: go on where frames follow one another again, if anywhere.
      const again = mp3Sync(buf, off + 1, 3, done);
      if (again >= 0) off = again;
      else if (done) break;
      else off = Math.max(off + 1, buf.length - 2 * MP3_MAX_FRAME);
    }
  };
  return { rate: first.rate, frameSamples: first.samples, frames, skip, keep };
}

// ---- stretches of frames decoded one by one, joined where they overlap ----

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

const concat = (arrays) => {
  const out = new Uint8Array(arrays.reduce((n, a) => n + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
};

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

// ---- MP4 / M4A / MOV: the first AAC track, demuxed from the movie's index ----

// [{type, start, size}] of the top-level boxes.
async function topBoxes(file) {
  const boxes = [];
  let at = 0;
  while (at + 8 <= file.size && boxes.length < 10000) {
    const h = await readSlice(file, at, at + 16);
    const v = new DataView(h.buffer, h.byteOffset, h.byteLength);
    let size = v.getUint32(0);
    const type = ascii(h, 4, 4);
    if (size === 1) size = Number(v.getBigUint64(8));
    else if (size === 0) size = file.size - at;
    if (size < 8) break;
    boxes.push({ type, start: at, size });
    at += size;
  }
  return boxes;
}

// The children of a box's content from `at` to `end`: [{type, start (of the content), end}].
function childBoxes(b, at, end) {
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const out = [];
  while (at + 8 <= end) {
    let size = v.getUint32(at);
    let head = 8;
    if (size === 1) {
      size = Number(v.getBigUint64(at + 8));
      head = 16;
    } else if (size === 0) size = end - at;
    if (size < head || at + size > end) break;
    out.push({ type: ascii(b, at + 4, 4), start: at + head, end: at + size });
    at += size;
  }
  return out;
}

const childBox = (b, box, type) => (box ? childBoxes(b, box.start, box.end).find((c) => c.type === type) : undefined);

// An MPEG-4 descriptor at `at`: {tag, start (of its content), end}.
function descriptor(b, at) {
  const tag = b[at++];
  let size = 0;
  for (let i = 0; i < 4; i++) {
    const byte = b[at++];
    size = (size << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  return { tag, start: at, end: at + size };
}

// The AAC decoder configuration (AudioSpecificConfig) of an esds box's content.
function aacConfig(b, esds) {
  let es = descriptor(b, esds.start + 4);
  if (es.tag !== 3) return null;
  const flags = b[es.start + 2];
  let at = es.start + 3 + (flags & 0x80 ? 2 : 0) + (flags & 0x40 ? 1 + b[es.start + 3] : 0) + (flags & 0x20 ? 2 : 0);
  const config = descriptor(b, at);
  if (config.tag !== 4 || ![0x40, 0x66, 0x67, 0x68].includes(b[config.start])) return null;
  at = config.start + 13;
  const specific = descriptor(b, at);
  return specific.tag === 5 ? b.slice(specific.start, specific.end) : null;
}

// The first AAC track of an MP4/M4A/MOV file, from the movie's index alone: the decoder
// configuration, where each frame lies in the file (typed arrays, small for hours of sound),
// and the span the edit list plays.
async function mp4Source(file) {
  const boxes = await topBoxes(file);
  const moovBox = boxes.find((x) => x.type === 'moov');
  if (!moovBox || moovBox.size > 256 * 1024 * 1024) return null;
  const b = await readSlice(file, moovBox.start, moovBox.start + moovBox.size);
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const moov = { start: 8, end: b.length };
  const mvhd = childBox(b, moov, 'mvhd');
  const movieScale = mvhd ? v.getUint32(mvhd.start + (b[mvhd.start] === 1 ? 20 : 12)) : 0;
  for (const trak of childBoxes(b, moov.start, moov.end).filter((x) => x.type === 'trak')) {
    const mdia = childBox(b, trak, 'mdia');
    const hdlr = childBox(b, mdia, 'hdlr');
    if (!hdlr || ascii(b, hdlr.start + 8, 4) !== 'soun') continue;
    const mdhd = childBox(b, mdia, 'mdhd');
    const timescale = v.getUint32(mdhd.start + (b[mdhd.start] === 1 ? 20 : 12));
    const stbl = childBox(b, childBox(b, mdia, 'minf'), 'stbl');
    const stsd = childBox(b, stbl, 'stsd');
    if (!stsd) continue;
    const entry = childBoxes(b, stsd.start + 8, stsd.end)[0];
    if (!entry || entry.type !== 'mp4a') continue;
    const version = v.getUint16(entry.start + 8);
    const channels = v.getUint16(entry.start + 16);
    const rate = v.getUint32(entry.start + 24) >>> 16;
    const esds = childBoxes(b, entry.start + 28 + (version === 1 ? 16 : version === 2 ? 36 : 0), entry.end).find((x) => x.type === 'esds');
    const specific = esds && aacConfig(b, esds);
    if (!specific) continue;
    // Where the frames are: chunk offsets, frames per chunk, frame sizes.
    const stsz = childBox(b, stbl, 'stsz');
    const stsc = childBox(b, stbl, 'stsc');
    const stco = childBox(b, stbl, 'stco') ?? childBox(b, stbl, 'co64');
    if (!stsz || !stsc || !stco) continue;
    const count = v.getUint32(stsz.start + 8);
    const fixed = v.getUint32(stsz.start + 4);
    const sizes = new Uint32Array(count);
    for (let i = 0; i < count; i++) sizes[i] = fixed || v.getUint32(stsz.start + 12 + i * 4);
    const wide = stco.type === 'co64';
    const chunks = v.getUint32(stco.start + 4);
    const chunkAt = (c) => (wide ? Number(v.getBigUint64(stco.start + 8 + c * 8)) : v.getUint32(stco.start + 8 + c * 4));
    const runs = v.getUint32(stsc.start + 4);
    const offsets = new Float64Array(count);
    let sample = 0;
    for (let r = 0; r < runs && sample < count; r++) {
      const first = v.getUint32(stsc.start + 8 + r * 12) - 1;
      const perChunk = v.getUint32(stsc.start + 12 + r * 12);
      const last = r + 1 < runs ? v.getUint32(stsc.start + 8 + (r + 1) * 12) - 1 : chunks;
      for (let c = first; c < last && sample < count; c++) {
        let at = chunkAt(c);
        for (let k = 0; k < perChunk && sample < count; k++, sample++) {
          offsets[sample] = at;
          at += sizes[sample];
        }
      }
    }
    if (sample < count || count === 0) continue;
    // The edit list's first span with media: where the sound starts and how long it lasts.
    const elst = childBox(b, childBox(b, trak, 'edts'), 'elst');
    let startSec = 0;
    let lengthSec = Infinity;
    if (elst) {
      const wideEdit = b[elst.start] === 1;
      const entries = v.getUint32(elst.start + 4);
      for (let e = 0, at = elst.start + 8; e < entries; e++, at += wideEdit ? 20 : 12) {
        const duration = wideEdit ? Number(v.getBigUint64(at)) : v.getUint32(at);
        const mediaTime = wideEdit ? Number(v.getBigInt64(at + 8)) : v.getInt32(at + 4);
        if (mediaTime < 0) continue;
        startSec = mediaTime / timescale;
        if (duration > 0 && movieScale > 0) lengthSec = duration / movieScale;
        break;
      }
    }
    const frameUs = (1024 * 1e6) / (rate || timescale);
    const frames = async function* () {
      for (let i = 0; i < count;) {
        // Neighbouring frames come in one read.
        let j = i + 1;
        while (j < count && offsets[j] >= offsets[j - 1] && offsets[j] - offsets[i] + sizes[j] <= READ_PIECE) j++;
        const from = offsets[i];
        const run = await readSlice(file, from, offsets[j - 1] + sizes[j - 1]);
        for (let k = i; k < j; k++) yield { data: run.slice(offsets[k] - from, offsets[k] - from + sizes[k]), timestamp: Math.round(k * frameUs) };
        i = j;
      }
    };
    const adts = adtsFormat(specific);
    return {
      config: { codec: `mp4a.40.${specific[0] >> 3}`, sampleRate: rate || timescale, numberOfChannels: channels, description: specific },
      frames,
      // The same frames with an ADTS header each, which the engine's decoder takes a stretch at a time.
      adts: adts && {
        rate: adts.rate,
        frameSamples: 1024,
        frames: async function* () {
          for await (const frame of frames()) yield { ...frame, data: withAdtsHeader(adts, frame.data) };
        },
      },
      // In seconds: the decoded rate may differ from the track's (HE-AAC doubles it).
      skipSec: startSec,
      keepSec: lengthSec,
    };
  }
  return null;
}

const AAC_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

// What an ADTS header needs from the decoder configuration of an AAC track, or null for one it
// cannot describe (an explicit rate, a channel layout of its own, an object type beyond HE-AAC).
export function adtsFormat(specific) {
  if (!specific || specific.length < 2) return null;
  const type = specific[0] >> 3;
  const rateIndex = ((specific[0] & 7) << 1) | (specific[1] >> 7);
  const channels = (specific[1] >> 3) & 15;
  if (rateIndex > 12 || channels === 0 || channels > 7) return null;
  // HE-AAC goes as its core, low-complexity stream; the decoder finds the rest.
  const profile = type >= 1 && type <= 4 ? type - 1 : type === 5 || type === 29 ? 1 : -1;
  return profile < 0 ? null : { profile, rateIndex, channels, rate: AAC_RATES[rateIndex] };
}

export function withAdtsHeader({ profile, rateIndex, channels }, raw) {
  const length = raw.length + 7;
  const out = new Uint8Array(length);
  out[0] = 0xff;
  out[1] = 0xf1; // MPEG-4, no checksum
  out[2] = (profile << 6) | (rateIndex << 2) | (channels >> 2);
  out[3] = ((channels & 3) << 6) | (length >> 11);
  out[4] = (length >> 3) & 0xff;
  out[5] = ((length & 7) << 5) | 0x1f;
  out[6] = 0xfc;
  out.set(raw, 7);
  return out;
}

// ---- WAV: integer or floating-point PCM, read as it stands ----

function wavFormat(head) {
  if (ascii(head, 0, 4) !== 'RIFF' || ascii(head, 8, 4) !== 'WAVE') return null;
  const v = new DataView(head.buffer, head.byteOffset, head.byteLength);
  let at = 12;
  let fmt = null;
  while (at + 8 <= head.length) {
    const id = ascii(head, at, 4);
    const size = v.getUint32(at + 4, true);
    if (id === 'fmt ' && at + 24 <= head.length) {
      let tag = v.getUint16(at + 8, true);
      if (tag === 0xfffe && at + 34 <= head.length) tag = v.getUint16(at + 32, true);
      fmt = { tag, channels: v.getUint16(at + 10, true), rate: v.getUint32(at + 12, true), bits: v.getUint16(at + 22, true) };
    } else if (id === 'data') {
      if (!fmt) return null;
      return { ...fmt, start: at + 8, size };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}

function wavSource(file, head) {
  const f = wavFormat(head);
  if (!f || !f.channels || !f.rate) return null;
  const integer = f.tag === 1 && [8, 16, 24, 32].includes(f.bits);
  const float = f.tag === 3 && (f.bits === 32 || f.bits === 64);
  if (!integer && !float) return null;
  const width = f.bits / 8;
  const block = width * f.channels;
  // A file written while recording may give no or a wrong data size: its end is the file's.
  const end = f.size > 0 && f.start + f.size <= file.size ? f.start + f.size : file.size;
  const sample = float
    ? width === 4
      ? (v, at) => v.getFloat32(at, true)
      : (v, at) => v.getFloat64(at, true)
    : width === 1
      ? (v, at) => (v.getUint8(at) - 128) / 128
      : width === 2
        ? (v, at) => v.getInt16(at, true) / 32768
        : width === 3
          ? (v, at) => (v.getUint8(at) | (v.getUint8(at + 1) << 8) | (v.getInt8(at + 2) << 16)) / 8388608
          : (v, at) => v.getInt32(at, true) / 2147483648;
  const mono = async function* () {
    const piece = Math.max(block, Math.floor(READ_PIECE / block) * block);
    for (let at = f.start; at + block <= end; at += piece) {
      const bytes = await readSlice(file, at, Math.min(end, at + piece));
      const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      const n = Math.floor(bytes.length / block);
      const out = new Float32Array(n);
      for (let i = 0; i < n; i++) {
        let sum = 0;
        for (let c = 0; c < f.channels; c++) sum += sample(v, i * block + c * width);
        out[i] = sum / f.channels;
      }
      yield out;
    }
  };
  return { rate: f.rate, mono };
}

// ---- the decoder ----

// The mean of the channels of one decoded piece. Copied out interleaved: the web engine here
// fails on a copy of a single plane.
function mixDown(audio) {
  const n = audio.numberOfFrames;
  const channels = audio.numberOfChannels;
  const all = new Float32Array(n * channels);
  audio.copyTo(all, { planeIndex: 0, format: 'f32' });
  if (channels === 1) return all;
  const out = new Float32Array(n);
  for (let i = 0, at = 0; i < n; i++) {
    let sum = 0;
    for (let c = 0; c < channels; c++) sum += all[at++];
    out[i] = sum / channels;
  }
  return out;
}

// Decodes the frames with one decoder, yielding {rate, samples} (mono) as they come out, with
// no more than a few dozen frames under way.
async function* decodeFrames(config, frames, signal) {
  const ready = [];
  let failure = null;
  let wake = null;
  const poke = () => {
    const w = wake;
    wake = null;
    w?.();
  };
  const decoder = new AudioDecoder({
    output(audio) {
      try {
        ready.push({ rate: audio.sampleRate, samples: mixDown(audio) });
      } catch (e) {
        failure ??= e;
      } finally {
        audio.close();
      }
      poke();
    },
    error(e) {
      failure ??= e;
      poke();
    },
  });
  decoder.addEventListener?.('dequeue', poke);
  const progress = () =>
    new Promise((resolve) => {
      wake = resolve;
      setTimeout(poke, 20);
    });
  try {
    decoder.configure(config);
    for await (const frame of frames()) {
      if (signal?.aborted || failure) break;
      decoder.decode(new EncodedAudioChunk({ type: 'key', ...frame }));
      while (decoder.decodeQueueSize > DECODE_QUEUE && !failure) await progress();
      while (ready.length) yield ready.shift();
    }
    if (!failure && !signal?.aborted) await decoder.flush();
    if (failure) throw failure;
    while (ready.length) yield ready.shift();
  } finally {
    if (decoder.state !== 'closed') decoder.close();
  }
}

const decodable = async (config) => {
  if (typeof AudioDecoder === 'undefined') return false;
  try {
    return (await AudioDecoder.isConfigSupported(config)).supported;
  } catch (_) {
    return false;
  }
};

// The length of the file's sound in seconds as the web engine's media element reads it, or
// NaN when it cannot tell.
function mediaSeconds(file) {
  return new Promise((resolve) => {
    let element;
    try {
      element = document.createElement(String(file.type).startsWith('video/') ? 'video' : 'audio');
    } catch (_) {
      resolve(NaN);
      return;
    }
    const url = URL.createObjectURL(file);
    const done = (value) => {
      clearTimeout(timer);
      element.removeAttribute('src');
      element.load?.();
      URL.revokeObjectURL(url);
      resolve(value);
    };
    const timer = setTimeout(() => done(NaN), 10000);
    element.preload = 'metadata';
    element.muted = true;
    element.addEventListener('loadedmetadata', () => done(element.duration));
    element.addEventListener('error', () => done(NaN));
    element.src = url;
  });
}

// The whole file decoded by the web engine at 16 kHz, as mono 16-bit PCM.
async function* wholeFile(file, decodeWhole) {
  if (file.size >= LENGTH_CHECK_FROM_BYTES) {
    const seconds = await mediaSeconds(file);
    if (Number.isFinite(seconds) && seconds > WHOLE_DECODE_MAX_SECONDS) {
      const error = new Error(tooLongText(WHOLE_DECODE_MAX_SECONDS / 60));
      error.name = 'TooLongError';
      throw error;
    }
  }
  yield await decodeWhole(file);
}

// The sound of a decoder's or reader's pieces: trimmed to the part that is heard, mixed down,
// converted to 16 kHz.
async function* toPcm(pieces, { skip = 0, keep = Infinity, skipSec, keepSec } = {}) {
  let resampler = null;
  let taken = 0; // input samples handed on
  let dropped = 0;
  for await (const { rate, samples } of pieces) {
    if (!resampler) {
      resampler = new Resampler(rate);
      if (skipSec !== undefined) skip = Math.round(skipSec * rate);
      if (keepSec !== undefined && Number.isFinite(keepSec)) keep = Math.round(keepSec * rate);
    }
    let part = samples;
    if (dropped < skip) {
      const n = Math.min(skip - dropped, part.length);
      dropped += n;
      part = part.subarray(n);
    }
    if (taken + part.length > keep) part = part.subarray(0, Math.max(0, keep - taken));
    taken += part.length;
    // A long stretch is converted a few seconds at a time, with the page free in between.
    const piece = rate * RESAMPLE_SECONDS;
    for (let at = 0; at < part.length; at += piece) {
      if (at > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      yield resampler.push(part.subarray(at, at + piece));
    }
  }
  if (resampler) yield resampler.flush();
}

// The file's sound as 16 kHz mono PCM stretches (Int16Array): the first of about ten seconds,
// the others of about two minutes. `decodeWhole(file)` decodes a file that cannot be cut.
// Stops early when `signal` is aborted.
export async function* pcmStretches(file, { decodeWhole, signal } = {}) {
  const head = await readSlice(file, 0, Math.min(file.size, 256 * 1024));
  let source = null;
  const wav = wavSource(file, head);
  if (wav)
    source = toPcm(
      (async function* () {
        for await (const samples of wav.mono()) yield { rate: wav.rate, samples };
      })(),
    );
  if (!source && ascii(head, 4, 4) === 'ftyp') {
    const mp4 = await mp4Source(file).catch(() => null);
    // The engine's decoder a stretch at a time where the frames can be framed for it: its
    // WebCodecs decoder here takes several milliseconds a frame, slower than streaming.
    if (mp4?.adts) source = toPcm(stitched({ ...mp4.adts, decode: engineDecoder(mp4.adts.rate), signal }), mp4);
    else if (mp4 && (await decodable(mp4.config))) source = toPcm(decodeFrames(mp4.config, mp4.frames, signal), mp4);
  }
  if (!source && ascii(head, 4, 4) !== 'ftyp' && !OTHER_CONTAINERS.test(ascii(head, 0, 4))) {
    const mp3 = await mp3Source(file, head);
    if (mp3) source = toPcm(stitched({ ...mp3, decode: engineDecoder(mp3.rate), signal }), mp3);
  }
  if (!source) {
    yield* wholeFile(file, decodeWhole);
    return;
  }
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

// MP3: MPEG audio layer III frames, found by their headers, read from the file a megabyte at a
// time and decoded by the web engine a stretch at a time.
import { READ_PIECE, ascii, readSlice } from './bytes.js';
import { engineStretches } from './stitch.js';

// Containers that are not MP3 and are not searched for its frames: MP4, WAV, Ogg, FLAC and
// Matroska (whose signature begins with a control byte).
// eslint-disable-next-line no-control-regex
const OTHER_CONTAINERS = /^(RIFF|OggS|fLaC|\x1aE\xdf\xa3)/;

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
  // The frames as far as they have been read: the header's count is only a hint (a header
  // may lie, and files joined end to end keep the first one's), so the end it gives is taken
  // only once the frames read prove it.
  const counted = { frames: 0, done: false };
  let claim = null;
  if (info) {
    at += first.size;
    if (info.delay !== undefined) skip = info.delay + MP3_DECODER_DELAY;
    if (info.delay !== undefined && info.frames) {
      const claimed = info.frames;
      claim = {
        keep: claimed * first.samples - info.delay - info.padding,
        holds: () => counted.frames <= claimed,
        proven: () => counted.done && counted.frames === claimed,
      };
    }
  }
  const frames = async function* () {
    let buf = new Uint8Array(0);
    let off = 0;
    let next = at; // file offset of the first byte not read yet
    let done = next >= file.size;
    let count = 0;
    counted.frames = 0;
    counted.done = false;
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
        count += 1;
        counted.frames = count;
        yield { data: buf.slice(off, off + f.size), timestamp: Math.round(((count - 1) * f.samples * 1e6) / f.rate) };
        off += f.size;
        continue;
      }
      // Damage or a trailing tag: go on where frames follow one another again, if anywhere.
      const again = mp3Sync(buf, off + 1, 3, done);
      if (again >= 0) off = again;
      else if (done) break;
      else off = Math.max(off + 1, buf.length - 2 * MP3_MAX_FRAME);
    }
    counted.done = true;
  };
  return { rate: first.rate, frameSamples: first.samples, frames, skip, claim };
}

// The file's sound as {rate, samples} pieces with the part to trim, or null for a file in which
// no run of MP3 frames begins.
export async function mp3Sound(file, head, signal) {
  if (ascii(head, 4, 4) === 'ftyp' || OTHER_CONTAINERS.test(ascii(head, 0, 4))) return null;
  const mp3 = await mp3Source(file, head);
  if (!mp3) return null;
  return { pieces: engineStretches(mp3, signal), trim: { skip: mp3.skip, claim: mp3.claim } };
}

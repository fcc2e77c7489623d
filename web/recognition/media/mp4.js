// MP4, M4A and MOV: the first AAC track, demuxed from the movie's index alone, and decoded by the
// web engine a stretch at a time where its frames can be framed as ADTS for it, else by WebCodecs.
import { READ_PIECE, ascii, readSlice } from './bytes.js';
import { adtsFormat, withAdtsHeader } from './adts.js';
import { engineStretches } from './stitch.js';
import { decodable, decodeFrames } from './webCodecs.js';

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

// An index that cannot be true of the file it stands in: the file fails as one the engine
// cannot decode, before anything the index counts is allocated.
const impossible = (what) => Object.assign(new Error(`文件索引不成立：${what}`), { undecodable: true });

// Fails unless the box's content holds `bytes` bytes from `from` on.
function holds(box, from, bytes, what) {
  if (box.start + from + bytes > box.end) throw impossible(what);
}

// The first AAC track of an MP4/M4A/MOV file, from the movie's index alone: the decoder
// configuration, where each frame lies in the file (typed arrays, small for hours of sound),
// and the span the edit list plays. Every count in the index is a claim, checked against the
// bytes that would hold what it counts.
async function mp4Source(file) {
  const boxes = await topBoxes(file);
  const moovBox = boxes.find((x) => x.type === 'moov');
  if (!moovBox || moovBox.size > 256 * 1024 * 1024) return null;
  const b = await readSlice(file, moovBox.start, moovBox.start + moovBox.size);
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const moov = { start: 8, end: b.length };
  const mvhd = childBox(b, moov, 'mvhd');
  let movieScale = 0;
  if (mvhd) {
    holds(mvhd, 0, b[mvhd.start] === 1 ? 24 : 16, 'mvhd');
    movieScale = v.getUint32(mvhd.start + (b[mvhd.start] === 1 ? 20 : 12));
  }
  for (const trak of childBoxes(b, moov.start, moov.end).filter((x) => x.type === 'trak')) {
    const mdia = childBox(b, trak, 'mdia');
    const hdlr = childBox(b, mdia, 'hdlr');
    if (!hdlr || ascii(b, hdlr.start + 8, 4) !== 'soun') continue;
    const mdhd = childBox(b, mdia, 'mdhd');
    if (!mdhd) continue;
    holds(mdhd, 0, b[mdhd.start] === 1 ? 24 : 16, 'mdhd');
    const timescale = v.getUint32(mdhd.start + (b[mdhd.start] === 1 ? 20 : 12));
    const stbl = childBox(b, childBox(b, mdia, 'minf'), 'stbl');
    const stsd = childBox(b, stbl, 'stsd');
    if (!stsd) continue;
    const entry = childBoxes(b, stsd.start + 8, stsd.end)[0];
    if (!entry || entry.type !== 'mp4a' || entry.start + 28 > entry.end) continue;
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
    holds(stsz, 0, 12, 'stsz');
    const count = v.getUint32(stsz.start + 8);
    const fixed = v.getUint32(stsz.start + 4);
    // A table of sizes holds four bytes a frame; frames of one size must fit in the file.
    if (fixed === 0) holds(stsz, 12, count * 4, `${count} 个帧长`);
    else if (count * fixed > file.size) throw impossible(`${count} 个 ${fixed} 字节的帧`);
    const wide = stco.type === 'co64';
    holds(stco, 0, 8, stco.type);
    const chunks = v.getUint32(stco.start + 4);
    holds(stco, 8, chunks * (wide ? 8 : 4), `${chunks} 个块位置`);
    holds(stsc, 0, 8, 'stsc');
    const runs = v.getUint32(stsc.start + 4);
    holds(stsc, 8, runs * 12, `${runs} 个块分组`);
    if (count === 0) continue;
    const sizes = new Uint32Array(count);
    for (let i = 0; i < count; i++) sizes[i] = fixed || v.getUint32(stsz.start + 12 + i * 4);
    const chunkAt = (c) => (wide ? Number(v.getBigUint64(stco.start + 8 + c * 8)) : v.getUint32(stco.start + 8 + c * 4));
    const offsets = new Float64Array(count);
    let sample = 0;
    for (let r = 0; r < runs && sample < count; r++) {
      const first = v.getUint32(stsc.start + 8 + r * 12) - 1;
      const perChunk = v.getUint32(stsc.start + 12 + r * 12);
      const last = Math.min(chunks, r + 1 < runs ? v.getUint32(stsc.start + 8 + (r + 1) * 12) - 1 : chunks);
      for (let c = first; c < last && sample < count; c++) {
        let at = chunkAt(c);
        for (let k = 0; k < perChunk && sample < count; k++, sample++) {
          if (at + sizes[sample] > file.size) throw impossible(`第 ${sample + 1} 帧在文件之外`);
          offsets[sample] = at;
          at += sizes[sample];
        }
      }
    }
    if (sample < count) throw impossible(`${count} 帧中只有 ${sample} 帧有位置`);
    // The edit list's first span with media: where the sound starts and how long it lasts.
    const elst = childBox(b, childBox(b, trak, 'edts'), 'elst');
    let startSec = 0;
    let lengthSec = Infinity;
    if (elst) {
      const wideEdit = b[elst.start] === 1;
      holds(elst, 0, 8, 'elst');
      const entries = v.getUint32(elst.start + 4);
      holds(elst, 8, entries * (wideEdit ? 20 : 12), `${entries} 个编辑段`);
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

// The file's sound as {rate, samples} pieces with the part to trim, or null for a file that is
// not an MP4 with an AAC track this engine can decode.
export async function mp4Sound(file, head, signal) {
  if (ascii(head, 4, 4) !== 'ftyp') return null;
  // An index found impossible fails the file; one this reader does not follow is left to the engine.
  const mp4 = await mp4Source(file).catch((e) => {
    if (e?.undecodable) throw e;
    return null;
  });
  if (!mp4) return null;
  const trim = { skipSec: mp4.skipSec, keepSec: mp4.keepSec };
  // The engine's decoder a stretch at a time where the frames can be framed for it: its
  // WebCodecs decoder here takes several milliseconds a frame, slower than streaming.
  if (mp4.adts) return { pieces: engineStretches(mp4.adts, signal), trim };
  if (await decodable(mp4.config)) return { pieces: decodeFrames(mp4.config, mp4.frames, signal), trim };
  return null;
}

// WAV: integer or floating-point PCM, read as it stands, a megabyte at a time, mixed to mono.
import { READ_PIECE, ascii, readSlice } from './bytes.js';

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

// The file's sound as {rate, samples} pieces (mono, at the file's own rate), or null for a file
// that is not a WAV of PCM this reader knows.
export function wavSound(file, head) {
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
  const pieces = async function* () {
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
      yield { rate: f.rate, samples: out };
    }
  };
  return { pieces: pieces() };
}

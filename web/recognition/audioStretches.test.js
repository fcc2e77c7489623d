import { describe, it, expect, vi, afterEach } from 'vitest';
import { Resampler } from './resampler.js';
import { pcmStretches } from './audioStretches.js';

// The longest sound the engine is given to decode in one piece: 30 minutes.
const WHOLE_DECODE_MAX_SECONDS = 1800;
import { mp3Frame } from './media/mp3.js';
import { adtsFormat, withAdtsHeader } from './media/adts.js';
import { sampleTo16 } from './protocol.js';

afterEach(() => vi.unstubAllGlobals());

const join = (parts) => {
  const out = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
// The first place where two sample arrays differ (-1: none), with their lengths: cheap to
// compare for millions of samples.
const firstDifference = (a, b) => {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return { at: i, lengths: [a.length, b.length] };
  return { at: -1, lengths: [a.length, b.length] };
};
const same = (a) => ({ at: -1, lengths: [a.length, a.length] });
const collect = async (stretches) => {
  const parts = [];
  for await (const p of stretches) parts.push(p);
  return parts;
};
// A sound that never repeats: every sample differs from its neighbours.
const noise = (i) => Math.fround(Math.sin(i * 12.9898 + Math.sin(i * 0.37)) * 0.4);

describe('the resampler', () => {
  it.each([44100, 48000, 22050, 8000, 16000])('from %i Hz: pieces of any size give what the whole gives', (rate) => {
    const input = Float32Array.from({ length: rate * 2 + 7 }, (_, i) => noise(i));
    const whole = new Resampler(rate);
    const once = join([whole.push(input), whole.flush()]);
    const pieces = new Resampler(rate);
    const parts = [];
    for (let at = 0, n = 1; at < input.length; at += n, n = (n * 7 + 3) % 5000) parts.push(pieces.push(input.subarray(at, at + n)));
    parts.push(pieces.flush());
    expect(firstDifference(join(parts), once)).toEqual(same(once));
    expect(once.length).toBe(Math.round(((rate * 2 + 7) * 16000) / rate));
  });

  it('keeps a tone below 8 kHz at its level and takes out one above it', () => {
    const level = (freq) => {
      const r = new Resampler(44100);
      const input = Float32Array.from({ length: 44100 }, (_, i) => 0.5 * Math.sin((2 * Math.PI * freq * i) / 44100));
      const out = join([r.push(input), r.flush()]).subarray(1000, 15000);
      return Math.max(...out.map(Math.abs)) / 32767;
    };
    expect(level(1000)).toBeCloseTo(0.5, 3);
    expect(level(10000)).toBeLessThan(0.001);
  });
});

describe('MP3 frame headers', () => {
  it.each([
    ['MPEG-1, 128 kbit/s, 44.1 kHz, stereo', [0xff, 0xfb, 0x90, 0x00], { size: 417, rate: 44100, channels: 2, samples: 1152 }],
    ['the same with padding', [0xff, 0xfb, 0x92, 0x00], { size: 418, rate: 44100 }],
    ['MPEG-2, 64 kbit/s, 16 kHz, mono', [0xff, 0xf3, 0x88, 0xc0], { size: 288, rate: 16000, channels: 1, samples: 576 }],
    ['MPEG-2.5, 8 kbit/s, 8 kHz', [0xff, 0xe3, 0x18, 0x00], { size: 72, rate: 8000, samples: 576 }],
  ])('%s', (_, bytes, want) => {
    expect(mp3Frame(Uint8Array.from(bytes), 0)).toMatchObject(want);
  });

  it.each([
    ['layer II', [0xff, 0xfd, 0x90, 0x00]],
    ['a free bit rate', [0xff, 0xfb, 0x00, 0x00]],
    ['a reserved rate', [0xff, 0xfb, 0x9c, 0x00]],
    ['no sync', [0xfe, 0xfb, 0x90, 0x00]],
  ])('%s is not a frame', (_, bytes) => {
    expect(mp3Frame(Uint8Array.from(bytes), 0)).toBeNull();
  });
});

// An MP3 of MPEG-2 16 kHz mono frames (288 bytes, 576 samples) whose payload names the frame;
// the engine's decoder stand-in answers each frame with its stretch of a known sound, except
// that a stretch it is given starts with two frames of noise (the decoder's state is not there
// yet), and, with `dropsFirst`, a stretch that does not start the file loses its first frame.
const FRAME = 288;
const SPF = 576;
function mp3File(frames, { info, claims = frames } = {}) {
  const bytes = new Uint8Array((frames + (info ? 1 : 0)) * FRAME);
  let at = 0;
  if (info) {
    bytes.set([0xff, 0xf3, 0x88, 0xc0], 0);
    bytes.set(new TextEncoder().encode('Xing'), 13);
    const v = new DataView(bytes.buffer);
    v.setUint32(17, 1); // frame count present
    v.setUint32(21, claims);
    bytes.set(new TextEncoder().encode('LAME3.100'), 25);
    bytes.set([info.delay >> 4, ((info.delay & 15) << 4) | (info.padding >> 8), info.padding & 255], 25 + 21);
    at = FRAME;
  }
  for (let f = 0; f < frames; f++, at += FRAME) {
    bytes.set([0xff, 0xf3, 0x88, 0xc0], at);
    new DataView(bytes.buffer).setUint32(at + 4, f);
  }
  return new File([bytes], 'talk.mp3', { type: 'audio/mpeg' });
}

function engineDecoder({ dropsFirst = false } = {}) {
  const calls = [];
  vi.stubGlobal(
    'OfflineAudioContext',
    class {
      constructor(options) {
        this.sampleRate = options.sampleRate;
      }
      async decodeAudioData(buffer) {
        const v = new DataView(buffer);
        const ids = [];
        for (let at = 0; at + FRAME <= buffer.byteLength; at += FRAME) ids.push(v.getUint32(at + 4));
        calls.push(ids.length);
        const fromStart = ids[0] === 0;
        const kept = !fromStart && dropsFirst ? ids.slice(1) : ids;
        const out = new Float32Array(kept.length * SPF);
        kept.forEach((id, k) => {
          for (let i = 0; i < SPF; i++) out[k * SPF + i] = !fromStart && k < 2 ? 0.9 : noise(id * SPF + i);
        });
        return { numberOfChannels: 1, length: out.length, getChannelData: () => out };
      }
    },
  );
  return calls;
}

const ideal = (from, to) => Int16Array.from({ length: to - from }, (_, i) => sampleTo16(noise(from + i)));

describe('MP3 in stretches', () => {
  it.each([
    ['a decoder that keeps every frame', {}],
    ['a decoder that loses the first frame of a stretch', { dropsFirst: true }],
  ])('stretches join into the one continuous sound: %s', async (_, behaviour) => {
    const calls = engineDecoder(behaviour);
    const frames = 4000; // 144 s: a short first stretch and several long ones
    const parts = await collect(pcmStretches(mp3File(frames)));
    expect(calls.length).toBeGreaterThan(2);
    expect(calls[0]).toBeLessThan(150); // the first stretch is a few seconds
    const want = ideal(0, frames * SPF);
    expect(firstDifference(join(parts), want)).toEqual(same(want));
    expect(parts[0].length).toBeLessThan(parts[1].length);
  });

  it("takes the encoder's delay and padding off as a LAME tag gives them", async () => {
    engineDecoder();
    const frames = 500;
    const info = { delay: 576, padding: 1000 };
    const pcm = join(await collect(pcmStretches(mp3File(frames, { info }))));
    const skip = info.delay + 529;
    const want = ideal(skip, skip + frames * SPF - info.delay - info.padding);
    expect(firstDifference(pcm, want)).toEqual(same(want));
  });

  it('the first stretch comes before the rest of the file is decoded: a short one, with the next decoded beside it', async () => {
    const calls = engineDecoder();
    const stretches = pcmStretches(mp3File(4000));
    const first = await stretches.next();
    expect(first.value.length).toBeGreaterThanOrEqual(3 * 16000);
    expect(calls).toHaveLength(2);
    expect(calls[0]).toBeLessThan(calls[1]);
    await stretches.return();
  });
});

function wav({ rate, channels, bits, float = false, samples, dataSize }) {
  const width = bits / 8;
  const data = samples.length * width;
  const bytes = new Uint8Array(44 + data);
  const v = new DataView(bytes.buffer);
  const text = (at, s) => bytes.set(new TextEncoder().encode(s), at);
  text(0, 'RIFF');
  v.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, float ? 3 : 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * width, true);
  v.setUint16(32, channels * width, true);
  v.setUint16(34, bits, true);
  text(36, 'data');
  v.setUint32(40, dataSize ?? data, true);
  samples.forEach((s, i) => {
    if (float) v.setFloat32(44 + i * 4, s, true);
    else if (bits === 16) v.setInt16(44 + i * 2, s, true);
    else v.setUint8(44 + i, s);
  });
  return new File([bytes], 'talk.wav', { type: 'audio/wav' });
}

describe('WAV as it stands', () => {
  it.each([
    [
      '16-bit stereo: the mean of the channels',
      { rate: 16000, channels: 2, bits: 16, samples: [16384, 0, -16384, -16384, 32767, 32767] },
      [8191, -16384, 32766],
    ],
    ['8-bit mono', { rate: 16000, channels: 1, bits: 8, samples: [128, 192, 64] }, [0, 16383, -16384]],
    ['32-bit float mono', { rate: 16000, channels: 1, bits: 32, float: true, samples: [0.5, -0.5, 2] }, [16383, -16384, 32767]],
    ['a data size of 0 (written while recording): read to the end', { rate: 16000, channels: 1, bits: 16, samples: [100, 200], dataSize: 0 }, [99, 199]],
  ])('%s', async (_, format, want) => {
    expect([...join(await collect(pcmStretches(wav(format))))]).toEqual(want);
  });

  it('a 44.1 kHz file comes out at 16 kHz', async () => {
    const samples = Array.from({ length: 44100 }, (_, i) => Math.round(noise(i) * 32767));
    const pcm = join(await collect(pcmStretches(wav({ rate: 44100, channels: 1, bits: 16, samples }))));
    expect(pcm.length).toBe(16000);
  });
});

describe('containers that are decoded whole', () => {
  const big = (type) => new File([new Uint8Array(5 * 1024 * 1024)], 'talk.flac', { type });
  function mediaLength(seconds) {
    const realCreate = document.createElement.bind(document);
    vi.spyOn(document, 'createElement').mockImplementation((tag) => {
      if (tag !== 'audio' && tag !== 'video') return realCreate(tag);
      const element = new EventTarget();
      Object.assign(element, { duration: seconds, removeAttribute() {}, load() {} });
      Object.defineProperty(element, 'src', {
        set: () => {
          setTimeout(() => element.dispatchEvent(new Event('loadedmetadata')));
        },
      });
      return element;
    });
  }

  it('a file longer than the engine may decode at once is refused before decoding', async () => {
    mediaLength(WHOLE_DECODE_MAX_SECONDS + 1);
    const decodeWhole = vi.fn();
    await expect(collect(pcmStretches(big('audio/flac'), { decodeWhole }))).rejects.toThrow(
      '文件过长：此格式的文件最长支持30分钟，请转换成mp3格式后重试或使用任务列表模式',
    );
    expect(decodeWhole).not.toHaveBeenCalled();
  });

  it('a shorter one, or one whose length the engine cannot tell, is decoded whole', async () => {
    for (const seconds of [WHOLE_DECODE_MAX_SECONDS - 1, NaN]) {
      mediaLength(seconds);
      const decodeWhole = vi.fn(async () => new Int16Array([1, 2, 3]));
      expect([...join(await collect(pcmStretches(big('audio/flac'), { decodeWhole })))]).toEqual([1, 2, 3]);
      vi.restoreAllMocks();
    }
  });
});

describe('AAC frames framed as ADTS for the engine', () => {
  it.each([
    ['AAC-LC, 44.1 kHz, stereo', [0x12, 0x10], { profile: 1, rateIndex: 4, channels: 2, rate: 44100 }],
    ['AAC-LC, 16 kHz, mono', [0x14, 0x08], { profile: 1, rateIndex: 8, channels: 1, rate: 16000 }],
    ['HE-AAC goes as its core stream', [0x2b, 0x92, 0x08, 0x00], { profile: 1, rateIndex: 7, channels: 2, rate: 22050 }],
    ['an explicit rate', [0x17, 0x80, 0x00], null],
    ['a channel layout of its own', [0x12, 0x00], null],
  ])('%s', (_, config, want) => {
    expect(adtsFormat(Uint8Array.from(config))).toEqual(want);
  });

  it('a header says the profile, the rate, the channels and the frame length with it', () => {
    const raw = new Uint8Array(371).fill(7);
    const framed = withAdtsHeader(adtsFormat(Uint8Array.from([0x12, 0x10])), raw);
    expect([...framed.subarray(0, 7)]).toEqual([0xff, 0xf1, 0x50, 0x80, 0x2f, 0x5f, 0xfc]);
    expect(framed.length).toBe(378);
    expect(((framed[3] & 3) << 11) | (framed[4] << 3) | (framed[5] >> 5)).toBe(378);
    expect(framed.subarray(7)).toEqual(raw);
  });
});

describe("an MP3 header's frame count is a hint", () => {
  const info = { delay: 576, padding: 1000 };
  const skip = info.delay + 529;
  const file = (frames, claims) => mp3File(frames, { info, claims });

  it('a header that claims one frame: every frame read is heard', async () => {
    engineDecoder();
    const pcm = join(await collect(pcmStretches(file(500, 1))));
    const want = ideal(skip, 500 * SPF);
    expect(firstDifference(pcm, want)).toEqual(same(want));
  });

  it('two files joined end to end are heard whole, the second header a frame among the others', async () => {
    engineDecoder();
    const [a, b] = await Promise.all([file(300).arrayBuffer(), file(200).arrayBuffer()]);
    const both = new File([a, b], 'both.mp3', { type: 'audio/mpeg' });
    const pcm = join(await collect(pcmStretches(both)));
    expect(pcm.length).toBe((300 + 1 + 200) * SPF - skip);
  });
});

// A small M4A: one AAC-LC track (44.1 kHz stereo) of ten 100-byte frames in one chunk, its
// index as `index` changes it.
function m4aFile(index = {}) {
  const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const text = (s) => [...s].map((c) => c.charCodeAt(0));
  const box = (type, ...content) => {
    const body = content.flat();
    return [...u32(8 + body.length), ...text(type), ...body];
  };
  const frames = 10;
  const { sampleSize = 0, sampleCount = frames, chunkCount = 1, runCount = 1, chunkOffset } = index;
  const esds = box('esds', u32(0), [3, 23, 0, 1, 0], [4, 15, 0x40, 0x15, 0, 0, 0, ...u32(0), ...u32(0)], [5, 2, 0x12, 0x10]);
  const mp4a = box('mp4a', [0, 0, 0, 0, 0, 0, 0, 1], new Array(8).fill(0), [0, 2, 0, 16, 0, 0, 0, 0], u32(44100 << 16), esds);
  const stsd = box('stsd', u32(0), u32(1), mp4a);
  const stsz = box('stsz', u32(0), u32(sampleSize), u32(sampleCount), sampleSize ? [] : new Array(frames).fill(u32(100)).flat());
  const stsc = box('stsc', u32(0), u32(runCount), u32(1), u32(frames), u32(1));
  const build = (offset) => {
    const stco = box('stco', u32(0), u32(chunkCount), u32(offset));
    const stbl = box('stbl', stsd, stsz, stsc, stco);
    const mdia = box(
      'mdia',
      box('mdhd', u32(0), u32(0), u32(0), u32(44100), u32(frames * 1024)),
      box('hdlr', u32(0), u32(0), text('soun'), new Array(12).fill(0)),
      box('minf', stbl),
    );
    const moov = box('moov', box('mvhd', u32(0), u32(0), u32(0), u32(1000), u32(232)), box('trak', mdia));
    return [...box('ftyp', text('M4A '), u32(0), text('isom')), ...moov];
  };
  const head = build(0);
  const bytes = [...build(chunkOffset ?? head.length + 8), ...box('mdat', new Array(frames * 100).fill(0x21))];
  return new File([Uint8Array.from(bytes)], 'talk.m4a', { type: 'audio/mp4' });
}

describe('an MP4 index is checked against the bytes before anything it counts is made', () => {
  it('a sound index reaches the engine a stretch at a time, not the whole-file decoder', async () => {
    const handed = [];
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        async decodeAudioData(buffer) {
          handed.push(buffer.byteLength);
          const out = new Float32Array(10 * 1024);
          return { numberOfChannels: 1, length: out.length, getChannelData: () => out };
        }
      },
    );
    const decodeWhole = vi.fn();
    const pcm = join(await collect(pcmStretches(m4aFile(), { decodeWhole })));
    expect(decodeWhole).not.toHaveBeenCalled();
    expect(handed).toEqual([10 * 107]);
    expect(pcm.length).toBeGreaterThan(0);
  });

  it.each([
    ['2^28 frame sizes in a table of ten', { sampleCount: 2 ** 28 }],
    ['2^28 frames of 300 bytes in a file of 1 KB', { sampleSize: 300, sampleCount: 2 ** 28 }],
    ['2^28 chunk offsets in a table of one', { chunkCount: 2 ** 28 }],
    ['2^28 chunk groups in a table of one', { runCount: 2 ** 28 }],
    ['a chunk that lies past the end of the file', { chunkOffset: 1e6 }],
  ])('an impossible index fails the file as undecodable: %s', async (_, index) => {
    const decodeWhole = vi.fn(async () => new Int16Array(3));
    const failure = await collect(pcmStretches(m4aFile(index), { decodeWhole })).catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.undecodable).toBe(true);
    expect(decodeWhole).not.toHaveBeenCalled();
  });
});

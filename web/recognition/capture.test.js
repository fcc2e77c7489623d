import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { floatTo16BitPCM } from './protocol.js';
import { PcmBufferPool } from './pcmBufferPool.js';
import { useAudioWorkletRecorder } from './audioWorkletRecorder.js';

// The worklet module runs with the rendering thread's globals; here they are stand-ins.
const workletSource = readFileSync(join(import.meta.dirname, '../public/js/audio-worklet-processor.js'), 'utf8');
class FakeProcessor {
  constructor() {
    this.port = { posted: [], postMessage: (m) => this.port.posted.push(m) };
  }
}
function loadWorklet() {
  let registered;
  new Function('AudioWorkletProcessor', 'registerProcessor', workletSource)(FakeProcessor, (name, cls) => (registered = { name, cls }));
  return registered;
}

describe('conversion to 16-bit samples', () => {
  const table = [
    [-1, -32768],
    [1, 32767],
    [1.5, 32767],
    [-2, -32768],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
    [NaN, 0],
  ];

  it.each(table)('%f gives %i in the page and in the worklet', async (input, want) => {
    expect(floatTo16BitPCM(new Float32Array([input]))[0]).toBe(want);
    const { cls } = await loadWorklet();
    expect(new cls().floatTo16BitPCM(new Float32Array([input]))[0]).toBe(want);
  });
});

describe('the worklet processor', () => {
  it('posts the first channel of each quantum as pcm-data and stays alive', async () => {
    const { name, cls } = await loadWorklet();
    expect(name).toBe('audio-worklet-recorder-processor');
    const p = new cls();
    const left = new Float32Array(128).fill(0.5);
    const right = new Float32Array(128).fill(-1);
    expect(p.process([[left, right]], [], {})).toBe(true);
    expect(p.port.posted).toHaveLength(1);
    expect(p.port.posted[0].type).toBe('pcm-data');
    expect(p.port.posted[0].data).toEqual(new Int16Array(128).fill(16383));
  });

  it.each([
    ['no input', []],
    ['an input without channels', [[]]],
    ['an empty channel', [[new Float32Array(0)]]],
  ])('posts nothing for %s', async (_, inputs) => {
    const { cls } = await loadWorklet();
    const p = new cls();
    expect(p.process(inputs, [], {})).toBe(true);
    expect(p.port.posted).toHaveLength(0);
  });
});

describe('PcmBufferPool', () => {
  const chunks = (count, samples = 128) => Array.from({ length: count }, (_, i) => new Int16Array(samples).fill(i + 1));

  it.each([
    // chunks of 256 bytes, limit, samples returned, chunks left
    [30, 128, 6400, 3200, 5],
    [3, 128, 6400, 384, 0],
    [25, 128, 6400, 3200, 0],
    [4, 128, 300, 128, 3],
    [2, 4000, 6400, undefined, 2],
    [0, 128, 6400, undefined, 0],
  ])('%i chunks of %i samples, pop(%i): %s samples, %i chunks left', (count, size, limit, want, left) => {
    const pool = new PcmBufferPool();
    chunks(count, size).forEach((c) => pool.push(c));
    const out = pool.pop(limit);
    expect(out?.length).toBe(want);
    expect(pool.getSize()).toBe(left);
  });

  it('hands out whole chunks in order as one new sequence, the default limit being 6400 bytes', () => {
    const pool = new PcmBufferPool();
    const given = chunks(26);
    given.forEach((c) => pool.push(c));
    const out = pool.pop();
    expect(out.length).toBe(3200);
    expect(out[0]).toBe(1);
    expect(out[128]).toBe(2);
    expect(out[3199]).toBe(25);
    expect(out.buffer).not.toBe(given[0].buffer);
    expect(pool.pop()).toEqual(given[25]);
  });

  it('ignores missing and empty chunks, and clear drops everything', () => {
    const pool = new PcmBufferPool();
    pool.push(undefined);
    pool.push(new Int16Array(0));
    expect(pool.getSize()).toBe(0);
    chunks(3).forEach((c) => pool.push(c));
    pool.clear();
    expect(pool.getSize()).toBe(0);
  });

  it('waitForEmpty completes at once on an empty pool, else at the next check after the clear', async () => {
    vi.useFakeTimers();
    try {
      const pool = new PcmBufferPool();
      let done = false;
      await pool.waitForEmpty();
      pool.push(new Int16Array(128));
      pool.waitForEmpty().then(() => (done = true));
      setTimeout(() => pool.clear(), 250);
      await vi.advanceTimersByTimeAsync(299);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

// Web Audio and the microphone as far as the recorder uses them.
function fakeAudio({ refuseMic = false } = {}) {
  const contexts = [];
  const streams = [];
  class FakeContext {
    constructor(options) {
      this.options = options;
      this.state = 'suspended';
      this.closed = false;
      this.audioWorklet = { addModule: vi.fn(async () => {}) };
      contexts.push(this);
    }
    async resume() {
      this.state = 'running';
    }
    async close() {
      this.closed = true;
    }
    createMediaStreamSource(stream) {
      return { connect: (node) => (node.source = stream) };
    }
  }
  class FakeNode {
    constructor(context, name) {
      this.name = name;
      this.port = { onmessage: null };
      FakeNode.last = this;
    }
  }
  vi.stubGlobal('AudioContext', FakeContext);
  vi.stubGlobal('AudioWorkletNode', FakeNode);
  const getUserMedia = vi.fn(async () => {
    if (refuseMic) throw new DOMException('Permission denied', 'NotAllowedError');
    const track = {
      stopped: false,
      stop() {
        this.stopped = true;
      },
    };
    const stream = { getTracks: () => [track], track };
    streams.push(stream);
    return stream;
  });
  Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
  return { contexts, streams, getUserMedia, node: () => FakeNode.last };
}

describe('the recorder', () => {
  const recorder = useAudioWorkletRecorder();
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    if (recorder.isRunning()) recorder.stop();
    vi.unstubAllGlobals();
  });

  it('builds a 16 kHz graph with the exact constraints and feeds the manager pcm-data only', async () => {
    const audio = fakeAudio();
    const pushed = [];
    await recorder.start({ push: (c) => pushed.push(c) });
    const [context] = audio.contexts;
    expect(context.options).toEqual({ sampleRate: 16000 });
    expect(context.state).toBe('running');
    expect(context.audioWorklet.addModule).toHaveBeenCalledWith('/js/audio-worklet-processor.js');
    expect(audio.node().name).toBe('audio-worklet-recorder-processor');
    expect(audio.getUserMedia).toHaveBeenCalledWith({
      audio: { channelCount: 1, sampleRate: 16000, sampleSize: 16, autoGainControl: false, echoCancellation: false, noiseSuppression: true },
      video: false,
    });
    expect(audio.node().source).toBe(audio.streams[0]);
    const chunk = new Int16Array(128);
    audio.node().port.onmessage({ data: { type: 'other', data: chunk } });
    audio.node().port.onmessage({ data: { type: 'pcm-data', data: chunk } });
    expect(pushed).toEqual([chunk]);
  });

  it('warns on a second start and on a stop while stopped; a new start builds a new context', async () => {
    const audio = fakeAudio();
    const manager = { push() {} };
    await recorder.start(manager);
    await recorder.start(manager);
    expect(audio.contexts).toHaveLength(1);
    recorder.stop();
    expect(audio.streams[0].track.stopped).toBe(true);
    expect(audio.contexts[0].closed).toBe(true);
    recorder.stop();
    expect(console.warn).toHaveBeenCalledWith('[useAudioWorkletRecorder] ⚠️ 录音未在运行，无需停止');
    await recorder.start(manager);
    expect(audio.contexts).toHaveLength(2);
  });

  it('without a manager fails before creating anything', async () => {
    const audio = fakeAudio();
    await expect(recorder.start()).rejects.toThrow('未传入有效的 manager 对象');
    expect(audio.contexts).toHaveLength(0);
  });

  it('a refused microphone leaves no context open and the recorder stopped', async () => {
    const audio = fakeAudio({ refuseMic: true });
    await expect(recorder.start({ push() {} })).rejects.toThrow('Permission denied');
    expect(audio.contexts[0].closed).toBe(true);
    expect(recorder.isRunning()).toBe(false);
    fakeAudio();
    await recorder.start({ push() {} });
    expect(recorder.isRunning()).toBe(true);
  });
});

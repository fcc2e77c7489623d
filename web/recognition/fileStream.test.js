import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { installFakeRecognition, sentence } from '../test/fakeRecognition.js';
import { FileStreamAsrClient, monoTo16Bit } from './fileStreamAsrClient.js';
import { runTaskMessage, sampleTo16, texts } from './protocol.js';

let service;
let decodeGate; // set to hold the decoding until a test releases it

// The platform decoder: a "file" here is JSON {channels: [[...samples], ...]} or anything
// else, which does not decode.
function fakeDecoder() {
  vi.stubGlobal(
    'AudioContext',
    class {
      constructor(options) {
        this.options = options;
      }
      async decodeAudioData(buffer) {
        if (decodeGate) await decodeGate.promise;
        let spec;
        try {
          spec = JSON.parse(new TextDecoder().decode(buffer));
        } catch (_) {
          throw new DOMException('Decoding failed', 'EncodingError');
        }
        const channels = spec.channels.map((c) => (Array.isArray(c) ? Float32Array.from(c) : new Float32Array(c.length).fill(c.value)));
        return { numberOfChannels: channels.length, length: channels[0].length, getChannelData: (i) => channels[i] };
      }
      async close() {}
    },
  );
}

const audioFile = (channels, name = 'talk.mp3') => new File([JSON.stringify({ channels })], name, { type: 'audio/mpeg' });
const monoMs = (ms, value = 0.25) => audioFile([{ length: ms * 16, value }]);

function recorder() {
  const log = { statuses: [], errors: [], results: [], messages: [], completed: 0 };
  const client = new FileStreamAsrClient({
    onStatus: (s) => log.statuses.push(s),
    onError: (e) =>
      log.errors.push(
        typeof e === 'string'
          ? e
          : `${e.message}${e.undecodable ? ' (undecodable)' : ''}${e.sourceFile ? ' (chosen file)' : ''}${e.temporaryFile ? ` (temporary file: ${e.temporaryFile})` : ''}`,
      ),
    onSuccess: (r) => log.results.push(r),
    onComplete: () => (log.completed += 1),
    onMessage: (m) => log.messages.push(m),
  });
  return { client, log };
}

beforeEach(() => {
  vi.useFakeTimers();
  decodeGate = null;
  service = installFakeRecognition();
  fakeDecoder();
  for (const level of ['info', 'warn', 'error', 'debug']) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

// Starts a run and lets it reach run-task.
async function begin(file) {
  const { client, log } = recorder();
  const run = client.start(file, 'file-key');
  await settle();
  return { client, log, run };
}

describe('conversion', () => {
  it.each([
    [
      'a stereo file of 0.5 and 0.0 gives 8191',
      [
        [0.5, 0.5],
        [0, 0],
      ],
      [8191, 8191],
    ],
    ['a mono file passes through', [[0.5, -0.5, 1]], [16383, -16384, 32767]],
    ['three channels are averaged', [[0.3], [0.3], [0.3]], [9830]],
    [
      'stereo beyond the range, not a number, negatives truncated toward zero',
      [
        [1.5, -3, NaN, -1, -0.3],
        [1.5, -3, 0, -1, 0],
      ],
      [32767, -32768, 0, -32768, -4915],
    ],
  ])('%s', (_, channels, want) => {
    expect([...monoTo16Bit(channels.map((c) => Float32Array.from(c)))]).toEqual(want);
  });
});

describe('a run', () => {
  it('a file of 1,000 ms goes out as 12,800 + 12,800 + 6,400 bytes, then finish-task; the temporary file goes', async () => {
    const { client, log, run } = await begin(monoMs(1000));
    const [[name, file]] = [...service.files];
    expect(name).toMatch(/^vlm_temp_audio_\d+\.pcm$/);
    expect(file.bytes.length).toBe(32000);
    expect(file.options).toEqual({ baseDir: 12, mode: 0o600, createNew: true });
    expect(service.texts()[0]).toEqual(JSON.parse(runTaskMessage(client.taskId, { live: false })));
    expect(service.connects[0].config.headers).toEqual([
      ['Authorization', 'bearer file-key'],
      ['X-DashScope-DataInspection', 'enable'],
    ]);

    service.event('task-started');
    await vi.advanceTimersByTimeAsync(1000);
    expect(service.binaries().map((b) => b.length)).toEqual([12800, 12800, 6400]);
    expect(service.binaries()[0][0]).toBe(8191 & 0xff);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);

    service.result(sentence(1, 'Hello.'), { duration: 1 });
    service.event('task-finished');
    await run;
    expect(log.results).toEqual([{ sentence: sentence(1, 'Hello.'), usageSec: 1 }]);
    expect(log.completed).toBe(1);
    expect(log.errors).toEqual([]);
    expect(log.statuses).toEqual(['开始识别', '任务开始', '识别中 ♩', '任务完成', '识别结束']);
    expect(service.files.size).toBe(0);
    expect(service.openHandles()).toBe(0);
    expect(service.closes()).toHaveLength(1);
  });

  it('a file of exactly 12,800 bytes of PCM: one frame, then finish-task', async () => {
    await begin(monoMs(400));
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(500);
    expect(service.binaries().map((b) => b.length)).toEqual([12800]);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
  });

  it('a start while a run is in progress reports "已在识别中" and does nothing else', async () => {
    const { client, log } = await begin(monoMs(1000));
    await client.start(monoMs(1000), 'file-key');
    expect(log.statuses).toEqual(['开始识别', '已在识别中']);
    expect(service.connects).toHaveLength(1);
  });

  it('a file that does not decode: the engine\'s failure marked undecodable, "识别结束", no temporary file and no connection', async () => {
    const { log, run } = await begin(new File(['plain text'], 'notes.txt'));
    await run;
    expect(log.errors).toEqual(['Decoding failed (undecodable)']);
    expect(log.statuses).toEqual(['开始识别', '识别结束']);
    expect(service.files.size).toBe(0);
    expect(service.connects).toHaveLength(0);
  });

  it('a stop while streaming: "停止中...", finish-task and no further frame; completes on task-finished', async () => {
    const { client, log, run } = await begin(monoMs(3000));
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(150);
    let stopped = false;
    client.stop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(500);
    const frames = service.binaries().length;
    expect(frames).toBe(2);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    expect(stopped).toBe(false);
    service.event('task-finished');
    await run;
    await settle();
    expect(stopped).toBe(true);
    expect(service.binaries()).toHaveLength(frames);
    expect(log.statuses).toContain('停止中...');
    expect(service.files.size).toBe(0);
  });

  it('a stop while the file is being decoded ends the run before anything is written or connected', async () => {
    decodeGate = {};
    decodeGate.promise = new Promise((resolve) => (decodeGate.resolve = resolve));
    const { client, log, run } = await begin(monoMs(1000));
    const stopped = client.stop();
    decodeGate.resolve();
    await run;
    await stopped;
    expect(service.files.size).toBe(0);
    expect(service.connects).toHaveLength(0);
    expect(log.errors).toEqual([]);
    expect(log.statuses).toEqual(['开始识别', '停止中...', '识别结束']);
  });

  // A decode's bound: 30 s, and 2 s more for each megabyte begun.
  it.each([
    ['an empty file', () => new File([], 'empty.m4a'), 0],
    ['a file whose decode never answers', () => ((decodeGate = { promise: new Promise(() => {}) }), monoMs(1000)), 32000],
  ])('%s fails as undecodable within its bound: no temporary file, no connection', async (_, file, bound) => {
    const { log, run } = await begin(file());
    let ended = false;
    run.then(() => (ended = true));
    if (bound) {
      await vi.advanceTimersByTimeAsync(bound - 1);
      expect(ended).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toBe(true);
    expect(log.errors).toEqual(['Unable to decode audio data (undecodable)']);
    expect(log.statuses).toEqual(['开始识别', '识别结束']);
    expect(service.files.size).toBe(0);
    expect(service.connects).toHaveLength(0);
  });

  it('a stop while a decode never answers ends the run at once', async () => {
    decodeGate = { promise: new Promise(() => {}) };
    const { client, log, run } = await begin(monoMs(1000));
    await client.stop();
    await run;
    expect(log.errors).toEqual([]);
    expect(log.statuses).toEqual(['开始识别', '停止中...', '识别结束']);
    expect(service.connects).toHaveLength(0);
  });

  it('a stop before task-started closes the connection and ends the run', async () => {
    const { client, log, run } = await begin(monoMs(1000));
    await client.stop();
    await run;
    expect(service.actions()).toEqual(['run-task']);
    expect(service.closes()).toHaveLength(1);
    expect(service.files.size).toBe(0);
    expect(log.statuses.at(-1)).toBe('识别结束');
  });

  it('a stop with no run returns at once', async () => {
    const { client } = recorder();
    await client.stop();
    expect(service.shell.calls).toHaveLength(0);
  });
});

describe('faults end the run within 10 s with one clear text', () => {
  it.each([
    ['task-started never comes', () => {}, 10000, texts.startTimeout],
    [
      'task-finished never comes',
      async () => {
        service.event('task-started');
        await vi.advanceTimersByTimeAsync(100); // the end of the file: finish-task
        expect(service.actions()).toEqual(['run-task', 'finish-task']);
      },
      10000,
      texts.finishTimeout,
    ],
    [
      'the connection is lost mid-stream',
      async () => {
        service.event('task-started');
        await vi.advanceTimersByTimeAsync(100);
        service.deliver({ type: 'Close', data: { code: 1006, reason: '' } });
      },
      0,
      texts.connectionLost,
    ],
    [
      'task-failed',
      async () => {
        service.event('task-started');
        service.event('task-failed', { header: { error_message: 'Invalid API-key provided.' } });
      },
      0,
      '任务失败：Invalid API-key provided.',
    ],
    [
      'task-failed while a frame is on its way, then the service closing the connection',
      async () => {
        const invoke = service.shell.internals.invoke;
        let lose;
        service.shell.internals.invoke = (cmd, args, opts) =>
          cmd === 'plugin:websocket|send' && args instanceof Uint8Array ? new Promise((_, reject) => (lose = reject)) : invoke(cmd, args, opts);
        service.event('task-started');
        await settle();
        service.event('task-failed', { header: { error_message: 'Invalid API-key provided.' } });
        service.deliver({ type: 'Close', data: { code: 1011, reason: '' } });
        lose('WebSocket protocol error: the connection is closed');
      },
      0,
      '任务失败：Invalid API-key provided.',
    ],
  ])('%s', async (_, act, waitMs, text) => {
    const { log, run } = await begin(monoMs(400));
    await act();
    let ended = false;
    run.then(() => (ended = true));
    if (waitMs) {
      await vi.advanceTimersByTimeAsync(waitMs - 1);
      expect(ended).toBe(false);
    }
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(ended).toBe(true);
    expect(log.errors).toEqual([text]);
    expect(log.completed).toBe(0);
    expect(log.statuses.at(-1)).toBe('识别结束');
    expect(service.files.size).toBe(0);
    expect(service.openHandles()).toBe(0);
  });

  it('a temporary file that cannot be written: its failure, naming the step, and no connection', async () => {
    service.failWrite = 'the byte channel failed: Load failed';
    const reports = [];
    const client = new FileStreamAsrClient({ onError: (e) => reports.push(e) });
    await client.start(monoMs(400), 'k');
    expect(reports).toHaveLength(1);
    expect(reports[0]).toBeInstanceOf(Error);
    expect(reports[0]).toMatchObject({ message: 'the byte channel failed: Load failed', temporaryFile: 'save' });
    expect(service.connects).toEqual([]);
  });

  it('a refused connection: "WebSocket 连接失败: " with the shell text', async () => {
    service.refuse = 'server responded with 401';
    const { log, run } = await begin(monoMs(400));
    await run;
    expect(log.errors).toEqual(['WebSocket 连接失败: server responded with 401']);
    expect(service.files.size).toBe(0);
  });

  it('a text frame that is not JSON goes to onMessage raw and changes nothing', async () => {
    const { log } = await begin(monoMs(400));
    service.deliver({ type: 'Text', data: '{"header":' });
    expect(log.messages).toEqual(['{"header":']);
    expect(log.errors).toEqual([]);
  });
});

describe('a long file', () => {
  // A 16 kHz mono WAV whose reads from `heldFrom` on wait for the test (or fail with `failure`),
  // as a long recording whose later stretches are still being decoded.
  function heldWav(seconds, heldFrom) {
    const samples = seconds * 16000;
    const bytes = new Uint8Array(44 + samples * 2);
    const v = new DataView(bytes.buffer);
    bytes.set(new TextEncoder().encode('RIFF'), 0);
    v.setUint32(4, 36 + samples * 2, true);
    bytes.set(new TextEncoder().encode('WAVEfmt '), 8);
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, 16000, true);
    v.setUint32(28, 32000, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    bytes.set(new TextEncoder().encode('data'), 36);
    v.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) v.setInt16(44 + i * 2, (i * 37) % 20000, true);
    const hold = {};
    hold.promise = new Promise((resolve, reject) => Object.assign(hold, { resolve, reject }));
    const file = {
      name: 'lecture.wav',
      type: 'audio/wav',
      size: bytes.length,
      slice: (from, to) => ({
        arrayBuffer: async () => {
          if (from >= heldFrom) await hold.promise;
          return bytes.slice(from, to).buffer;
        },
      }),
    };
    return { file, hold, pcm: bytes.subarray(44) };
  }
  const sentBytes = () => service.binaries().reduce((n, b) => n + b.length, 0);

  it('streams the first stretch at once and waits for the next, with no short frame between; all of the PCM goes out in order', async () => {
    const { file, hold, pcm } = heldWav(70, 1024 * 1024);
    const { log, run } = await begin(file);
    const [[, temp]] = [...service.files];
    const first = temp.bytes.length;
    expect(first).toBeGreaterThanOrEqual(3 * 32000);
    expect(first).toBeLessThan(pcm.length);
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(20000);
    // Every whole frame of the first stretch, then nothing until more is decoded.
    expect(service.binaries().filter((b) => b.length !== 12800)).toEqual([]);
    expect(sentBytes()).toBe(Math.floor(first / 12800) * 12800);
    expect(service.actions()).toEqual(['run-task']);

    hold.resolve();
    await vi.advanceTimersByTimeAsync(18000);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    const sent = new Uint8Array(sentBytes());
    let at = 0;
    for (const b of service.binaries()) {
      sent.set(b, at);
      at += b.length;
    }
    expect(sent.length).toBe(pcm.length);
    // Each sample as its floating-point value (x / 32768) converted back to 16 bits the way
    // every decoded sound is (times 32767, truncated).
    const want = new Int16Array(pcm.length / 2);
    const source = new DataView(pcm.buffer, pcm.byteOffset, pcm.byteLength);
    for (let i = 0; i < want.length; i++) want[i] = sampleTo16(source.getInt16(i * 2, true) / 32768);
    const got = new Int16Array(sent.buffer);
    expect(got.findIndex((x, i) => x !== want[i])).toBe(-1);
    service.event('task-finished');
    await run;
    expect(log.errors).toEqual([]);
    expect(service.files.size).toBe(0);
  });

  it('a later stretch that cannot be read ends the stream like a failed read: its text, finish-task, no further frame', async () => {
    const { file, hold } = heldWav(70, 1024 * 1024);
    const { log, run } = await begin(file);
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(2000);
    hold.reject(new Error('the file is gone'));
    await vi.advanceTimersByTimeAsync(1000);
    const frames = service.binaries().length;
    expect(log.errors).toEqual(['the file is gone']);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(service.binaries()).toHaveLength(frames);
    service.event('task-finished');
    await run;
    expect(log.statuses.at(-1)).toBe('识别结束');
    expect(service.files.size).toBe(0);
  });

  // What the engine's decoders reject with when they cannot decode, and what a read of a file
  // that went away or cannot be read rejects with: only the first blames the medium.
  it.each([
    ['the first', 'EncodingError', 0, 'Decoding failed', ' (undecodable)'],
    ['a later', 'EncodingError', 1024 * 1024, 'Decoding error.', ' (undecodable)'],
    ['the first', 'NotReadableError', 0, 'The I/O read operation failed.', ' (chosen file)'],
    ['a later', 'NotFoundError', 1024 * 1024, 'A requested file could not be found.', ' (chosen file)'],
  ])('%s stretch failing with %s: reported marked by what failed', async (_, name, heldFrom, text, mark) => {
    const failure = new DOMException(text, name);
    const report = text + mark;
    const { file, hold } = heldWav(70, heldFrom);
    const { log, run } = await begin(file);
    if (heldFrom) service.event('task-started');
    await vi.advanceTimersByTimeAsync(2000);
    hold.reject(failure);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log.errors).toEqual([report]);
    if (heldFrom) service.event('task-finished');
    await run;
    expect(log.statuses.at(-1)).toBe('识别结束');
  });

  it('a disk that fills after the first stretch: the write of a later one fails as a write of the temporary file', async () => {
    const { file, hold } = heldWav(70, 1024 * 1024);
    const { log, run } = await begin(file);
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(2000);
    service.failWrite = 'No space left on device (os error 28)';
    hold.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(log.errors).toEqual(['No space left on device (os error 28) (temporary file: save)']);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    service.event('task-finished');
    await run;
    expect(service.files.size).toBe(0);
  });

  it('after finish-task, every result that comes restarts the 10 s bound; heartbeats do not', async () => {
    const { log, run } = await begin(monoMs(400));
    service.event('task-started');
    await vi.advanceTimersByTimeAsync(100);
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    let ended = false;
    run.then(() => (ended = true));
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(9000);
      service.result(sentence(i, `第${i}句。`));
    }
    await vi.advanceTimersByTimeAsync(9000);
    expect(ended).toBe(false);
    service.result({ ...sentence(9, ''), heartbeat: true, sentence_end: false });
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(ended).toBe(true);
    expect(log.errors).toEqual([texts.finishTimeout]);
  });
});

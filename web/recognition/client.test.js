import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { installFakeRecognition, sentence } from '../test/fakeRecognition.js';
import { newTaskId, runTaskMessage, finishTaskMessage, resultItem, texts } from './protocol.js';
import { AliyunASRClient } from './aliyunAsrClient.js';
import { AsrController } from './asrController.js';
import { PcmBufferPool } from './pcmBufferPool.js';
import { useSpeechRecognition } from './useSpeechRecognition.js';

let service;

beforeEach(() => {
  vi.useFakeTimers();
  service = installFakeRecognition();
  for (const level of ['info', 'warn', 'error', 'debug']) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('the wire format', () => {
  it('task ids are 32 lower-case hexadecimal digits, new each time', () => {
    const ids = new Set(Array.from({ length: 50 }, newTaskId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{32}$/);
  });

  it('run-task and finish-task carry their keys in order, with numbers and booleans as such', () => {
    expect(runTaskMessage('t1')).toBe(
      '{"header":{"action":"run-task","task_id":"t1","streaming":"duplex"},"payload":{"task_group":"audio","task":"asr",' +
        '"function":"recognition","model":"fun-asr-realtime","parameters":{"format":"pcm","sample_rate":16000,' +
        '"semantic_punctuation_enabled":false,"multi_threshold_mode_enabled":true,"max_sentence_silence":400,' +
        '"heartbeat":true},"input":{}}}',
    );
    expect(JSON.parse(runTaskMessage('t1', { live: false })).payload.parameters).toEqual({ format: 'pcm', sample_rate: 16000, heartbeat: true });
    expect(finishTaskMessage('t1')).toBe('{"header":{"action":"finish-task","task_id":"t1","streaming":"duplex"},"payload":{"input":{}}}');
  });

  it.each([
    [{ payload: { output: { sentence: 's' } } }, 0],
    [{ payload: { output: { sentence: 's' }, usage: {} } }, 0],
    [{ payload: { output: { sentence: 's' }, usage: { duration: 3 } } }, 3],
  ])('result item of %j has usageSec %i', (message, usageSec) => {
    expect(resultItem(message)).toEqual({ sentence: 's', usageSec });
  });
});

// A client whose connection is open and whose task has started.
async function startedClient() {
  const client = new AliyunASRClient('the-key');
  const started = client.start();
  await settle();
  service.event('task-started');
  await vi.advanceTimersByTimeAsync(50);
  await started;
  return client;
}

describe('AliyunASRClient', () => {
  it('connects with the two headers and sends run-task first, with its own task id', async () => {
    const client = new AliyunASRClient('the-key');
    await settle();
    const { url, config } = service.connects[0];
    expect(url).toBe('wss://127.0.0.1:18601/api-ws/v1/inference');
    expect(config.headers).toEqual([
      ['Authorization', 'bearer the-key'],
      ['X-DashScope-DataInspection', 'enable'],
    ]);
    expect(service.texts()[0]).toEqual(JSON.parse(runTaskMessage(client.taskId)));
    expect(new AliyunASRClient('k').taskId).not.toBe(client.taskId);
  });

  it('passes every result on, ignores frames that are not JSON events, and drops PCM before task-started', async () => {
    const client = new AliyunASRClient('k');
    const results = [];
    client.onSuccess((r) => results.push(r));
    await settle();
    await client.sendPcmChunk(new Uint8Array(10));
    expect(service.binaries()).toHaveLength(0);
    service.deliver({ type: 'Text', data: 'not json' });
    service.deliver({ type: 'Binary', data: new Uint8Array([1]) });
    service.event('task-started');
    service.result(sentence(1, 'hel', false));
    service.result(sentence(1, 'hello'), { duration: 2 });
    expect(results.map((r) => [r.sentence.text, r.usageSec])).toEqual([
      ['hel', 0],
      ['hello', 2],
    ]);
    await client.sendPcmChunk(new Uint8Array([1, 2, 3]));
    await settle();
    expect(service.binaries()).toEqual([new Uint8Array([1, 2, 3])]);
  });

  it('a stop before task-started sends no finish-task, closes the connection and ends the start wait', async () => {
    const client = new AliyunASRClient('k');
    const started = client.start();
    await settle();
    await client.stop();
    await settle();
    expect(service.actions()).toEqual(['run-task']);
    expect(service.closes()).toEqual([{ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } }]);
    const ended = expect(started).rejects.toMatchObject({ reported: true });
    await vi.advanceTimersByTimeAsync(50);
    await ended;
  });

  it('a stop answered by task-finished after 300 ms completes, then closes with 1000', async () => {
    const client = await startedClient();
    const complete = vi.fn();
    client.onComplete(complete);
    const stopped = client.stop();
    await settle();
    expect(service.actions()).toEqual(['run-task', 'finish-task']);
    expect(service.texts()[1].header.task_id).toBe(client.taskId);
    await vi.advanceTimersByTimeAsync(300);
    service.event('task-finished');
    expect(complete).toHaveBeenCalledTimes(1);
    await stopped;
    await settle();
    expect(service.closes()).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('a stop that is never answered closes the connection after 10 s without completing', async () => {
    const client = await startedClient();
    const complete = vi.fn();
    client.onComplete(complete);
    let done = false;
    client.stop().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(9999);
    expect(done).toBe(false);
    expect(service.closes()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    expect(service.closes()).toHaveLength(1);
    expect(complete).not.toHaveBeenCalled();
  });

  it('gives up on task-started after 10 s with a clear text and closes the connection', async () => {
    const client = new AliyunASRClient('k');
    const started = client.start();
    const failure = expect(started).rejects.toThrow(texts.startTimeout);
    await vi.advanceTimersByTimeAsync(10000);
    await failure;
    await settle();
    expect(service.closes()).toHaveLength(1);
  });

  it('task-failed reports the service text and completes; later PCM is dropped', async () => {
    const client = await startedClient();
    const errors = [];
    const complete = vi.fn();
    client.onError((e) => errors.push(e.message));
    client.onComplete(complete);
    service.event('task-failed', { header: { error_message: 'quota gone' } });
    expect(errors).toEqual(['quota gone']);
    expect(complete).toHaveBeenCalledTimes(1);
    await client.sendPcmChunk(new Uint8Array(4));
    expect(service.binaries()).toHaveLength(0);
    // The service closes the connection after a failed task: that is the same failure, and a
    // stop has nothing left to wait for.
    service.deliver({ type: 'Close', data: { code: 1000, reason: '' } });
    expect(errors).toEqual(['quota gone']);
    await client.stop();
    expect(service.actions()).toEqual(['run-task']);
  });

  it('a stop after task-failed on a connection still open closes it at once, without finish-task', async () => {
    const client = await startedClient();
    service.event('task-failed', { header: { error_message: 'quota gone' } });
    await client.stop();
    expect(service.actions()).toEqual(['run-task']);
    expect(service.closes()).toHaveLength(1);
  });

  it('a refused connection reaches the error callback and ends the start wait', async () => {
    service.refuse = 'WebSocket protocol error: Handshake not finished: server responded with 401';
    const client = new AliyunASRClient('k');
    const errors = [];
    client.onError((e) => errors.push(e.message));
    const started = client.start();
    await settle();
    expect(errors).toEqual([service.refuse]);
    const ended = expect(started).rejects.toMatchObject({ reported: true });
    await vi.advanceTimersByTimeAsync(50);
    await ended;
  });

  it('a connection lost mid-run is reported once, and a later stop completes at once', async () => {
    const client = await startedClient();
    const errors = [];
    client.onError((e) => errors.push(e.message));
    service.deliver({ type: 'Close', data: { code: 1006, reason: '' } });
    expect(errors).toEqual([texts.connectionLost]);
    await client.stop();
    expect(service.actions()).toEqual(['run-task']);
  });
});

// The client as the controller sees it.
function fakeClient() {
  const client = {
    isStarted: false,
    frames: [],
    calls: [],
    startGate: null,
    onError(cb) {
      client.error = cb;
    },
    onComplete(cb) {
      client.complete = cb;
    },
    start: vi.fn(() => {
      client.calls.push('start');
      return new Promise((resolve, reject) => (client.startGate = { resolve: () => ((client.isStarted = true), resolve()), reject }));
    }),
    sendPcmChunk(bytes) {
      client.calls.push(`frame ${bytes.byteLength}`);
      client.frames.push(bytes);
    },
    stop: vi.fn(async () => client.calls.push('stop')),
  };
  return client;
}

const samples = (bytes) => new Int16Array(bytes / 2).fill(7);

describe('AsrController', () => {
  async function running(pool = new PcmBufferPool()) {
    const client = fakeClient();
    const controller = new AsrController(pool, client);
    const started = controller.start();
    client.startGate.resolve();
    await started;
    return { client, controller, pool };
  }

  it('the first tick with data sends at once; then at one tick of audio (3,200 bytes), or once more than 500 ms passed', async () => {
    vi.setSystemTime(1_000_000);
    const { client, pool } = await running();
    pool.push(samples(2000));
    await vi.advanceTimersByTimeAsync(100);
    expect(client.frames.map((f) => f.byteLength)).toEqual([2000]);

    pool.push(samples(3000));
    await vi.advanceTimersByTimeAsync(400); // 400 ms since the last send: kept
    expect(client.frames).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100); // 500 ms: not more than 500, kept
    expect(client.frames).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100); // 600 ms: sent
    expect(client.frames.map((f) => f.byteLength)).toEqual([2000, 3000]);

    for (let i = 0; i < 2; i++) pool.push(samples(1600));
    await vi.advanceTimersByTimeAsync(100);
    expect(client.frames.map((f) => f.byteLength)).toEqual([2000, 3000, 3200]);
  });

  it('a backlog goes out at four times real time, and faster after a late tick; no frame passes 6,400 bytes', async () => {
    vi.setSystemTime(1_000_000);
    const { client, pool } = await running();
    const backlog = (bytes) => {
      for (let i = 0; i < bytes / 256; i++) pool.push(samples(256));
    };
    backlog(64000); // two seconds
    await vi.advanceTimersByTimeAsync(100);
    expect(client.frames.map((f) => f.byteLength)).toEqual([6400, 6400]);
    await vi.advanceTimersByTimeAsync(100);
    expect(client.frames).toHaveLength(4);
    // The page was busy for 300 ms: that tick catches up three ticks' worth.
    vi.setSystemTime(Date.now() + 200);
    await vi.advanceTimersByTimeAsync(100);
    expect(client.frames).toHaveLength(10);
    expect(Math.max(...client.frames.map((f) => f.byteLength))).toBe(6400);
    await vi.advanceTimersByTimeAsync(300);
    expect(client.frames.reduce((n, f) => n + f.byteLength, 0)).toBe(64000);
  });

  it('sends little-endian bytes of the samples', async () => {
    const { client, pool } = await running();
    pool.push(new Int16Array([1, -2, 0x1234]));
    await vi.advanceTimersByTimeAsync(100);
    expect([...client.frames[0]]).toEqual([1, 0, 0xfe, 0xff, 0x34, 0x12]);
  });

  it('on stop, what was accumulated and what the pool still holds goes out before finish-task', async () => {
    const { client, controller, pool } = await running();
    pool.push(samples(2000));
    await vi.advanceTimersByTimeAsync(100); // first send
    pool.push(samples(2000));
    await vi.advanceTimersByTimeAsync(100); // accumulated, too early to send
    for (let i = 0; i < 3; i++) pool.push(samples(4000));
    await controller.stop();
    expect(client.calls).toEqual(['start', 'frame 2000', 'frame 2000', 'frame 4000', 'frame 4000', 'frame 4000', 'stop']);
    await vi.advanceTimersByTimeAsync(500);
    expect(client.frames).toHaveLength(5);
  });

  it('a stop while the task is starting stops the client at once and sends nothing', async () => {
    const pool = new PcmBufferPool();
    const client = fakeClient();
    const controller = new AsrController(pool, client);
    controller.start();
    pool.push(samples(6400));
    await controller.stop();
    expect(client.calls).toEqual(['start', 'stop']);
    client.startGate.reject(new Error('stopped'));
    await vi.advanceTimersByTimeAsync(500);
    expect(client.frames).toHaveLength(0);
  });

  it('a start that fails unreported reaches the error callback; one already reported does not', async () => {
    for (const [error, expected] of [
      [new Error(texts.startTimeout), 1],
      [Object.assign(new Error('x'), { reported: true }), 0],
    ]) {
      const client = fakeClient();
      const controller = new AsrController(new PcmBufferPool(), client);
      const onError = vi.fn();
      controller.onError(onError);
      const started = controller.start();
      client.startGate.reject(error);
      await started;
      expect(onError).toHaveBeenCalledTimes(expected);
    }
  });

  it('forwards the client callbacks, and warns on a second start and a second stop', async () => {
    const { client, controller } = await running();
    const onError = vi.fn();
    const onComplete = vi.fn();
    controller.onError(onError);
    controller.onComplete(onComplete);
    client.error(new Error('e'));
    client.complete();
    expect(onError).toHaveBeenCalledWith(new Error('e'));
    expect(onComplete).toHaveBeenCalledTimes(1);
    await controller.start();
    expect(client.start).toHaveBeenCalledTimes(1);
    await controller.stop();
    await controller.stop();
    expect(client.stop).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith('[AsrController] ⚠️ ASR 未在运行或已停止，无需重复停止');
  });
});

describe('useSpeechRecognition', () => {
  it('a microphone that cannot start: "录音失败", "麦克风启动失败", the failure raised and no connection', async () => {
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          this.state = 'running';
          this.audioWorklet = { addModule: async () => {} };
        }
        close = async () => {};
      },
    );
    vi.stubGlobal(
      'AudioWorkletNode',
      class {
        port = {};
      },
    );
    Object.defineProperty(navigator, 'mediaDevices', {
      value: { getUserMedia: async () => Promise.reject(new DOMException('no device', 'OverconstrainedError')) },
      configurable: true,
    });
    const statuses = [];
    const errors = [];
    await expect(useSpeechRecognition('k', { onStatus: (s) => statuses.push(s), onError: (e) => errors.push(e.message) })).rejects.toThrow('no device');
    expect(statuses).toEqual(['录音失败']);
    expect(errors).toEqual(['麦克风启动失败']);
    expect(service.connects).toHaveLength(0);
  });
});

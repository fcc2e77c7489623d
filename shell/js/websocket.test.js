import { describe, it, expect, beforeEach, vi } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import WebSocket from './websocket.js';

let shell;
let options; // the third argument of every invoke (headers of a bytes payload)

beforeEach(() => {
  shell = installFakeShell();
  options = shell.recordInvokeOptions();
  shell.answer('plugin:websocket|connect', 7);
});

function connectArgs() {
  return shell.callsOf('plugin:websocket|connect')[0];
}

// Delivers frames on the connection's channel as the native side numbers them.
function deliver(frames, { from = 0 } = {}) {
  const { onMessage } = connectArgs();
  frames.forEach((message, i) => shell.internals.runCallback(onMessage.id, { index: from + i, message }));
}

describe('connect', () => {
  it.each([
    ['an object', { Authorization: 'bearer k', 'X-DashScope-DataInspection': 'enable' }],
    [
      'pairs',
      [
        ['Authorization', 'bearer k'],
        ['X-DashScope-DataInspection', 'enable'],
      ],
    ],
    ['Headers', new Headers({ Authorization: 'bearer k', 'X-DashScope-DataInspection': 'enable' })],
  ])('sends the address, a channel and the headers given as %s as pairs', async (_, headers) => {
    const ws = await WebSocket.connect('wss://asr.example/api-ws/v1/inference', { headers });
    expect(ws.id).toBe(7);
    const args = connectArgs();
    expect(args.url).toBe('wss://asr.example/api-ws/v1/inference');
    expect(JSON.parse(JSON.stringify(args.onMessage))).toBe(`__CHANNEL__:${args.onMessage.id}`);
    expect(args.config.headers.map(([k, v]) => [k.toLowerCase(), v])).toEqual([
      ['authorization', 'bearer k'],
      ['x-dashscope-datainspection', 'enable'],
    ]);
  });

  it('rejects with the shell text when the upgrade is refused', async () => {
    shell.answer('plugin:websocket|connect', () => {
      throw 'WebSocket protocol error: Handshake not finished: server responded with 401';
    });
    await expect(WebSocket.connect('wss://asr.example/')).rejects.toBe('WebSocket protocol error: Handshake not finished: server responded with 401');
  });
});

describe('send', () => {
  it.each([
    ['a string', 'run-task', { type: 'Text', data: 'run-task' }],
    ['a ping with bytes', { type: 'Ping', data: new Uint8Array([1, 2]) }, { type: 'Ping', data: [1, 2] }],
    ['a close', { type: 'Close', data: { code: 4000, reason: 'x' } }, { type: 'Close', data: { code: 4000, reason: 'x' } }],
    ['a bare close', { type: 'Close' }, { type: 'Close', data: null }],
  ])('sends %s as a JSON message', async (_, message, expected) => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await ws.send(message);
    expect(shell.callsOf('plugin:websocket|send')).toEqual([{ id: 7, message: expected }]);
  });

  it.each([
    ['a Uint8Array', new Uint8Array([0, 1, 255])],
    ['an ArrayBuffer', new Uint8Array([0, 1, 255]).buffer],
    ['a view into a larger buffer', new DataView(new Uint8Array([9, 0, 1, 255, 9]).buffer, 1, 3)],
    ['a list of numbers', [0, 1, 255]],
    ['{type: "Binary"} with a list', { type: 'Binary', data: [0, 1, 255] }],
  ])('sends %s as raw bytes with the connection id in the headers', async (_, message) => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await ws.send(message);
    const [bytes] = shell.callsOf('plugin:websocket|send');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([0, 1, 255]);
    expect(options.at(-1)).toEqual({ headers: { id: '7', type: 'Binary' } });
  });

  it('frames handed over in one task share a call in their order, and other messages keep their place', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    const sends = [ws.send(new Uint8Array([1, 2, 3])), ws.send([4, 5]), ws.send('finish-task'), ws.send(new Uint8Array([6]))];
    await Promise.all(sends);
    const calls = shell.callsOf('plugin:websocket|send');
    const sendOptions = shell.calls.map((c, i) => [c.cmd, options[i]]).filter(([cmd]) => cmd === 'plugin:websocket|send');
    expect(calls.map((a) => (a instanceof Uint8Array ? Array.from(a) : a))).toEqual([
      [1, 2, 3, 4, 5],
      { id: 7, message: { type: 'Text', data: 'finish-task' } },
      [6],
    ]);
    expect(sendOptions.map(([, o]) => o?.headers)).toEqual([{ id: '7', type: 'Binary', sizes: '3,2' }, undefined, { id: '7', type: 'Binary' }]);
  });

  it('a shared call holds at most 1 MiB of frames', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await Promise.all(Array.from({ length: 200 }, () => ws.send(new Uint8Array(6400))));
    const sizes = options.filter((o) => o?.headers?.type === 'Binary').map((o) => o.headers.sizes.split(',').length);
    expect(sizes).toEqual([163, 37]);
  });

  it('a failed shared call rejects each of its frames', async () => {
    shell.answer('plugin:websocket|send', () => {
      throw 'IO error: Broken pipe (os error 32)';
    });
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    const results = await Promise.allSettled([ws.send([1]), ws.send([2])]);
    expect(results.map((r) => r.reason)).toEqual(['IO error: Broken pipe (os error 32)', 'IO error: Broken pipe (os error 32)']);
  });

  it('the caller may reuse its buffer right after handing it over', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    const buffer = new Uint8Array([1, 1]);
    const sent = ws.send(buffer);
    buffer.fill(9);
    await sent;
    expect(Array.from(shell.callsOf('plugin:websocket|send')[0])).toEqual([1, 1]);
  });

  it('refuses what is no message before calling the shell', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await expect(ws.send(42)).rejects.toThrow(TypeError);
    await expect(ws.send({ type: 'Binary', data: 'text' })).rejects.toThrow(TypeError);
    expect(shell.callsOf('plugin:websocket|send')).toEqual([]);
  });

  it('passes a failed send on as the shell text', async () => {
    shell.answer('plugin:websocket|send', () => {
      throw 'WebSocket protocol error: the connection is closed';
    });
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await expect(ws.send(new Uint8Array(6400))).rejects.toBe('WebSocket protocol error: the connection is closed');
  });

  it('disconnect closes with 1000 "Disconnected by client"', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    await ws.disconnect();
    expect(shell.callsOf('plugin:websocket|send')).toEqual([{ id: 7, message: { type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } } }]);
  });
});

describe('listeners', () => {
  it('get every frame in the order the shell numbered them, also when they arrive out of order', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    const got = [];
    ws.addListener((m) => got.push(m));
    const { onMessage } = connectArgs();
    shell.internals.runCallback(onMessage.id, { index: 1, message: { type: 'Binary', data: new Uint8Array([1]) } });
    shell.internals.runCallback(onMessage.id, { index: 0, message: { type: 'Text', data: 'a' } });
    shell.internals.runCallback(onMessage.id, { index: 2, message: { type: 'Close', data: { code: 1006, reason: '' } } });
    expect(got.map((m) => m.type)).toEqual(['Text', 'Binary', 'Close']);
  });

  it('frames that come before the first listener wait for it, ahead of later ones', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    deliver([{ type: 'Text', data: 'task-started' }]);
    const got = [];
    ws.addListener((m) => got.push(m.data));
    deliver([{ type: 'Text', data: 'result' }], { from: 1 });
    await Promise.resolve();
    expect(got).toEqual(['task-started', 'result']);
  });

  it('a removed listener hears nothing more and a failing one does not stop the others', async () => {
    const ws = await WebSocket.connect('ws://127.0.0.1/');
    const first = [];
    const second = [];
    const remove = ws.addListener((m) => first.push(m.data));
    ws.addListener((m) => {
      second.push(m.data);
      throw new Error('listener bug');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    deliver([{ type: 'Text', data: 'one' }]);
    remove();
    deliver([{ type: 'Text', data: 'two' }], { from: 1 });
    expect(first).toEqual(['one']);
    expect(second).toEqual(['one', 'two']);
  });
});

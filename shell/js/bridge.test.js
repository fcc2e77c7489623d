// The page's half of the bridge, run over a relay that answers the way a backend's does.
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import bridgeSource from './bridge.js?raw';

let relay; // removes the current relay's listener
let posted; // the messages the relay was handed

function install() {
  delete window.__SHELL_INTERNALS__;
  new Function(bridgeSource)();
  return window.__SHELL_INTERNALS__;
}

// A relay that takes every call and answers it with `answer(message)`: {reply} or {thrown}.
function useRelay(answer) {
  const onCall = (event) => {
    const { id, message } = JSON.parse(event.detail);
    posted.push(message);
    event.preventDefault();
    queueMicrotask(() => document.dispatchEvent(new CustomEvent('corvane-reply', { detail: JSON.stringify({ id, ...answer(message) }) })));
  };
  document.addEventListener('corvane-call', onCall);
  relay = () => document.removeEventListener('corvane-call', onCall);
}

beforeEach(() => {
  posted = [];
  relay = () => {};
});
afterEach(() => relay());

describe('invoke', () => {
  it('rejects when no relay takes the call', async () => {
    const shell = install();
    await expect(shell.invoke('greet', { name: 'a' })).rejects.toBe('the native bridge is not available');
  });

  it.each([
    ['a value', { reply: { ok: '{"a":[1,2]}' } }, { resolves: { a: [1, 2] } }],
    ['nothing', { reply: { ok: 'null' } }, { resolves: null }],
    ['an absent reply', { reply: null }, { resolves: null }],
    ['bytes', { reply: { ok: '{"data":{"__bytes":"AAH/"}}' } }, { resolves: { data: new Uint8Array([0, 1, 255]) } }],
    ['a refusal', { reply: { err: 'not allowed' } }, { rejects: 'not allowed' }],
    ['a thrown error', { thrown: 'handler failed' }, { rejects: 'handler failed' }],
  ])('answers %s as the native side gave it', async (_, outcome, expected) => {
    const shell = install();
    useRelay(() => outcome);
    const call = shell.invoke('cmd', {});
    if ('resolves' in expected) await expect(call).resolves.toEqual(expected.resolves);
    else await expect(call).rejects.toBe(expected.rejects);
  });

  it('sends arguments as one JSON text, with channels in their wire form', async () => {
    const shell = install();
    useRelay(() => ({ reply: { ok: 'null' } }));
    await shell.invoke('plugin:x|y', { a: 1, onEvent: { toJSON: () => '__CHANNEL__:4' } });
    expect(posted).toEqual([{ cmd: 'plugin:x|y', args: '{"a":1,"onEvent":"__CHANNEL__:4"}' }]);
  });

  it('sends bytes as base64 with their headers, whatever view holds them', async () => {
    const shell = install();
    useRelay(() => ({ reply: { ok: 'null' } }));
    const bytes = new Uint8Array([9, 0, 1, 2, 255]);
    await shell.invoke('write', bytes.subarray(1), { headers: { path: '/x' } });
    await shell.invoke('write', bytes.buffer);
    expect(posted).toEqual([
      { cmd: 'write', bytes64: 'AAEC/w==', headers: { path: '/x' } },
      { cmd: 'write', bytes64: 'CQABAv8=', headers: {} },
    ]);
  });

  it('keeps concurrent calls apart and ignores replies it cannot read', async () => {
    const shell = install();
    useRelay((m) => ({ reply: { ok: JSON.stringify(JSON.parse(m.args).n) } }));
    document.dispatchEvent(new CustomEvent('corvane-reply', { detail: '{not json' }));
    document.dispatchEvent(new CustomEvent('corvane-reply', { detail: JSON.stringify({ id: 999, reply: { ok: '1' } }) }));
    expect(await Promise.all([1, 2, 3].map((n) => shell.invoke('echo', { n })))).toEqual([1, 2, 3]);
  });
});

describe('callbacks and events', () => {
  it('runs numbered callbacks with bytes revived, once-callbacks only once', () => {
    const shell = install();
    const seen = [];
    const id = shell.transformCallback((d) => seen.push(d));
    const once = shell.transformCallback((d) => seen.push(['once', d]), true);
    shell.runCallback(id, { chunk: { __bytes: 'AQI=' } });
    shell.runCallback(once, 1);
    shell.runCallback(once, 2);
    shell.unregisterCallback(id);
    shell.runCallback(id, 'gone');
    expect(seen).toEqual([{ chunk: new Uint8Array([1, 2]) }, ['once', 1]]);
  });

  it('a callback that throws does not stop the next one', () => {
    const shell = install();
    const bad = shell.transformCallback(() => {
      throw new Error('x');
    });
    const good = shell.transformCallback((d) => d * 2);
    const errors = console.error;
    console.error = () => {};
    try {
      expect(shell.runCallback(bad, 1)).toBeUndefined();
    } finally {
      console.error = errors;
    }
    expect(shell.runCallback(good, 21)).toBe(42);
  });

  it('listen registers a handler by number and its unlisten forgets it on both sides', async () => {
    const shell = install();
    useRelay((m) => ({ reply: { ok: m.cmd === 'plugin:event|listen' ? '5' : 'null' } }));
    const got = [];
    const unlisten = await shell.listen('corvane_playbar', (e) => got.push(e.payload));
    const { handler, event, target } = JSON.parse(posted[0].args);
    expect([event, target]).toEqual(['corvane_playbar', { kind: 'Any' }]);
    shell.runCallback(handler, { event, id: 5, payload: { msg: 'PP', data: null } });
    await unlisten();
    shell.runCallback(handler, { event, id: 5, payload: 'late' });
    expect(got).toEqual([{ msg: 'PP', data: null }]);
    expect(posted[1]).toEqual({ cmd: 'plugin:event|unlisten', args: '{"event":"corvane_playbar","eventId":5}' });
  });
});

describe('installation', () => {
  it('a second injection keeps the first bridge', () => {
    const first = install();
    new Function(bridgeSource)();
    expect(window.__SHELL_INTERNALS__).toBe(first);
  });

  it('local files become media addresses once the shell gave its media base', () => {
    const shell = install();
    expect(shell.convertFileSrc('/a b.mp3')).toBe('/a b.mp3');
    shell.mediaBase = 'http://127.0.0.1:4000/t/';
    expect(shell.convertFileSrc('/a b.mp3')).toBe('http://127.0.0.1:4000/t/%2Fa%20b.mp3');
    expect(shell.metadata.currentWindow.label).toBe('main');
  });
});

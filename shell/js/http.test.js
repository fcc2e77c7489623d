import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import { fetch } from './http.js';

let shell;
let options; // the third argument of every invoke (headers of a bytes payload)

beforeEach(() => {
  shell = installFakeShell();
  options = shell.recordInvokeOptions();
});

const encode = (s) => new TextEncoder().encode(s);

// A native side that answers with `head` and streams `chunks` as the body.
function serve({ head = {}, chunks = [], bodyError } = {}) {
  shell.answer('plugin:http|fetch', 11);
  shell.answer('plugin:http|fetch_send', { status: 200, statusText: 'OK', url: 'https://vendor.example/api', headers: [], rid: 12, ...head });
  shell.answer('plugin:http|fetch_read_body', ({ streamChannel }) => {
    shell.sendOnChannel(streamChannel, chunks, { end: !bodyError });
    if (bodyError) throw bodyError;
    return null;
  });
}

// The clientConfig of the one fetch call, from JSON args or from the bytes payload's header.
function sent() {
  const [args] = shell.callsOf('plugin:http|fetch');
  const i = shell.calls.findIndex((c) => c.cmd === 'plugin:http|fetch');
  if (args instanceof Uint8Array) return { config: JSON.parse(options[i].headers.clientConfig), body: args };
  return { config: args.clientConfig, body: null };
}

describe('a response', () => {
  it('carries status, statusText, headers, url and the streamed body', async () => {
    serve({
      head: {
        status: 201,
        statusText: 'Created',
        headers: [
          ['Content-Type', 'application/json'],
          ['X-A', '1'],
        ],
      },
      chunks: [encode('{"code":'), encode('200}')],
    });
    const r = await fetch('https://vendor.example/api');
    expect(r.status).toBe(201);
    expect(r.ok).toBe(true);
    expect(r.statusText).toBe('Created');
    expect(r.headers.get('content-type')).toBe('application/json');
    expect(r.headers.get('x-a')).toBe('1');
    expect(r.url).toBe('https://vendor.example/api');
    expect(r.redirected).toBe(false);
    expect(await r.json()).toEqual({ code: 200 });
    expect(sent().config).toEqual({ method: 'GET', url: 'https://vendor.example/api', headers: [], data: null });
    expect(shell.callsOf('plugin:http|fetch_send')).toEqual([{ rid: 11 }]);
    expect(shell.callsOf('plugin:http|fetch_read_body')[0].rid).toBe(12);
  });

  it('keeps binary bodies byte for byte and tells a redirect', async () => {
    const bytes = Uint8Array.from({ length: 70000 }, (_, i) => (i * 7) & 0xff);
    serve({ head: { url: 'https://cdn.example/result.json' }, chunks: [bytes.subarray(0, 65536), bytes.subarray(65536)] });
    const r = await fetch('https://vendor.example/api');
    const got = new Uint8Array(await r.arrayBuffer());
    expect(got.length).toBe(bytes.length);
    expect(got.every((b, i) => b === bytes[i])).toBe(true);
    expect(r.redirected).toBe(true);
  });

  it('an error status is a response like any other', async () => {
    serve({ head: { status: 500, statusText: 'Internal Server Error' }, chunks: [encode('broken')] });
    const r = await fetch('https://vendor.example/api', { method: 'POST', body: '{}' });
    expect(r.ok).toBe(false);
    expect(r.status).toBe(500);
    expect(await r.text()).toBe('broken');
  });

  it('has no body for 204, and the shell still finishes reading it', async () => {
    serve({ head: { status: 204, statusText: 'No Content' } });
    const r = await fetch('https://vendor.example/api');
    expect(r.body).toBeNull();
    expect(await r.text()).toBe('');
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(1);
  });
});

describe('the request', () => {
  it.each([
    ['text', '{"action":"LOGIN"}', encode('{"action":"LOGIN"}'), 'text/plain;charset=UTF-8'],
    ['a Uint8Array', new Uint8Array([0, 1, 255]), new Uint8Array([0, 1, 255]), null],
    ['an ArrayBuffer', new Uint8Array([5, 6]).buffer, new Uint8Array([5, 6]), null],
    ['a Blob', new Blob(['ab'], { type: 'application/x-test' }), encode('ab'), 'application/x-test'],
    ['URLSearchParams', new URLSearchParams({ a: '1', b: 'x y' }), encode('a=1&b=x+y'), 'application/x-www-form-urlencoded;charset=UTF-8'],
  ])('sends a body given as %s as raw bytes with its type', async (_, body, bytes, type) => {
    serve();
    await fetch('https://vendor.example/api', { method: 'POST', body });
    const { config, body: payload } = sent();
    expect(payload).toBeInstanceOf(Uint8Array);
    expect(Array.from(payload)).toEqual(Array.from(bytes));
    expect(config.method).toBe('POST');
    expect(config.headers).toEqual(type ? [['Content-Type', type]] : []);
  });

  it.each([
    ['an object', { 'Content-Type': 'application/json', Authorization: 'Bearer k' }],
    [
      'pairs',
      [
        ['Content-Type', 'application/json'],
        ['Authorization', 'Bearer k'],
      ],
    ],
    ['Headers', new Headers({ 'Content-Type': 'application/json', Authorization: 'Bearer k' })],
  ])('sends headers given as %s as pairs, and a given type wins over the body type', async (_, headers) => {
    serve();
    await fetch('https://dashscope.example/api/v1/tasks/1', { method: 'post', headers, body: '{}' });
    const { config } = sent();
    expect(config.method).toBe('POST');
    expect(config.headers.map(([k, v]) => [k.toLowerCase(), v]).sort()).toEqual([
      ['authorization', 'Bearer k'],
      ['content-type', 'application/json'],
    ]);
  });

  it('passes the connect time limit and the redirect limit on, and keeps unusual methods as written', async () => {
    serve();
    await fetch(new URL('https://vendor.example/x'), { method: 'patch', connectTimeout: 500, timeout: 30000, maxRedirections: 0 });
    expect(sent().config).toMatchObject({ method: 'patch', url: 'https://vendor.example/x', connectTimeout: 500, timeout: 30000, maxRedirections: 0 });
  });

  it('refuses a body on GET before calling the shell', async () => {
    await expect(fetch('https://vendor.example/', { body: 'x' })).rejects.toThrow(TypeError);
    expect(shell.calls).toEqual([]);
  });
});

describe('failures', () => {
  it('reject with the shell text, before and during the body', async () => {
    shell.answer('plugin:http|fetch', 11);
    shell.answer('plugin:http|fetch_send', () => {
      throw 'error sending request: SSL certificate problem: unable to get local issuer certificate';
    });
    await expect(fetch('https://vendor.example/')).rejects.toBe('error sending request: SSL certificate problem: unable to get local issuer certificate');

    serve({ chunks: [encode('par')], bodyError: 'error sending request: Connection reset by peer' });
    const r = await fetch('https://vendor.example/');
    // The body's failure has arrived before the page reads: an errored stream drops what was not
    // read yet, as the platform's fetch does.
    await new Promise((resolve) => setTimeout(resolve, 0));
    await expect(r.body.getReader().read()).rejects.toBe('error sending request: Connection reset by peer');
  });

  it('an address outside the scope is refused by the shell', async () => {
    shell.answer('plugin:http|fetch', () => {
      throw 'url not allowed on the configured scope: file:///etc/passwd';
    });
    await expect(fetch('file:///etc/passwd')).rejects.toBe('url not allowed on the configured scope: file:///etc/passwd');
  });
});

describe('aborting', () => {
  it('an aborted signal rejects at once without a request', async () => {
    const c = new AbortController();
    c.abort();
    await expect(fetch('https://vendor.example/', { signal: c.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.calls).toEqual([]);
  });

  it('while waiting for the response cancels the request and rejects with an AbortError', async () => {
    shell.answer('plugin:http|fetch', 11);
    shell.answer('plugin:http|fetch_send', () => new Promise(() => {}));
    const c = new AbortController();
    const pending = fetch('https://vendor.example/', { signal: c.signal });
    await new Promise((r) => setTimeout(r, 0));
    c.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 11 }]);
  });

  it('while the request is being prepared cancels it once its id is known', async () => {
    let release;
    shell.answer('plugin:http|fetch', () => new Promise((r) => (release = () => r(11))));
    const c = new AbortController();
    const pending = fetch('https://vendor.example/', { signal: c.signal });
    await new Promise((r) => setTimeout(r, 0));
    c.abort('stop');
    await expect(pending).rejects.toBe('stop');
    release();
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 11 }]);
  });

  it('while the body streams errors the body with an AbortError', async () => {
    shell.answer('plugin:http|fetch', 11);
    shell.answer('plugin:http|fetch_send', { status: 200, statusText: 'OK', url: 'https://vendor.example/', headers: [], rid: 12 });
    shell.answer('plugin:http|fetch_read_body', ({ streamChannel }) => {
      shell.sendOnChannel(streamChannel, [encode('first')], { end: false });
      return new Promise(() => {});
    });
    const c = new AbortController();
    const r = await fetch('https://vendor.example/', { signal: c.signal });
    const text = r.text();
    c.abort();
    await expect(text).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 11 }]);
  });
});

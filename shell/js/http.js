// fetch() carried out by the shell's HTTP plugin (libcurl, outside the web view, so the page's
// origin rules do not apply). It takes what the platform's fetch takes (method, headers as
// Headers, an object or pairs, a body as text, bytes, Blob, URLSearchParams or FormData, and an
// AbortSignal; besides them `connectTimeout` and `timeout`, in milliseconds, the latter bounding
// the whole exchange, head and body, natively) and gives a standard Response whose body streams in as the shell reads it.
// Failures reject with the shell's text; an abort rejects with the signal's reason (an
// AbortError unless the page gave another).
import { invoke, transformCallback } from './core.js';

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const NORMALISED_METHODS = new Set(['DELETE', 'GET', 'HEAD', 'OPTIONS', 'POST', 'PUT']);

function abortReason(signal) {
  return signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
}

function headerPairs(headers) {
  if (!headers) return [];
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers) || typeof headers[Symbol.iterator] === 'function') return [...headers].map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
}

// The body's bytes and the type it implies, as the platform's fetch derives them.
async function extractBody(body) {
  if (body === undefined || body === null) return { bytes: null, type: null };
  if (typeof body === 'string') return { bytes: new TextEncoder().encode(body), type: 'text/plain;charset=UTF-8' };
  if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return { bytes: asBytes(body), type: null };
  if (body instanceof URLSearchParams) return { bytes: new TextEncoder().encode(body.toString()), type: 'application/x-www-form-urlencoded;charset=UTF-8' };
  if (typeof Blob !== 'undefined' && body instanceof Blob) return { bytes: new Uint8Array(await body.arrayBuffer()), type: body.type || null };
  // FormData, streams and the rest: serialised by the platform's own Response.
  const r = new Response(body);
  return { bytes: new Uint8Array(await r.arrayBuffer()), type: r.headers.get('content-type') };
}

// An ordered channel for the body's chunks that also reports its end.
function bodyChannel(onChunk, onEnd) {
  let next = 0;
  const pending = new Map();
  const id = transformCallback(({ index, message, end }) => {
    pending.set(index, { message, end });
    while (pending.has(next)) {
      const item = pending.get(next);
      pending.delete(next);
      next++;
      if (item.end) {
        window.__SHELL_INTERNALS__?.unregisterCallback?.(id);
        onEnd();
        return;
      }
      onChunk(item.message);
    }
  });
  return { id, toJSON: () => `__CHANNEL__:${id}` };
}

function normalisedUrl(url) {
  try {
    return new URL(url).href;
  } catch (_) {
    return url;
  }
}

async function describeRequest(input, init) {
  const request = typeof Request !== 'undefined' && input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  let method = String(init.method ?? request?.method ?? 'GET');
  if (NORMALISED_METHODS.has(method.toUpperCase())) method = method.toUpperCase();
  const headers = headerPairs(init.headers ?? request?.headers);
  let body = init.body;
  if (body === undefined && request?.body) body = await request.arrayBuffer();
  if ((method === 'GET' || method === 'HEAD') && body !== undefined && body !== null) throw new TypeError('Request with GET/HEAD method cannot have body.');
  const { bytes, type } = await extractBody(body);
  if (type && !headers.some(([name]) => name.toLowerCase() === 'content-type')) headers.push(['Content-Type', type]);
  return { url, method, headers, bytes, signal: init.signal ?? request?.signal ?? null };
}

export async function fetch(input, init = {}) {
  const { url, method, headers, bytes, signal } = await describeRequest(input, init);
  if (signal?.aborted) throw abortReason(signal);

  const clientConfig = { method, url, headers, data: null };
  if (init.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;
  if (init.timeout !== undefined) clientConfig.timeout = init.timeout;
  if (init.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;

  let rid;
  let aborted = false;
  let bodyController = null;
  let rejectAbort;
  const abortion = new Promise((_, reject) => {
    rejectAbort = reject;
  });
  abortion.catch(() => {});
  const cancel = () => {
    if (rid !== undefined) invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  const onAbort = () => {
    aborted = true;
    cancel();
    const reason = abortReason(signal);
    rejectAbort(reason);
    if (bodyController) {
      try {
        bodyController.error(reason);
      } catch (_) {
        // the body had already ended
      }
    }
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const done = () => signal?.removeEventListener('abort', onAbort);
  const unlessAborted = (promise) => (signal ? Promise.race([promise, abortion]) : promise);

  let head;
  try {
    const prepared = (
      bytes ? invoke('plugin:http|fetch', bytes, { headers: { clientConfig: JSON.stringify(clientConfig) } }) : invoke('plugin:http|fetch', { clientConfig })
    ).then((id) => {
      rid = id;
      if (aborted) cancel(); // aborted while the request was being prepared
      return id;
    });
    await unlessAborted(prepared);
    head = await unlessAborted(invoke('plugin:http|fetch_send', { rid }));
  } catch (e) {
    done();
    throw e;
  }

  const responseHeaders = new Headers();
  for (const [name, value] of head.headers ?? []) {
    try {
      responseHeaders.append(name, value);
    } catch (_) {
      // a field the platform's Headers refuses
    }
  }

  // The body is read at once and streams into the Response as its chunks arrive.
  let ended = false;
  let readFinished = false;
  const stream = new ReadableStream({
    start(controller) {
      bodyController = controller;
    },
  });
  const finish = () => {
    if (!ended || !readFinished) return;
    done();
    try {
      bodyController.close();
    } catch (_) {
      // aborted in the meantime
    }
  };
  const channel = bodyChannel(
    (chunk) => {
      try {
        bodyController.enqueue(chunk instanceof Uint8Array ? chunk : Uint8Array.from(chunk));
      } catch (_) {
        // the body was aborted; the rest is dropped
      }
    },
    () => {
      ended = true;
      finish();
    },
  );
  invoke('plugin:http|fetch_read_body', { rid: head.rid, streamChannel: channel }).then(
    () => {
      readFinished = true;
      finish();
    },
    (e) => {
      done();
      try {
        bodyController.error(aborted ? abortReason(signal) : e);
      } catch (_) {
        // already ended
      }
    },
  );

  const nullBody = NULL_BODY_STATUSES.has(head.status) || method === 'HEAD';
  const response = new Response(nullBody ? null : stream, {
    status: head.status,
    statusText: head.statusText ?? '',
    headers: responseHeaders,
  });
  Object.defineProperty(response, 'url', { value: head.url, enumerable: true });
  Object.defineProperty(response, 'redirected', { value: head.url !== normalisedUrl(url), enumerable: true });
  return response;
}

export default fetch;

// A WebSocket opened by the shell's WebSocket plugin, outside the web view, so that request
// headers (Authorization and the like) can go with the upgrade. Incoming frames reach the
// listeners as {type, data} in arrival order: "Text" (a string), "Binary" (a Uint8Array),
// "Ping" and "Pong", and "Close" ({code, reason}), which also reports a dropped connection.
// Binary frames cross the bridge as raw bytes.
import { invoke, Channel } from './core.js';

function headerPairs(headers) {
  if (!headers) return [];
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data);
  return null;
}

// Frames that arrive before the first listener is added wait for it, so that a page which adds
// its listener after its first send (as a client sending its opening frame does) misses nothing.
class Listeners {
  #listeners = new Set();
  #held = [];
  #flushing = false;

  deliver(message) {
    if (this.#listeners.size === 0 || this.#held.length > 0) {
      this.#held.push(message);
      return;
    }
    this.#run(message);
  }

  add(listener) {
    this.#listeners.add(listener);
    if (this.#held.length > 0 && !this.#flushing) {
      this.#flushing = true;
      queueMicrotask(() => {
        this.#flushing = false;
        while (this.#held.length > 0 && this.#listeners.size > 0) this.#run(this.#held.shift());
      });
    }
    return () => this.#listeners.delete(listener);
  }

  #run(message) {
    for (const listener of [...this.#listeners]) {
      try {
        listener(message);
      } catch (e) {
        console.error('[websocket] listener failed', e);
      }
    }
  }
}

// Binary frames handed over within one task share a bridge call (up to this many bytes): each
// call has a fixed cost, so a page sending quickly would otherwise be held to a few thousand
// frames per second. Every message goes through this one queue, so frames keep their order.
const BATCH_BYTES = 1 << 20;

class Sender {
  #id;
  #queue = [];
  #scheduled = false;

  constructor(id) {
    this.#id = id;
  }

  push(item) {
    return new Promise((resolve, reject) => {
      this.#queue.push({ ...item, resolve, reject });
      if (!this.#scheduled) {
        this.#scheduled = true;
        queueMicrotask(() => this.#flush());
      }
    });
  }

  #flush() {
    this.#scheduled = false;
    const queue = this.#queue;
    this.#queue = [];
    for (let i = 0; i < queue.length;) {
      if (!queue[i].bytes) {
        this.#settle(invoke('plugin:websocket|send', { id: this.#id, message: queue[i].message }), [queue[i]]);
        i++;
        continue;
      }
      const batch = [queue[i]];
      let size = queue[i].bytes.length;
      for (i++; i < queue.length && queue[i].bytes && size + queue[i].bytes.length <= BATCH_BYTES; i++) {
        batch.push(queue[i]);
        size += queue[i].bytes.length;
      }
      const headers = { id: String(this.#id), type: 'Binary' };
      let payload = batch[0].bytes;
      if (batch.length > 1) {
        payload = new Uint8Array(size);
        let at = 0;
        for (const { bytes } of batch) {
          payload.set(bytes, at);
          at += bytes.length;
        }
        headers.sizes = batch.map(({ bytes }) => bytes.length).join(',');
      }
      this.#settle(invoke('plugin:websocket|send', payload, { headers }), batch);
    }
  }

  #settle(call, items) {
    call.then(
      (v) => items.forEach((item) => item.resolve(v)),
      (e) => items.forEach((item) => item.reject(e)),
    );
  }
}

export default class WebSocket {
  #id;
  #listeners;
  #sender;

  constructor(id, listeners) {
    this.#id = id;
    this.#listeners = listeners;
    this.#sender = new Sender(id);
  }

  get id() {
    return this.#id;
  }

  // Resolves once the upgrade has succeeded; rejects with the shell's text otherwise.
  static async connect(url, config = {}) {
    const listeners = new Listeners();
    const onMessage = new Channel((message) => listeners.deliver(message));
    const id = await invoke('plugin:websocket|connect', {
      url,
      onMessage,
      config: { ...config, headers: headerPairs(config.headers) },
    });
    return new WebSocket(id, listeners);
  }

  // Returns a function that removes the listener again.
  addListener(listener) {
    return this.#listeners.add(listener);
  }

  // A string goes as a Text frame; bytes (Uint8Array, ArrayBuffer, a typed array or a list of
  // numbers) as a Binary frame; {type, data} as that frame. Resolves once the frame has left.
  // The bytes are copied at once, so the caller may reuse its buffer.
  async send(message) {
    let type;
    let data;
    if (typeof message === 'string') {
      type = 'Text';
      data = message;
    } else if (asBytes(message)) {
      type = 'Binary';
      data = asBytes(message);
    } else if (message && typeof message === 'object' && typeof message.type === 'string') {
      ({ type, data } = message);
    } else {
      throw new TypeError('invalid `message` type, expected a `{ type: string, data: any }` object, a string or bytes');
    }
    if (type === 'Binary') {
      const bytes = asBytes(data);
      if (!bytes) throw new TypeError('a Binary message needs bytes');
      return this.#sender.push({ bytes: bytes.slice() });
    }
    if ((type === 'Ping' || type === 'Pong') && asBytes(data)) data = Array.from(asBytes(data));
    return this.#sender.push({ message: { type, data: data ?? null } });
  }

  async disconnect() {
    return this.send({ type: 'Close', data: { code: 1000, reason: 'Disconnected by client' } });
  }
}

// Injected into the program's own page at document start (the main frame only); a script, not a
// module the page imports. Installs the page's side of the bridge, the same for every backend:
// invoke() hands {cmd, args} to the backend's relay as a cancelable 'corvane-call' event on the
// document and gets the answer back as a 'corvane-reply' event; callbacks (event handlers,
// channels) are numbered here and run by the native side. The front-end tests run this same
// script over a relay of their own (web/test/fakeShell.js).
(() => {
  if (window.__SHELL_INTERNALS__) return;
  const callbacks = new Map();
  let nextId = 1;
  const pending = new Map();
  let nextCall = 1;

  document.addEventListener('corvane-reply', (event) => {
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch {
      return;
    }
    const call = answer && pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if ('thrown' in answer) call.reject(answer.thrown);
    else call.resolve(answer.reply);
  });

  // One message to the native side; resolves with its reply ({ok} or {err}).
  function post(message) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      const call = new CustomEvent('corvane-call', { cancelable: true, detail: JSON.stringify({ id, message }) });
      // The relay cancels the event it takes; one that nobody took has no native side behind it.
      if (document.dispatchEvent(call)) {
        pending.delete(id);
        reject('the native bridge is not available');
      }
    });
  }

  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return fn && fn(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Binary values cross from native as {"__bytes": base64} inside JSON payloads.
  function reviveBytes(value) {
    if (value && typeof value === 'object') {
      if (typeof value.__bytes === 'string' && Object.keys(value).length === 1) {
        const bin = atob(value.__bytes);
        const out = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
        return out;
      }
      for (const k of Object.keys(value)) value[k] = reviveBytes(value[k]);
    }
    return value;
  }

  // Returns what the callback returned (the native side ignores it; a test can wait on it).
  function runCallback(id, data) {
    const cb = callbacks.get(id);
    if (!cb) return undefined;
    try {
      return cb(reviveBytes(data));
    } catch (e) {
      console.error('[shell] callback failed', e);
      return undefined;
    }
  }

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  function toUint8(v) {
    if (v instanceof Uint8Array) return v;
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }

  // A typed array does not survive the message to the native side (it arrives as a plain object
  // of indexes), so bytes cross as base64 text.
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }

  function invoke(cmd, args = {}, options = {}) {
    let message;
    if (isBytes(args)) {
      message = { cmd, bytes64: toBase64(toUint8(args)), headers: options.headers || {} };
    } else {
      // Serialised once; objects with a toJSON (channels) take their wire form here.
      message = { cmd, args: JSON.stringify(args ?? {}) };
    }
    return post(message).then((reply) => {
      if (reply && typeof reply === 'object' && 'err' in reply) throw reply.err;
      return reply && typeof reply === 'object' && 'ok' in reply ? reviveBytes(JSON.parse(reply.ok)) : null;
    });
  }

  async function listen(event, fn, target = { kind: 'Any' }) {
    const handlerId = transformCallback(fn);
    const eventId = await invoke('plugin:event|listen', { event, target, handler: handlerId });
    return async () => {
      unregisterCallback(handlerId);
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  function convertFileSrc(path) {
    const base = window.__SHELL_INTERNALS__.mediaBase;
    if (!base) return path;
    return base + encodeURIComponent(path);
  }

  window.__SHELL_INTERNALS__ = {
    invoke,
    post,
    listen,
    transformCallback,
    unregisterCallback,
    runCallback,
    convertFileSrc,
    mediaBase: null,
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main', windowLabel: 'main' } },
  };
})();

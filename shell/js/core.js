// Page-side entry to the native shell. Everything in the front end that talks to the
// native side goes through invoke(); the bridge itself is injected by the shell.
function internals() {
  const i = typeof window !== 'undefined' ? window.__SHELL_INTERNALS__ : undefined;
  if (!i) throw new Error('the native bridge is not available');
  return i;
}

export function invoke(cmd, args = {}, options = {}) {
  try {
    return internals().invoke(cmd, args, options);
  } catch (e) {
    return Promise.reject(e.message);
  }
}

export function transformCallback(fn, once = false) {
  return internals().transformCallback(fn, once);
}

// URL under which the shell serves a local file that has been admitted to the asset scope.
export function convertFileSrc(path) {
  return internals().convertFileSrc(path);
}

// Start-up measurement: tells a shell started with SHELL_STARTUP_PROBE=<name> that the page
// reached the moment <name> (the shell then reports it and ends); nothing otherwise.
export function markStartup(name) {
  globalThis.window?.webkit?.messageHandlers?.startupProbe?.postMessage(name);
}

export function isShell() {
  return typeof window !== 'undefined' && !!window.__SHELL_INTERNALS__;
}

// An ordered stream of messages from the native side for one call (progress, frames, chunks).
// Messages carry an index; any that arrive early wait until their predecessors have been delivered.
export class Channel {
  #id;
  #next = 0;
  #pending = new Map();
  onmessage = () => {};

  constructor(onmessage) {
    if (onmessage) this.onmessage = onmessage;
    this.#id = transformCallback((packet) => this.#receive(packet));
  }

  get id() {
    return this.#id;
  }

  #receive({ index, message, end }) {
    this.#pending.set(index, { message, end });
    while (this.#pending.has(this.#next)) {
      const item = this.#pending.get(this.#next);
      this.#pending.delete(this.#next);
      this.#next++;
      if (item.end) {
        internals().unregisterCallback(this.#id);
        return;
      }
      this.onmessage(item.message);
    }
  }

  toJSON() {
    return `__CHANNEL__:${this.#id}`;
  }
}

export class Resource {
  #rid;
  constructor(rid) {
    this.#rid = rid;
  }
  get rid() {
    return this.#rid;
  }
  async close() {
    return invoke('plugin:resources|close', { rid: this.#rid });
  }
}

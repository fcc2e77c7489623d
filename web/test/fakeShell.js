// The bridge the native shell injects as window.__SHELL_INTERNALS__, for tests: the shell's own
// bridge script (shell/js/bridge.js), run in the test's page, over a relay of the test's instead
// of the backend's. The relay records every call, answers per command, keeps event listeners so a
// test can fire native events, and numbers channel messages the way the native side does.
import bridgeSource from '../../shell/js/bridge.js?raw';

const EVENT_LISTEN = 'plugin:event|listen';
const EVENT_UNLISTEN = 'plugin:event|unlisten';

let removeRelay = () => {};

function fromBase64(text) {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Arguments as the native side reads them, with a channel's wire form `__CHANNEL__:<id>` given
// back as {id} (which still writes as its wire form), so a test can deliver on it.
function reviveArgs(value) {
  if (typeof value === 'string') {
    const m = /^__CHANNEL__:(\d+)$/.exec(value);
    return m ? { id: Number(m[1]), toJSON: () => value } : value;
  }
  if (value && typeof value === 'object') for (const k of Object.keys(value)) value[k] = reviveArgs(value[k]);
  return value;
}

// A reply as the native side writes it: JSON, bytes as {"__bytes": base64}.
function replyText(value) {
  return JSON.stringify(value === undefined ? null : value, (key, v) =>
    v instanceof ArrayBuffer || ArrayBuffer.isView(v)
      ? { __bytes: toBase64(v instanceof Uint8Array ? v : new Uint8Array(v.buffer ?? v, v.byteOffset ?? 0, v.byteLength)) }
      : v,
  );
}

export function installFakeShell(answers = {}) {
  removeRelay();
  delete window.__SHELL_INTERNALS__;
  new Function(bridgeSource)();
  const internals = window.__SHELL_INTERNALS__;
  internals.mediaBase = 'http://127.0.0.1:9/media/';

  const calls = [];
  const handlers = new Map(Object.entries(answers));
  const listeners = new Map(); // event name -> Map(event id -> handler callback id)
  let nextEventId = 1;

  // The answer at once when the test gave a plain value or a function that returns one, so that
  // replies keep the order in which the test gave them.
  function answerCall(cmd, args) {
    if (cmd === EVENT_LISTEN) {
      if (!listeners.has(args.event)) listeners.set(args.event, new Map());
      const id = nextEventId++;
      listeners.get(args.event).set(id, args.handler);
      return id;
    }
    if (cmd === EVENT_UNLISTEN) {
      listeners.get(args.event)?.delete(args.eventId);
      return null;
    }
    calls.push({ cmd, args });
    if (!handlers.has(cmd)) return null;
    const answer = handlers.get(cmd);
    return typeof answer === 'function' ? answer(args) : answer;
  }

  function onCall(event) {
    const { id, message } = JSON.parse(event.detail);
    event.preventDefault();
    const args = 'bytes64' in message ? fromBase64(message.bytes64) : reviveArgs(JSON.parse(message.args));
    const reply = (outcome) => document.dispatchEvent(new CustomEvent('corvane-reply', { detail: JSON.stringify({ id, ...outcome }) }));
    const resolve = (value) => reply({ reply: { ok: replyText(value) } });
    // The native side rejects with plain strings.
    const reject = (e) => reply({ reply: { err: e instanceof Error ? e.message : e } });
    let value;
    try {
      value = answerCall(message.cmd, args);
    } catch (e) {
      return reject(e);
    }
    if (value && typeof value.then === 'function') value.then(resolve, reject);
    else resolve(value);
  }
  document.addEventListener('corvane-call', onCall);
  removeRelay = () => document.removeEventListener('corvane-call', onCall);

  return {
    calls,
    /** Answer `cmd` with a value, or a function of the args (throw to reject). */
    answer(cmd, value) {
      handlers.set(cmd, value);
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    /** Fire a native event at every page listener; resolves after the handlers ran. */
    async emit(event, payload) {
      const ids = [...(listeners.get(event)?.values() ?? [])];
      await Promise.all(ids.map((handler) => internals.runCallback(handler, { event, id: 1, payload })));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    /** Deliver messages on a channel passed to invoke (as the native side numbers them). */
    sendOnChannel(channel, messages, { end = true } = {}) {
      messages.forEach((message, index) => internals.runCallback(channel.id, { index, message }));
      if (end) internals.runCallback(channel.id, { index: messages.length, end: true });
    },
    /**
     * Keeps the third argument of every later invoke (the headers of a bytes payload), in call
     * order, and passes the call on without it.
     */
    recordInvokeOptions() {
      const options = [];
      const invoke = internals.invoke;
      internals.invoke = (cmd, args, opts) => {
        options.push(opts);
        return invoke(cmd, args);
      };
      return options;
    },
    internals,
  };
}

/** Texts and types of the toasts currently shown. */
export function shownToasts() {
  return [...document.querySelectorAll('.el-message')].map((el) => ({
    type: ['success', 'info', 'warning', 'error'].find((t) => el.classList.contains(`el-message--${t}`)),
    text: el.querySelector('.el-message__content')?.textContent ?? '',
  }));
}

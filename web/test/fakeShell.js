// A stand-in for the bridge the native shell injects as window.__SHELL_INTERNALS__.
// It records every invoke, answers per command, keeps event listeners so a test can fire
// native events, and runs channel callbacks the way the native side would.
export function installFakeShell(answers = {}) {
  const calls = [];
  const handlers = new Map(Object.entries(answers));
  const listeners = new Map(); // event name -> Map(handlerId -> fn)
  const callbacks = new Map();
  let nextId = 1;
  let nextEventId = 1;

  function transformCallback(fn, once = false) {
    const id = nextId++;
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return fn && fn(data);
    });
    return id;
  }

  const internals = {
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main', windowLabel: 'main' } },
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      if (!handlers.has(cmd)) return null;
      const answer = handlers.get(cmd);
      try {
        return typeof answer === 'function' ? await answer(args) : answer;
      } catch (e) {
        // The real bridge rejects with plain strings.
        throw e instanceof Error ? e.message : e;
      }
    },
    async listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      const id = nextEventId++;
      listeners.get(event).set(id, fn);
      return async () => {
        listeners.get(event)?.delete(id);
      };
    },
    transformCallback,
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, data) {
      callbacks.get(id)?.(data);
    },
    convertFileSrc(path) {
      return `http://127.0.0.1:9/media/${encodeURIComponent(path)}`;
    },
  };
  window.__SHELL_INTERNALS__ = internals;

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
      const fns = [...(listeners.get(event)?.values() ?? [])];
      await Promise.all(fns.map((fn) => fn({ event, id: 1, payload })));
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    /** Deliver messages on a channel passed to invoke (as the native side numbers them). */
    sendOnChannel(channel, messages, { end = true } = {}) {
      messages.forEach((message, index) => internals.runCallback(channel.id, { index, message }));
      if (end) internals.runCallback(channel.id, { index: messages.length, end: true });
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

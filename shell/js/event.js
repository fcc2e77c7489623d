// Application events: native emits reach listen() handlers as {event, id, payload}.
import { invoke } from './core.js';

export async function listen(event, handler) {
  return window.__SHELL_INTERNALS__.listen(event, handler);
}

export async function once(event, handler) {
  let unlisten;
  unlisten = await listen(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export async function emit(event, payload) {
  await invoke('plugin:event|emit', { event, payload });
}

export async function emitTo(target, event, payload) {
  await invoke('plugin:event|emit_to', { target: typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target, event, payload });
}

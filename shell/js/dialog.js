// Native file pickers and message boxes. Options are passed through unchanged, so the
// native side sees exactly what the page asked for.
import { invoke } from './core.js';

export function open(options = {}) {
  return invoke('plugin:dialog|open', { options });
}

export function save(options = {}) {
  return invoke('plugin:dialog|save', { options });
}

function boxArgs(message, options) {
  const o = typeof options === 'string' ? { title: options } : (options ?? {});
  return { message: String(message), title: o.title, kind: o.kind, okLabel: o.okLabel, cancelLabel: o.cancelLabel };
}

export function ask(message, options) {
  return invoke('plugin:dialog|ask', boxArgs(message, options));
}

export function confirm(message, options) {
  return invoke('plugin:dialog|confirm', boxArgs(message, options));
}

export function message(text, options) {
  // A message box has one button: a cancel label has no place in it.
  const { cancelLabel: _cancelLabel, ...args } = boxArgs(text, options);
  return invoke('plugin:dialog|message', args);
}

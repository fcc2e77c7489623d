// System-wide shortcuts: keys that reach this program whichever window has the focus. The
// handler hears {shortcut, id, state: "Pressed" | "Released"} for each of them.
import { invoke, Channel } from './core.js';

export function register(shortcuts, handler) {
  const channel = new Channel((event) => handler(event));
  return invoke('plugin:global-shortcut|register', {
    shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts],
    handler: channel,
  });
}

export function unregister(shortcuts) {
  return invoke('plugin:global-shortcut|unregister', { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] });
}

export function unregisterAll() {
  return invoke('plugin:global-shortcut|unregister_all', {});
}

export function isRegistered(shortcut) {
  return invoke('plugin:global-shortcut|is_registered', { shortcut });
}

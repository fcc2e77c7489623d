// The page's handle on its native window. Every call is one plugin command addressed by the
// window's label; the state lives on the native side and is never cached here.
import { invoke } from './core.js';
import { listen } from './event.js';

const CLOSE_REQUESTED = 'corvane://close-requested';
const DRAG_EVENTS = [
  ['corvane://drag-enter', 'enter'],
  ['corvane://drag-over', 'over'],
  ['corvane://drag-drop', 'drop'],
  ['corvane://drag-leave', 'leave'],
];

export class CloseRequestedEvent {
  #prevented = false;
  constructor(event) {
    this.event = event.event;
    this.id = event.id;
    this.payload = event.payload;
  }
  preventDefault() {
    this.#prevented = true;
  }
  isPreventDefault() {
    return this.#prevented;
  }
}

export class Window {
  constructor(label) {
    this.label = label;
  }

  #call(command, extra = {}) {
    return invoke(`plugin:window|${command}`, { label: this.label, ...extra });
  }

  setTitle(title) {
    return this.#call('set_title', { value: title });
  }
  title() {
    return this.#call('title');
  }
  setFullscreen(fullscreen) {
    return this.#call('set_fullscreen', { value: fullscreen });
  }
  isFullscreen() {
    return this.#call('is_fullscreen');
  }
  setAlwaysOnTop(alwaysOnTop) {
    return this.#call('set_always_on_top', { value: alwaysOnTop });
  }
  isAlwaysOnTop() {
    return this.#call('is_always_on_top');
  }
  innerSize() {
    return this.#call('inner_size');
  }
  scaleFactor() {
    return this.#call('scale_factor');
  }
  close() {
    return this.#call('close');
  }
  destroy() {
    return this.#call('destroy');
  }

  // The handler may veto the close; when it does not, the window is destroyed, which
  // ends the program (closing again would only raise another request). A handler that
  // fails without vetoing must not leave the window impossible to close.
  // One request at a time: requests that arrive while the handler is still deciding (a second
  // click on the close button while a question is open, or the handler's own close()) are
  // answered by that decision; the handler hears of the next request only after it.
  async onCloseRequested(handler) {
    let deciding = false;
    return listen(CLOSE_REQUESTED, async (event) => {
      if (deciding) return;
      deciding = true;
      try {
        const request = new CloseRequestedEvent(event);
        try {
          await handler(request);
        } catch (e) {
          console.error('[window] close handler failed:', e);
        }
        if (!request.isPreventDefault()) await this.destroy();
      } finally {
        deciding = false;
      }
    });
  }

  // One handler for the four phases of a drag over the window; resolves with one
  // function that stops all four.
  async onDragDropEvent(handler) {
    const unlisteners = await Promise.all(
      DRAG_EVENTS.map(([name, type]) =>
        listen(name, (event) => {
          const p = event.payload && typeof event.payload === 'object' ? event.payload : {};
          handler({
            event: event.event,
            id: event.id,
            payload: { type, paths: Array.isArray(p.paths) ? p.paths : [], position: p.position ?? { x: 0, y: 0 } },
          });
        }),
      ),
    );
    return async () => {
      await Promise.all(unlisteners.map((unlisten) => unlisten()));
    };
  }
}

function currentLabel() {
  const meta = typeof window !== 'undefined' && window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.metadata;
  return (meta && meta.currentWindow && meta.currentWindow.label) || 'main';
}

export function getCurrentWindow() {
  return new Window(currentLabel());
}

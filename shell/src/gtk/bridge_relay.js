// Runs in the shell's own script world, and only in the program's own page in the main frame:
// the one script that can reach the native side. Frames and pages of other origins never get
// it, and the page's own scripts cannot see this world. The page's bridge hands a call over as
// an event on its document, the text {id, message}; the reply goes back the same way as
// {id, reply} or {id, thrown}. Each message carries the frame it came from, read here.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const doc = document;
  const frame = () => ({ origin: location.origin, main: window === window.top });
  const answer = (id, outcome) => doc.dispatchEvent(new CustomEvent('corvane-reply', { detail: JSON.stringify({ id, ...outcome }) }));
  doc.addEventListener('corvane-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!call || typeof call !== 'object' || call.message === null || typeof call.message !== 'object') return;
    // Tells the page's bridge that the call was taken.
    event.preventDefault();
    const message = { ...call.message, frame: frame() };
    handler.postMessage(message).then(
      (reply) => answer(call.id, { reply }),
      (e) => answer(call.id, { thrown: e && e.message !== undefined ? e.message : String(e) }),
    );
  });
})();

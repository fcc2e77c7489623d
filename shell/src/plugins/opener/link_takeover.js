// Links that would open a new window (target "_blank", or Ctrl or Shift held) to another origin
// are opened by the system's default handler instead: web addresses in the browser, mailto: and
// tel: in their programs. Every other click is left to the page.
(() => {
  if (window.__CORVANE_LINK_TAKEOVER__) return;
  window.__CORVANE_LINK_TAKEOVER__ = true;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  // An opaque origin ("null": mailto:, tel:, or a page without one) is the same as no other.
  const sameOrigin = (a, b) => a !== 'null' && a === b;
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    const link = path.find((el) => el instanceof HTMLAnchorElement);
    if (!link || !link.getAttribute('href') || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol) || sameOrigin(url.origin, window.location.origin)) return;
    e.preventDefault();
    window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', { url: url.toString() }).catch((err) => {
      console.error('[opener] failed to open', url.toString(), err);
    });
  });
})();

// Links that would open a new window to another origin are opened by the system instead.
(() => {
  if (window.__CORVANE_LINK_TAKEOVER__) return;
  window.__CORVANE_LINK_TAKEOVER__ = true;
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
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
    if (url.origin === window.location.origin || !schemes.includes(url.protocol)) return;
    e.preventDefault();
    window.__SHELL_INTERNALS__.invoke('plugin:opener|open_url', { url: url.toString() });
  });
})();

// Under automation only (a WebDriver session controls the page): the end-to-end tests reach the
// methods a view exposes through window.__vlmViews[name], as its parent reaches them through
// its template ref. A normal run installs nothing.
export function exposeForAutomation(name, methods, target = globalThis.window) {
  if (!target?.navigator?.webdriver) return;
  target.__vlmViews ??= {};
  target.__vlmViews[name] = methods;
}

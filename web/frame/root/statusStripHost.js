// The status strip draws into an element at the start of the editor's status bar. The bar
// exists only once the editor has loaded, some time after it announced itself.
export const STATUS_STRIP_DELAY_MS = 500;

export function insertStatusStripHost(doc = document) {
  const statusBar = doc.querySelector('.tox-statusbar');
  if (!statusBar) return null;
  const host = doc.createElement('div');
  host.id = 'KeyBoard';
  host.setAttribute('style', 'text-transform:none;height:20px');
  statusBar.insertBefore(host, statusBar.firstChild);
  return host;
}

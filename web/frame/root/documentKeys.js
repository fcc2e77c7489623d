// Shortcut keys of the page outside the editor's frame (the frame handles its own keys).
// Keys are matched by physical code, so the keyboard layout does not matter. The first
// matching row decides; a row may match and do nothing (a switched-off setting) and still
// keep the rows below it from acting.

const bar = (method, ...args) => ({ target: 'playBar', method, args });
const root = (method) => ({ target: 'root', method, args: [] });

const rows = [
  { when: (e) => e.code === 'KeyS' && e.ctrlKey && e.shiftKey, act: () => bar('f_saveAsDoc') },
  { when: (e) => e.code === 'KeyS' && e.ctrlKey, act: () => root('saveFile') },
  { when: (e) => e.code === 'KeyO' && e.ctrlKey, act: () => bar('f_openDoc') },
  { when: (e) => e.code === 'ShiftLeft' && !e.ctrlKey, act: (s) => (s.useShift ? bar('f_toSeekLeft') : null) },
  { when: (e) => e.key === 'Shift' && e.location !== 1 && !e.ctrlKey, act: (s) => (s.useShift ? bar('f_toSeekRight') : null) },
  { when: (e) => e.code === 'Escape', act: (s) => (s.escKey ? bar('f_toSeekLeft') : bar('pp')) },
  { when: (e) => e.code === 'F4', act: () => bar('pp') },
  // F5 seeks instead of reloading the page.
  { when: (e) => e.code === 'F5', act: () => bar('f_toSeekLeft'), prevent: true },
  { when: (e) => e.code === 'F6', act: () => bar('f_toSeekRight') },
  { when: (e) => e.code === 'F11', act: () => root('toggleFullScreen') },
  { when: (e) => e.code === 'Tab' && !e.altKey, act: () => bar('pp'), prevent: true },
  // Space and Enter never reach the page's buttons and check boxes, whatever the setting (text
  // fields keep them, see below).
  { when: (e) => e.code === 'Space', act: (s) => (s.useSpace ? bar('pp') : null), prevent: true },
  { when: (e) => e.code === 'Enter', act: (s) => (s.useEnter ? bar('pp') : null), prevent: true },
  { when: (e) => e.code === 'ArrowUp' && e.ctrlKey, act: () => bar('changeRate', false) },
  { when: (e) => e.code === 'ArrowDown' && e.ctrlKey, act: () => bar('changeRate', true) },
];

// In a field the user types into, these keys are the field's own: a blank, a new line or the
// field's Enter (close editing, send), Escape (cancel editing). Everywhere else, buttons
// included, they keep their play-bar meanings.
const FIELD_KEYS = new Set(['Space', 'Enter', 'Escape']);
const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

function isTextField(target) {
  if (!target || typeof target !== 'object') return false;
  if (target.isContentEditable) return true;
  const tag = String(target.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA') return !target.readOnly && !target.disabled;
  if (tag !== 'INPUT') return false;
  return TEXT_INPUT_TYPES.has(String(target.type ?? '').toLowerCase()) && !target.readOnly && !target.disabled;
}

// While a dialog (the proofreading list, a question) or a drop-down list is open these keys are
// its own: Escape closes it, Tab moves within it, Enter and Space press its buttons. The play bar
// does not take them as well. (The member centre and the login overlay take none of them: there
// they keep their play-bar meanings.)
const LAYER_KEYS = new Set(['Escape', 'Tab', 'Enter', 'Space']);
const LAYERS = '.el-overlay, .el-select__popper, .el-dropdown__popper';

function shown(el) {
  for (let e = el; e; e = e.parentElement) if (getComputedStyle(e).display === 'none') return false;
  return getComputedStyle(el).visibility !== 'hidden' && el.getClientRects().length > 0;
}

/** Whether a dialog or a drop-down list is open in the document, or the key comes from one. */
export function layerOpen(doc, target) {
  if (target && typeof target.closest === 'function' && target.closest(LAYERS)) return true;
  return [...doc.querySelectorAll(LAYERS)].some(shown);
}

/**
 * What a key press in the page does: null when no row matches, otherwise
 * { command: {target, method, args} | null, prevent }. `inLayer`: a dialog, list or overlay is
 * open (`layerOpen`).
 */
export function documentKeyCommand(event, settings, { inLayer = false } = {}) {
  if (FIELD_KEYS.has(event.code) && isTextField(event.target)) return null;
  if (inLayer && LAYER_KEYS.has(event.code)) return null;
  const row = rows.find((r) => r.when(event));
  if (!row) return null;
  return { command: row.act(settings), prevent: row.prevent === true };
}

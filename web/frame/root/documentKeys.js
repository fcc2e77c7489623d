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
  // Space and Enter never reach the page's fields and buttons, whatever the setting.
  { when: (e) => e.code === 'Space', act: (s) => (s.useSpace ? bar('pp') : null), prevent: true },
  { when: (e) => e.code === 'Enter', act: (s) => (s.useEnter ? bar('pp') : null), prevent: true },
  { when: (e) => e.code === 'ArrowUp' && e.ctrlKey, act: () => bar('changeRate', false) },
  { when: (e) => e.code === 'ArrowDown' && e.ctrlKey, act: () => bar('changeRate', true) },
];

/**
 * What a key press in the page does: null when no row matches, otherwise
 * { command: {target, method, args} | null, prevent }.
 */
export function documentKeyCommand(event, settings) {
  const row = rows.find((r) => r.when(event));
  if (!row) return null;
  return { command: row.act(settings), prevent: row.prevent === true };
}

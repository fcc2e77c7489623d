// Keys inside the editor's frame. They never reach the page's own key handler, so the
// editor takes them here: a few insert text on the spot, the rest go to the play bar as
// relay messages. Settings are read afresh at every press.

// F-keys, Esc, Left Shift and Right Ctrl by their physical key; the rest by key code, or
// by the typed character for the text-size keys.
const relay = (msg) => ({ relay: msg });
const rows = [
  { when: (e, s) => e.keyCode === 32 && s.useSpace, act: () => relay('PP'), stop: true },
  { when: (e) => e.code === 'ShiftLeft' && !e.ctrlKey, act: (s) => (s.useShift ? relay('ShiftLeft') : null) },
  { when: (e) => e.keyCode === 16 && e.location !== 1 && !e.ctrlKey, act: (s) => (s.useShift ? relay('ShiftRight') : null) },
  { when: (e) => e.code === 'Escape', act: (s) => relay(s.escKey ? 'ShiftLeft' : 'PP') },
  { when: (e) => e.code === 'F4', act: () => relay('PP') },
  // F5 seeks instead of reloading the page.
  { when: (e) => e.code === 'F5', act: () => relay('ShiftLeft'), stop: true },
  { when: (e) => e.code === 'F6', act: () => relay('ShiftRight') },
  { when: (e) => e.code === 'F10', act: () => ({ timeMark: true }) },
  { when: (e) => e.code === 'F11', act: () => relay('FullScreen') },
  { when: (e) => e.code === 'F3', act: () => ({ insert: '（）' }), stop: true },
  { when: (e) => e.code === 'F2', act: () => ({ insert: '！' }), stop: true },
  // Stand-ins for the Enter and Space keys while those control playback.
  {
    when: (e) => e.code === 'F1' || e.code === 'ControlRight',
    act: (s) => (s.useEnter ? { command: 'mceInsertNewLine' } : s.useSpace ? { insert: '&emsp;' } : null),
  },
  // Ctrl+Left/Right keep the editor's own caret moves; Up/Down change the rate and still
  // move the caret.
  { when: (e) => e.ctrlKey && e.keyCode === 37, act: () => null },
  { when: (e) => e.ctrlKey && e.keyCode === 38, act: () => relay('rateUp') },
  { when: (e) => e.ctrlKey && e.keyCode === 39, act: () => null },
  { when: (e) => e.ctrlKey && e.keyCode === 40, act: () => relay('rateDown') },
  { when: (e) => e.ctrlKey && e.shiftKey && e.keyCode === 83, act: () => relay('saveAs') },
  // Ctrl+S belongs to the editor's own save command, which acts only on changed content.
  { when: (e) => e.ctrlKey && e.keyCode === 83, act: () => null },
  { when: (e) => e.ctrlKey && e.keyCode === 79, act: () => relay('openDoc') },
  { when: (e) => e.keyCode === 9 && !e.altKey, act: () => relay('PP'), stop: true },
  { when: (e) => e.ctrlKey && (e.key === '=' || e.key === '+'), act: () => ({ textSize: 1 }), prevent: true },
  { when: (e) => e.ctrlKey && e.key === '-', act: () => ({ textSize: -1 }), prevent: true },
  { when: (e) => e.ctrlKey && e.key === '0', act: () => ({ textSize: 0 }), prevent: true },
];

// An input method composing a character reports its keys as 229; they are its own.
function isComposing(e) {
  return e.isComposing === true || e.keyCode === 229;
}

/**
 * What a key press in the frame does: null when no row matches, else
 * { action: {relay}|{timeMark}|{insert}|{command}|{textSize}|null, prevent, stop }.
 * `stop` suppresses the default action and stops propagation; `prevent` only the first.
 */
export function frameKeyAction(event, settings) {
  if (isComposing(event)) return null;
  const row = rows.find((r) => r.when(event, settings));
  if (!row) return null;
  return { action: row.act(settings), prevent: row.stop === true || row.prevent === true, stop: row.stop === true };
}

/** Enter while it controls playback: one "PP", and no paragraph. */
export function enterAction(event, settings) {
  if (isComposing(event)) return null;
  return event.keyCode === 13 && settings.useEnter ? relay('PP') : null;
}

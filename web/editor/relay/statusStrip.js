// What the status strip under the editor shows, from the settings and the document.

/** The document's file name: after the last "\" or "/", in lower case; "" for none. */
export function documentName(path) {
  if (!path) return '';
  return path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1).toLowerCase();
}

/** The keys of the play/pause, back and forward boxes, as the settings make them. */
export function shortcutKeys(s) {
  return {
    play: ['F4', 'Tab', ...(s.escKey ? [] : ['Esc']), ...(s.useEnter ? ['Enter回车'] : []), ...(s.useSpace ? ['Space空格'] : [])],
    back: ['F5', ...(s.useShift ? ['左Shift'] : []), ...(s.escKey ? ['Esc'] : [])],
    forward: ['F6', ...(s.useShift ? ['右Shift'] : [])],
  };
}

export function proofreadingLabel(isJiaoDui, totalCount) {
  return isJiaoDui ? ` 高亮校对：开 已加载字幕 ${totalCount} 条` : ' 高亮校对：关';
}

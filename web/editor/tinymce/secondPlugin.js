// The time-mark plugin "second": a command, a toolbar button and (through the key handler)
// F10 insert the play bar's current time in blue brackets at the caret, like 【00:03:25】.
// The page registers it with its own editor library; the build also delivers it in the
// editor's tree as /tinymce/plugins/second/ for loading by URL (./secondPluginTree.js).

export const TIME_ELEMENT_ID = 'NowSecond';

export function timeMarkHtml(clockText) {
  return `<span style="color: #3598db;">【${clockText}】</span>`;
}

/** Inserts the mark at the caret; without the play bar's time element nothing happens. */
export function insertTimeMark(editor, doc = document) {
  const clock = doc.getElementById(TIME_ELEMENT_ID);
  if (!clock) return false;
  editor.insertContent(timeMarkHtml(clock.textContent));
  return true;
}

// The library constructs plugins with `new`, so this must be a plain function.
export function registerSecondPlugin(tinymce) {
  tinymce.PluginManager.add('second', function second(editor) {
    editor.addCommand('second', () => insertTimeMark(editor));
    editor.ui.registry.addButton('second', {
      icon: 'insert-time',
      tooltip: 'second',
      onAction: () => editor.execCommand('second'),
    });
  });
}

// The time-mark plugin "second": a command, a toolbar button and (through the key handler)
// F10 insert the play bar's current time in blue brackets at the caret, like 【00:03:25】.
// The page registers it with its own editor library; the build also delivers it in the
// editor's tree as /tinymce/plugins/second/ for loading by URL (./secondPluginTree.js).

export const TIME_ELEMENT_ID = 'NowSecond';

export function timeMarkHtml(clockText) {
  return `<span style="color: #3598db;">【${clockText}】</span>`;
}

/**
 * Inserts the mark at the caret and puts the caret after it; without the play bar's time
 * element nothing happens. A caret left at the mark's end would be inside its blue span for
 * the web engine, and everything typed next (new paragraphs too) would turn blue: so the
 * caret goes into a text node of its own after the span, holding one zero-width character
 * that the editor never writes into the content.
 */
export function insertTimeMark(editor, doc = document) {
  const clock = doc.getElementById(TIME_ELEMENT_ID);
  if (!clock) return false;
  // Kept inside: the editor tree's copy of the plugin is made from this function's text.
  const caretId = 'vlm-after-time-mark';
  editor.insertContent(`${timeMarkHtml(clock.textContent)}<span id="${caretId}"></span>`);
  const place = editor.dom.get(caretId);
  if (place) {
    const text = editor.getDoc().createTextNode('\uFEFF');
    place.parentNode.replaceChild(text, place);
    editor.selection.setCursorLocation(text, 1);
  }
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

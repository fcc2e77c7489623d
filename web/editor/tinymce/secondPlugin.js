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

/**
 * Keeps the caret's zero-width character after a mark out of the user's way: a Backspace right
 * after it deletes the mark's last character (not the invisible one), and once text is typed
 * there the character goes, so that it never stays in the text.
 */
export function installTimeMarkCaret(editor) {
  // Kept inside: the editor tree's copy of the plugin is made from this function's text.
  const filler = '\uFEFF';
  const lastText = (node) => {
    while (node && node.nodeType !== 3) node = node.lastChild;
    return node;
  };
  // Taken before the editor's own Backspace handling, which would delete the character alone.
  const onBackspace = (event) => {
    if (event.key !== 'Backspace' || event.defaultPrevented || event.isComposing) return;
    const rng = editor.selection.getRng();
    const node = rng.startContainer;
    const at = rng.startOffset;
    if (!rng.collapsed || node.nodeType !== 3 || at === 0 || node.data[at - 1] !== filler) return;
    node.deleteData(at - 1, 1);
    if (at - 1 > 0) return editor.selection.setCursorLocation(node, at - 1);
    // The caret was right after the mark: it goes to the end of the mark's text, where the
    // Backspace takes the mark's last character.
    const before = lastText(node.previousSibling);
    if (node.data === '') node.remove();
    if (before) editor.selection.setCursorLocation(before, before.data.length);
  };
  editor.on('init', () => editor.getBody().addEventListener('keydown', onBackspace, true));
  const dropFiller = () => {
    const rng = editor.selection.getRng();
    const node = rng.startContainer;
    if (!rng.collapsed || node.nodeType !== 3 || node.data.length < 2) return;
    const i = node.data.indexOf(filler);
    if (i < 0) return;
    const at = rng.startOffset;
    node.deleteData(i, 1);
    editor.selection.setCursorLocation(node, i < at ? at - 1 : at);
  };
  editor.on('input', (event) => {
    if (!event.isComposing) dropFiller();
  });
  editor.on('compositionend', dropFiller);
}

// The library constructs plugins with `new`, so this must be a plain function.
export function registerSecondPlugin(tinymce) {
  tinymce.PluginManager.add('second', function second(editor) {
    installTimeMarkCaret(editor);
    editor.addCommand('second', () => insertTimeMark(editor));
    editor.ui.registry.addButton('second', {
      icon: 'insert-time',
      tooltip: 'second',
      onAction: () => editor.execCommand('second'),
    });
  });
}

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
 * there the character goes, so that it never stays in the text. And whatever put the caret at
 * a mark's edge (arrow keys over the invisible character, an undo, a click), a key that types
 * there types outside the mark: the web engine would put the text inside the blue span.
 */
export function installTimeMarkCaret(editor) {
  // Kept inside: the editor tree's copy of the plugin is made from this function's text.
  const filler = '\uFEFF';
  const lastText = (node) => {
    while (node && node.nodeType !== 3) node = node.lastChild;
    return node;
  };
  const visible = (text) => text.split(filler).join('');
  const isMark = (node) =>
    !!node &&
    node.nodeName === 'SPAN' &&
    /^【[^【】]*】$/.test(visible(node.textContent)) &&
    (/#3598db/i.test(node.getAttribute('style') || '') || node.style.color === 'rgb(53, 152, 219)');
  const blankText = (node) => node && node.nodeType === 3 && visible(node.data) === '';
  // The mark whose end, or start, is where the caret stands, with nothing visible between.
  const markAtCaret = (node, at) => {
    if (node.nodeType !== 3) {
      if (isMark(node.childNodes[at - 1])) return { mark: node.childNodes[at - 1], after: true };
      if (isMark(node.childNodes[at])) return { mark: node.childNodes[at], after: false };
      if (isMark(node)) return { mark: node, after: at > 0 };
      return null;
    }
    const inside = node.parentNode;
    if (isMark(inside)) {
      if (visible(node.data.slice(at)) === '' && node === lastText(inside)) return { mark: inside, after: true };
      if (visible(node.data.slice(0, at)) === '' && !node.previousSibling) return { mark: inside, after: false };
      return null;
    }
    if (visible(node.data.slice(0, at)) === '') {
      let before = node.previousSibling;
      while (blankText(before)) before = before.previousSibling;
      if (isMark(before)) return { mark: before, after: true };
    }
    if (visible(node.data.slice(at)) === '') {
      let next = node.nextSibling;
      while (blankText(next)) next = next.nextSibling;
      if (isMark(next)) return { mark: next, after: false };
    }
    return null;
  };
  // The caret goes into a text node beside the mark, behind a zero-width character there.
  const stepOut = ({ mark, after }) => {
    const side = after ? mark.nextSibling : mark.previousSibling;
    let text = side;
    if (!text || text.nodeType !== 3) {
      text = editor.getDoc().createTextNode(filler);
      mark.parentNode.insertBefore(text, after ? mark.nextSibling : mark);
    } else if (after && text.data[0] !== filler) text.insertData(0, filler);
    else if (!after && text.data[text.data.length - 1] !== filler) text.appendData(filler);
    editor.selection.setCursorLocation(text, after ? 1 : text.data.length);
  };
  const typesText = (e) =>
    (e.key && e.key.length === 1 && !e.ctrlKey && !e.metaKey) ||
    e.key === 'Enter' ||
    e.key === 'Process' ||
    e.keyCode === 229 ||
    e.code === 'F1' ||
    e.code === 'F2' ||
    e.code === 'F3' ||
    e.code === 'ControlRight' ||
    (e.ctrlKey && e.code === 'KeyV');
  const leaveMark = () => {
    const rng = editor.selection.getRng();
    if (!rng.collapsed) return;
    const found = markAtCaret(rng.startContainer, rng.startOffset);
    if (found) stepOut(found);
  };
  const onTyping = (event) => {
    if (!event.defaultPrevented && typesText(event)) leaveMark();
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
  editor.on('init', () => {
    const body = editor.getBody();
    body.addEventListener('keydown', onBackspace, true);
    body.addEventListener('keydown', onTyping, true);
    body.addEventListener('compositionstart', leaveMark, true);
    body.addEventListener('paste', leaveMark, true);
  });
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

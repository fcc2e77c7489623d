// The typing feed: recognised sentences appear at the end of the transcript one character
// at a time, as if typed. One feed for the page; texts are typed whole, in the order they
// were handed over, one UTF-16 unit every 50 ms, the first at once. A text that starts with a
// Latin word right after Latin text gets the blank between them typed first.
//
// The feed writes at the end of the text and leaves the user's caret and selection where the
// user put them, so that what the user types meanwhile lands there and never inside the
// sentence being typed. A caret left at the end (before a sentence starts, untouched while it
// is typed) moves on to the new end once the sentence is in, and the end stays in view.
//
// A text handed over for one document (a run's text, for the document that was shown when
// the run started) is typed only while that document is shown: once the editor holds another
// one, the rest of it is dropped (the run's record keeps it).
import { needsBlank } from '../../shared/textJoin.js';
import { documentState } from '../documentState.js';

const STEP_MS = 50;

/**
 * @param {object} ctx
 * @param {(unit: string) => void} ctx.insertUnit types one unit at the end of the text
 * @param {() => string} [ctx.lastUnit] the unit the text ends with now ('' for none)
 * @param {() => void} [ctx.beginText] before the first unit of a text that has any
 * @param {() => void} [ctx.textTyped] after the last unit of a text that had any
 * @param {() => void} [ctx.typed] runs each time a text has been typed whole
 * @param {() => any} [ctx.currentDocument] the document shown now
 * @param [ctx.schedule] [ctx.cancel] timers (fake ones in tests)
 */
export function createTypewriter({
  insertUnit,
  lastUnit = () => '',
  beginText = () => {},
  textTyped = () => {},
  typed = () => {},
  currentDocument = () => undefined,
  schedule = (fn, ms) => setTimeout(fn, ms),
  cancel = (t) => clearTimeout(t),
}) {
  const queue = [];
  let busy = false;
  let timer = null;

  const guarded = (what, fn) => {
    try {
      fn();
    } catch (e) {
      console.error(`[typewriterInsert] ${what}:`, e);
    }
  };
  // A text for a document that is no longer shown goes nowhere.
  const shown = (doc) => doc === undefined || doc === currentDocument();

  function type(given, doc) {
    busy = true;
    let text = given;
    try {
      if (shown(doc) && needsBlank(lastUnit(), given[0])) text = ` ${given}`;
    } catch (e) {
      console.error('[typewriterInsert] reading the end failed:', e);
    }
    let index = 0;
    const step = () => {
      timer = null;
      if (index < text.length && shown(doc)) {
        if (index === 0) guarded('before typing', beginText);
        guarded('insert failed', () => insertUnit(text[index]));
        index++;
        timer = schedule(step, STEP_MS);
        return;
      }
      busy = false;
      if (timer !== null) cancel(timer);
      timer = null;
      if (index > 0 && shown(doc)) guarded('insert failed', textTyped);
      guarded('after typing', typed);
      if (queue.length > 0) {
        const next = queue.shift();
        typewriterInsert(next.text, next.doc);
      }
    };
    step();
  }

  /** `doc`: the document the text is for (left out: whichever is shown). */
  function typewriterInsert(text, doc) {
    const t = String(text ?? '');
    if (busy) {
      queue.push({ text: t, doc });
      return;
    }
    type(t, doc);
  }

  return typewriterInsert;
}

// The deepest last node of the body: where the text ends.
function lastLeaf(body) {
  let node = body.lastChild;
  while (node && node.lastChild) node = node.lastChild;
  return node;
}

const TIME_MARK = /^【[^】]*】$/;

// The time mark (its blue span) a node at the end of the text stands in, if any: text typed
// after a mark is not the mark's.
function timeMarkAround(node, body) {
  let mark = null;
  for (let el = node.parentNode; el && el !== body; el = el.parentNode) {
    if (el.nodeName === 'SPAN' && TIME_MARK.test(el.textContent)) mark = el;
  }
  return mark;
}

const BLOCKS = /^(P|DIV|H[1-6]|LI|PRE|BLOCKQUOTE|TD|TH)$/;

// The text node at the very end of the text, where the next unit goes: made when the text
// ends in something else (an empty paragraph, a line break, a picture, a time mark).
function endTextNode(editor) {
  const body = editor.getBody();
  const doc = body.ownerDocument;
  const leaf = lastLeaf(body);
  if (leaf && leaf.nodeType === 3) {
    const mark = timeMarkAround(leaf, body);
    if (!mark) return leaf;
    if (mark.nextSibling?.nodeType === 3) return mark.nextSibling;
    return mark.parentNode.insertBefore(doc.createTextNode(''), mark.nextSibling);
  }
  if (leaf && leaf.nodeName === 'BR') {
    // A line's end: the text goes before the break that holds the line open.
    const before = leaf.previousSibling;
    if (before?.nodeType === 3 && !timeMarkAround(before, body)) return before;
    return leaf.parentNode.insertBefore(doc.createTextNode(''), leaf);
  }
  if (leaf && leaf.nodeType === 1 && BLOCKS.test(leaf.nodeName)) return leaf.appendChild(doc.createTextNode(''));
  if (leaf && leaf.parentNode && leaf.parentNode !== body) return leaf.parentNode.appendChild(doc.createTextNode(''));
  const block = body.appendChild(doc.createElement('p'));
  return block.appendChild(doc.createTextNode(''));
}

const INVISIBLE = /[\uFEFF\u200B]/g;

// Whether the user's caret stands at the end of the text (nothing visible after it).
function caretAtEnd(editor) {
  try {
    const rng = editor.selection.getRng();
    if (!rng || !rng.collapsed) return false;
    const body = editor.getBody();
    if (!body.contains(rng.endContainer)) return false;
    const rest = body.ownerDocument.createRange();
    rest.setStart(rng.endContainer, rng.endOffset);
    rest.setEnd(body, body.childNodes.length);
    return rest.toString().replace(INVISIBLE, '') === '';
  } catch (_) {
    return false;
  }
}

const sameCaret = (rng, place) => rng && rng.collapsed && rng.startContainer === place.node && rng.startOffset === place.offset;

// The end of the text brought into the editor's view.
function scrollEndIntoView(editor, node) {
  const win = editor.getWin?.();
  if (!win || !node.parentNode) return;
  const range = node.ownerDocument.createRange();
  range.selectNodeContents(node);
  const rect = node.data.length > 0 ? range.getBoundingClientRect() : node.parentNode.getBoundingClientRect();
  const margin = 8;
  if (rect.bottom > win.innerHeight) win.scrollBy(0, rect.bottom - win.innerHeight + margin);
  else if (rect.top < 0) win.scrollBy(0, rect.top - margin);
}

/** The feed's writer into the active editor (`getEditor()`, none before the editor exists). */
export function createEditorWriter(getEditor) {
  // Whether the caret rides on the end in the text being typed, and where it stood then.
  let riding = null;

  function beginText() {
    riding = null;
    const editor = getEditor();
    if (!editor || !caretAtEnd(editor)) return;
    // The caret is put right before the units to come, where it already is to the eye (and
    // left alone where it is already there: moving it would end a composition under way).
    const node = endTextNode(editor);
    const place = { node, offset: node.data.length };
    if (!editor.composing && !sameCaret(editor.selection.getRng(), place)) editor.selection.setCursorLocation(node, place.offset);
    riding = place;
  }

  function insertUnit(unit) {
    const editor = getEditor();
    if (!editor) return;
    // A unit is no undo step of its own (each step holds the whole text): the whole text
    // typed is one, added once it is there.
    const node = endTextNode(editor);
    node.appendData(unit);
    if (riding || !editor.hasFocus?.()) scrollEndIntoView(editor, node);
    // The editor's text is no longer a record's own: its proofreading ends.
    editor.fire?.('FeedTyping');
  }

  function textTyped() {
    const editor = getEditor();
    if (!editor) return;
    // An untouched caret at the end moves on to the new end.
    if (riding && !editor.composing && sameCaret(editor.selection.getRng(), riding)) {
      const node = endTextNode(editor);
      editor.selection.setCursorLocation(node, node.data.length);
    }
    riding = null;
    editor.undoManager?.add();
  }

  return { beginText, insertUnit, textTyped };
}

// The status bar's word count follows changes only once they pause for a moment, which
// characters 50 ms apart never do while a backlog is typed: it is given the new count each
// time a text is in.
function refreshWordCount(editor) {
  const counter = editor?.plugins?.wordcount?.body;
  if (!counter) return;
  editor.fire('wordCountUpdate', {
    wordCount: { words: counter.getWordCount(), characters: counter.getCharacterCount(), charactersWithoutSpaces: counter.getCharacterCountWithoutSpaces() },
  });
}

/** The last unit of the active editor's text, '' when it ends in no text. */
export function lastUnitOf(editor) {
  if (!editor) return '';
  let leaf = lastLeaf(editor.getBody());
  if (leaf?.nodeName === 'BR') leaf = leaf.previousSibling;
  return leaf && leaf.nodeType === 3 ? leaf.data.replace(INVISIBLE, '').slice(-1) : '';
}

const activeEditor = () => globalThis.tinymce?.activeEditor;
const writer = createEditorWriter(activeEditor);

export const typewriterInsert = createTypewriter({
  ...writer,
  lastUnit: () => lastUnitOf(activeEditor()),
  typed: () => refreshWordCount(activeEditor()),
  currentDocument: documentState.currentDocument,
});

/** A feed for one run: its texts go to the document shown now, and to no other. */
export function feedForDocument(doc = documentState.currentDocument()) {
  return (text) => typewriterInsert(text, doc);
}

// The typing feed: recognised sentences appear at the end of the transcript one character
// at a time, as if typed. One feed for the page; texts are typed whole, in the order they
// were handed over, one UTF-16 unit every 50 ms, the first at once. A text that starts with a
// Latin word right after Latin text gets the blank between them typed first.
import { needsBlank } from '../../shared/textJoin.js';

export const STEP_MS = 50;

/**
 * @param {object} ctx
 * @param {(unit: string) => void} ctx.insertUnit types one unit at the end of the text
 * @param {() => string} [ctx.lastUnit] the unit the text ends with now ('' for none)
 * @param {() => void} [ctx.textTyped] after the last unit of a text that had any
 * @param {() => void} [ctx.typed] runs each time a text has been typed whole
 * @param [ctx.schedule] [ctx.cancel] timers (fake ones in tests)
 */
export function createTypewriter({
  insertUnit,
  lastUnit = () => '',
  textTyped = () => {},
  typed = () => {},
  schedule = (fn, ms) => setTimeout(fn, ms),
  cancel = (t) => clearTimeout(t),
}) {
  const queue = [];
  let busy = false;
  let timer = null;

  function type(given) {
    busy = true;
    let text = given;
    try {
      if (needsBlank(lastUnit(), given[0])) text = ` ${given}`;
    } catch (e) {
      console.error('[typewriterInsert] reading the end failed:', e);
    }
    let index = 0;
    const step = () => {
      timer = null;
      if (index < text.length) {
        try {
          insertUnit(text[index]);
        } catch (e) {
          console.error('[typewriterInsert] insert failed:', e);
        }
        index++;
        timer = schedule(step, STEP_MS);
        return;
      }
      busy = false;
      if (timer !== null) cancel(timer);
      timer = null;
      if (text.length > 0) {
        try {
          textTyped();
        } catch (e) {
          console.error('[typewriterInsert] insert failed:', e);
        }
      }
      try {
        typed();
      } catch (e) {
        console.error('[typewriterInsert] after typing:', e);
      }
      if (queue.length > 0) typewriterInsert(queue.shift());
    };
    step();
  }

  function typewriterInsert(text) {
    const t = String(text ?? '');
    if (busy) {
      queue.push(t);
      return;
    }
    type(t);
  }

  return typewriterInsert;
}

const escapeText = (unit) => (unit === '&' ? '&amp;' : unit === '<' ? '&lt;' : unit === '>' ? '&gt;' : unit);

// The deepest last node of the body: where the text ends.
function lastLeaf(body) {
  let node = body.lastChild;
  while (node && node.lastChild) node = node.lastChild;
  return node;
}

/** One unit at the very end of the active editor's text, kept in view. */
export function insertAtEnd(editor, unit) {
  if (!editor) return;
  const body = editor.getBody();
  const leaf = lastLeaf(body);
  // Putting the caret straight after the last text is the same place as selecting the whole
  // body and collapsing it to its end, at a third of the cost in a long transcript; the
  // selection is the way there for an end that is not text.
  if (leaf && leaf.nodeType === 3) {
    editor.selection.setCursorLocation(leaf, leaf.data.length);
  } else {
    editor.selection.select(body, true);
    editor.selection.collapse(false);
  }
  // A unit is no undo step of its own (each step holds the whole text, and tells every
  // listener of a change): the whole text typed is one, added once it is there.
  const insert = () => editor.insertContent(escapeText(unit));
  if (editor.undoManager) editor.undoManager.ignore(insert);
  else insert();
  editor.selection.scrollIntoView();
  // The editor's text is no longer a record's own: its proofreading ends.
  editor.fire?.('FeedTyping');
}

// The status bar's word count follows changes only once they pause for a moment, which
// characters 50 ms apart never do while a backlog is typed: it is given the new count each
// time a text is in.
export function refreshWordCount(editor) {
  const counter = editor?.plugins?.wordcount?.body;
  if (!counter) return;
  editor.fire('wordCountUpdate', {
    wordCount: { words: counter.getWordCount(), characters: counter.getCharacterCount(), charactersWithoutSpaces: counter.getCharacterCountWithoutSpaces() },
  });
}

/** The last unit of the active editor's text, '' when it ends in no text. */
export function lastUnitOf(editor) {
  if (!editor) return '';
  const leaf = lastLeaf(editor.getBody());
  return leaf && leaf.nodeType === 3 ? leaf.data.slice(-1) : '';
}

/** The undo step of a text typed in full. */
export function textTypedIn(editor) {
  editor?.undoManager?.add();
}

export const typewriterInsert = createTypewriter({
  insertUnit: (unit) => insertAtEnd(globalThis.tinymce?.activeEditor, unit),
  lastUnit: () => lastUnitOf(globalThis.tinymce?.activeEditor),
  textTyped: () => textTypedIn(globalThis.tinymce?.activeEditor),
  typed: () => refreshWordCount(globalThis.tinymce?.activeEditor),
});

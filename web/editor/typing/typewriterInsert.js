// The typing feed: recognised sentences appear at the end of the transcript one character
// at a time, as if typed. One feed for the page; texts are typed whole, in the order they
// were handed over, one UTF-16 unit every 50 ms, the first at once.

export const STEP_MS = 50;

/**
 * @param {object} ctx
 * @param {(unit: string) => void} ctx.insertUnit types one unit at the end of the text
 * @param [ctx.schedule] [ctx.cancel] timers (fake ones in tests)
 */
export function createTypewriter({ insertUnit, schedule = (fn, ms) => setTimeout(fn, ms), cancel = (t) => clearTimeout(t) }) {
  const queue = [];
  let busy = false;
  let timer = null;

  function type(text) {
    busy = true;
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
  editor.insertContent(escapeText(unit));
  editor.selection.scrollIntoView();
  // The editor's text is no longer a record's own: its proofreading ends.
  editor.fire?.('FeedTyping');
}

export const typewriterInsert = createTypewriter({
  insertUnit: (unit) => insertAtEnd(globalThis.tinymce?.activeEditor, unit),
});

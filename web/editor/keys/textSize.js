// The document's default text size: the inline font size of the editor's body, in points.
// Text that carries its own size keeps it. The body styles are a view setting and never
// part of the saved content.
const DEFAULT_SIZE_PT = 24;
const MIN_SIZE_PT = 12;
const MAX_SIZE_PT = 120;
const STEP_PT = 2;

/** The size one step away: +1 larger, -1 smaller, within 12..120 pt. */
export function nextFontSize(current, direction) {
  const base = Number.isFinite(current) ? current : DEFAULT_SIZE_PT;
  return Math.min(MAX_SIZE_PT, Math.max(MIN_SIZE_PT, base + direction * STEP_PT));
}

export function adjustFontSize(editor, direction) {
  try {
    const body = editor.getBody();
    const current = parseFloat(body.style.fontSize);
    const next = nextFontSize(current, direction);
    if (next !== current) body.style.fontSize = `${next}pt`;
  } catch (e) {
    console.error('调整字体大小失败:', e);
  }
}

// The content style sheet's own line height is 1.4; a reset widens it to 1.5.
export function resetFontSize(editor) {
  try {
    const body = editor.getBody();
    body.style.fontSize = `${DEFAULT_SIZE_PT}pt`;
    body.style.lineHeight = '1.5';
  } catch (e) {
    console.error('调整字体大小失败:', e);
  }
}

/**
 * Ctrl+wheel changes the size instead of zooming the page: smaller when the wheel turns
 * down (delta above 0), larger otherwise. Without Ctrl the wheel scrolls as usual.
 */
function wheelHandler(editor) {
  return (event) => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    event.stopPropagation();
    adjustFontSize(editor, event.deltaY > 0 ? -1 : 1);
  };
}

/** Listens on the outer container (tool and status bars) and on the text body. */
export function installWheel(editor) {
  const handler = wheelHandler(editor);
  const targets = [editor.getContainer(), editor.getBody()].filter(Boolean);
  for (const t of targets) t.addEventListener('wheel', handler, { capture: true, passive: false });
  return () => {
    for (const t of targets) t.removeEventListener('wheel', handler, { capture: true });
  };
}

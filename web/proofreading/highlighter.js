// Marks the subtitle cue under the play position in the transcript editor and copies the
// corrections typed inside the mark into that cue.
import { ElMessage } from 'element-plus';
import { buildTextMapping, correctionStats, findCueAt, generateCorrectedSRT, parseSRT, sortCues } from './cues.js';
import { findFolded, fold, foldText, matchFoldedAt, strippedMarks, withoutMarks } from './looseText.js';

export const HIGHLIGHT_FORMAT = 'current_highlight';
const cueKey = (c) => `${c.start}|${c.end}`;
const HIGHLIGHT_COLOR = '#f1c40f';

export const highlightFormat = {
  inline: 'span',
  styles: { backgroundColor: HIGHLIGHT_COLOR },
  attributes: { 'data-highlight': 'true' },
  remove: 'all',
  deep: true,
  split: true,
};

// The texts of the body's text nodes in document order, joined with nothing between them.
function textNodes(body) {
  const walker = body.ownerDocument.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
  const nodes = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  return nodes;
}

export function editorText(body) {
  return textNodes(body)
    .map((n) => n.data)
    .join('');
}

// Where a boundary point (node, offset) falls in the editor text, or null outside the body.
function textOffsetOf(body, node, offset) {
  if (!node || !body.contains(node)) return null;
  let at = 0;
  if (node.nodeType === 3) {
    for (const n of textNodes(body)) {
      if (n === node) return at + offset;
      at += n.data.length;
    }
    return null;
  }
  // An element boundary: the text of the nodes before its child at `offset`.
  const child = node.childNodes[offset] ?? null;
  for (const n of textNodes(body)) {
    if (child ? child.compareDocumentPosition(n) & 2 /* PRECEDING */ : node.contains(n) || node.compareDocumentPosition(n) & 2) at += n.data.length;
  }
  return at;
}

// The boundary point of an editor-text offset: inside the text node where it falls.
function pointAt(body, offset) {
  let at = 0;
  let last = null;
  for (const n of textNodes(body)) {
    if (offset <= at + n.data.length) return [n, offset - at];
    at += n.data.length;
    last = n;
  }
  return last ? [last, last.data.length] : [body, body.childNodes.length];
}

// Keeps the caret in its place in the text while `change` rewrites the nodes around a cue.
// The changes split and join text nodes, which move a live selection along with its text, so
// mostly nothing is left to do; only a caret inside the nodes taken out (the cue's own text)
// is put back. Setting a selection makes the engine lay the changed text out at once, which on
// a long transcript costs far more than the whole update, so it is done only when needed.
function keepingCaret(body, change) {
  const selection = body.ownerDocument.defaultView?.getSelection?.();
  const range = selection?.rangeCount ? selection.getRangeAt(0) : null;
  const where = (r) => r && [textOffsetOf(body, r.startContainer, r.startOffset), textOffsetOf(body, r.endContainer, r.endOffset)];
  const before = where(range);
  try {
    return change();
  } finally {
    const now = where(selection?.rangeCount ? selection.getRangeAt(0) : null);
    if (before && before[0] !== null && before[1] !== null && (!now || now[0] !== before[0] || now[1] !== before[1])) {
      try {
        const [anchor, anchorOffset] = pointAt(body, before[0]);
        const [focus, focusOffset] = pointAt(body, before[1]);
        selection.setBaseAndExtent(anchor, anchorOffset, focus, focusOffset);
      } catch (e) {
        console.warn('[TextHighlighter] 光标恢复失败:', e);
      }
    }
  }
}

export class TextHighlighter {
  constructor(editor, { emit = () => {}, now = () => Date.now(), toast = ElMessage } = {}) {
    this.editor = editor;
    this.emit = emit;
    this.now = now;
    this.toast = toast;
    this.currentHighlight = null;
    this.sortedSegments = null;
    this.textMapping = null;
    this.lastUpdateTime = 0;
    this.updateInterval = 200;
    this.currentTask = null;
    this.originalSubtitles = [];
    this.correctedSubtitles = [];
    this.observers = new Map();
  }

  body() {
    return this.editor.getBody();
  }

  loadCues(srt) {
    const sorted = sortCues(parseSRT(srt));
    this.clearHighlight();
    this.sortedSegments = sorted;
    this.textMapping = buildTextMapping(sorted, editorText(this.body()));
    // The first entry of each start and end, found at once on every update.
    this.entries = new Map();
    for (const e of this.textMapping) if (!this.entries.has(cueKey(e))) this.entries.set(cueKey(e), e);
    this.currentHighlight = null;
    return sorted;
  }

  setTaskSubtitles(srt, task) {
    this.currentTask = task;
    const sorted = this.loadCues(srt);
    this.originalSubtitles = sorted.map((c) => ({ ...c }));
    this.correctedSubtitles = sorted;
    return sorted;
  }

  endTask() {
    this.clearHighlight();
    this.currentTask = null;
    this.sortedSegments = null;
    this.textMapping = null;
    this.entries = null;
    this.currentHighlight = null;
    this.originalSubtitles = [];
    this.correctedSubtitles = [];
  }

  updateHighlight(t) {
    const now = this.now();
    if (now - this.lastUpdateTime < this.updateInterval) return this.currentHighlight;
    this.lastUpdateTime = now;
    if (!this.textMapping) {
      console.warn('[TextHighlighter] 未设置字幕数据');
      return null;
    }
    const cue = findCueAt(this.sortedSegments, t);
    if (cue !== this.currentHighlight) {
      keepingCaret(this.body(), () => {
        this.clearHighlight();
        if (cue) this.highlightSegment(cue);
      });
      this.currentHighlight = cue;
    }
    return this.currentHighlight;
  }

  makeSpan(doc, text) {
    const span = doc.createElement('span');
    span.setAttribute('style', `background-color: ${HIGHLIGHT_COLOR};`);
    span.setAttribute('data-highlight', 'true');
    if (text !== undefined) span.textContent = text;
    return span;
  }

  // Wraps the characters start..end of a text node in a mark, splitting the node in place (not
  // rebuilding it), so a caret before or after them stays where it is. The node keeps the
  // text before the mark.
  wrap(node, start, end) {
    const match = start > 0 ? node.splitText(start) : node;
    if (match.data.length > end - start) match.splitText(end - start);
    const span = this.makeSpan(node.ownerDocument);
    match.parentNode.insertBefore(span, match);
    span.appendChild(match);
    return span;
  }

  // Marks the cue in the text node holding its mapped start, when the text there still begins
  // with the cue's current text (also with the marks and blanks the cue lost); returns the
  // mark or null.
  highlightExact(cue) {
    const entry = this.entries?.get(cueKey(cue));
    if (!entry || !cue.text) return null;
    let offset = 0;
    for (const node of textNodes(this.body())) {
      const len = node.data.length;
      if (entry.startIndex < offset + len) {
        const at = entry.startIndex - offset;
        const found = node.data.startsWith(cue.text, at) ? { start: at, end: at + cue.text.length } : matchFoldedAt(node.data, at, fold(cue.text));
        return found ? this.wrap(node, found.start, found.end) : null;
      }
      offset += len;
    }
    return null;
  }

  // Wraps every occurrence of the text inside one text node; returns the first mark or null.
  // Only when the text occurs nowhere as it stands is it looked for with marks and blanks
  // left out.
  highlightEverywhere(text) {
    if (!text) return null;
    const nodes = textNodes(this.body());
    const literal = (data) => {
      const found = [];
      for (let at = data.indexOf(text); at >= 0; at = data.indexOf(text, at + text.length)) found.push({ start: at, end: at + text.length });
      return found;
    };
    const needle = fold(text);
    const folded = (data) => {
      const f = foldText(data);
      const found = [];
      for (let m = findFolded(f, needle); m; m = findFolded(f, needle, m.foldedEnd)) found.push(m);
      return found;
    };
    let spans = [];
    for (const find of [literal, folded]) {
      spans = [];
      for (const node of nodes) {
        // From the last occurrence back, so the node keeps the text before each one.
        for (const m of find(node.data).reverse()) spans.push(this.wrap(node, m.start, m.end));
      }
      if (spans.length) break;
    }
    if (!spans.length) return null;
    // The first in document order.
    return spans.reduce((first, m) => (first.compareDocumentPosition(m) & 2 /* PRECEDING */ ? m : first));
  }

  // The caller keeps the caret in place around it (keepingCaret).
  highlightSegment(cue) {
    try {
      const exact = this.highlightExact(cue);
      const span = exact || this.highlightEverywhere(cue.text);
      if (span) this.watch(span, cue);
      if (exact) setTimeout(() => exact.isConnected && exact.scrollIntoView?.({ behavior: 'smooth', block: 'center', inline: 'nearest' }), 50);
    } catch (e) {
      console.error('[TextHighlighter] 高亮失败:', e);
    }
  }

  // Copies what is typed inside the mark into the cue.
  watch(span, cue) {
    const win = span.ownerDocument.defaultView;
    const Observer = win?.MutationObserver ?? globalThis.MutationObserver;
    // The marks the cue's builder stripped from what the mark holds stay out of the cue.
    const marks = strippedMarks(cue.text, span.textContent);
    const observer = new Observer(() => this.updateCurrentHighlightText(span, cue, marks));
    observer.observe(span, { characterData: true, childList: true, subtree: true });
    this.observers.set(span, observer);
  }

  updateCurrentHighlightText(span, cue, marks) {
    const text = withoutMarks(span.textContent, marks);
    if (text === cue.text) return;
    const index = this.correctedSubtitles.findIndex((c) => c.start === cue.start && c.end === cue.end);
    if (index < 0) return;
    const target = this.correctedSubtitles[index];
    target.text = text;
    this.toast({ message: '字幕已同步修改', type: 'success', duration: 2000, offset: 30, placement: 'bottom-right' });
    this.emit('subtitle-changed', { index, oldText: this.originalSubtitles[index]?.text, newText: text, taskId: this.currentTask?.id });
  }

  clearHighlight() {
    if (!this.currentHighlight) return;
    keepingCaret(this.body(), () => {
      try {
        const parents = new Set();
        for (const el of this.body().querySelectorAll('[data-highlight="true"]')) {
          this.observers.get(el)?.disconnect();
          this.observers.delete(el);
          parents.add(el.parentNode);
          el.replaceWith(el.ownerDocument.createTextNode(el.textContent));
        }
        // The text joins its neighbours again, which a live caret follows.
        for (const parent of parents) parent?.normalize?.();
        // The format at the caret: only a mark still in the text can carry it, and asking the
        // editor to remove it where there is none costs a walk of the whole text.
        if (this.body().querySelector('[data-highlight="true"]')) this.editor.formatter?.remove?.(HIGHLIGHT_FORMAT);
      } catch (e) {
        console.warn('[TextHighlighter] 清除高亮时出错:', e);
      }
    });
    this.currentHighlight = null;
  }

  saveCorrectionToTask() {
    if (!this.currentTask) {
      console.warn('[TextHighlighter] 没有当前任务，无法保存校对结果');
      return false;
    }
    try {
      this.currentTask.srt = generateCorrectedSRT(this.correctedSubtitles);
      this.currentTask.results_text = this.editor.getContent({ format: 'text' });
      return true;
    } catch (e) {
      console.error('[TextHighlighter] 保存校对结果失败:', e);
      return false;
    }
  }

  stats() {
    return correctionStats(this.originalSubtitles, this.correctedSubtitles, this.currentHighlight);
  }
}

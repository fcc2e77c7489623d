// Marks the subtitle cue under the play position in the transcript editor and copies the
// corrections typed inside the mark into that cue.
import { ElMessage } from 'element-plus';
import { buildTextMapping, correctionStats, findCueAt, generateCorrectedSRT, parseSRT, sortCues } from './cues.js';

export const HIGHLIGHT_FORMAT = 'current_highlight';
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
      this.clearHighlight();
      if (cue) this.highlightSegment(cue);
      this.currentHighlight = cue;
    }
    return this.currentHighlight;
  }

  makeSpan(doc, text) {
    const span = doc.createElement('span');
    span.setAttribute('style', `background-color: ${HIGHLIGHT_COLOR};`);
    span.setAttribute('data-highlight', 'true');
    span.textContent = text;
    return span;
  }

  // Splits the text node holding the cue's mapped start into before / mark / after, when the text
  // there still begins with the cue's current text; returns the mark or null.
  highlightExact(cue) {
    const entry = this.textMapping.find((e) => e.start === cue.start && e.end === cue.end);
    if (!entry || !cue.text) return null;
    let offset = 0;
    for (const node of textNodes(this.body())) {
      const len = node.data.length;
      if (entry.startIndex < offset + len) {
        const at = entry.startIndex - offset;
        if (!node.data.startsWith(cue.text, at)) return null;
        const doc = node.ownerDocument;
        const span = this.makeSpan(doc, cue.text);
        const parent = node.parentNode;
        const before = node.data.slice(0, at);
        const after = node.data.slice(at + cue.text.length);
        if (before) parent.insertBefore(doc.createTextNode(before), node);
        parent.insertBefore(span, node);
        if (after) parent.insertBefore(doc.createTextNode(after), node);
        parent.removeChild(node);
        return span;
      }
      offset += len;
    }
    return null;
  }

  // Wraps every occurrence of the text inside one text node; returns the first mark or null.
  highlightEverywhere(text) {
    if (!text) return null;
    let first = null;
    for (const node of textNodes(this.body())) {
      let rest = node;
      let at = rest.data.indexOf(text);
      while (at >= 0) {
        const match = rest.splitText(at);
        rest = match.splitText(text.length);
        const span = this.makeSpan(node.ownerDocument, text);
        match.parentNode.replaceChild(span, match);
        first = first || span;
        at = rest.data.indexOf(text);
      }
    }
    return first;
  }

  highlightSegment(cue) {
    const selection = this.editor.selection;
    let bookmark = null;
    try {
      bookmark = selection?.getBookmark?.(2, true) ?? null;
      const exact = this.highlightExact(cue);
      const span = exact || this.highlightEverywhere(cue.text);
      if (span) this.watch(span, cue);
      if (bookmark) selection.moveToBookmark(bookmark);
      if (exact) setTimeout(() => exact.isConnected && exact.scrollIntoView?.({ behavior: 'smooth', block: 'center', inline: 'nearest' }), 50);
    } catch (e) {
      console.error('[TextHighlighter] 高亮失败:', e);
      try {
        if (bookmark) selection.moveToBookmark(bookmark);
      } catch (_) {
        // the caret stays where the editor left it
      }
    }
  }

  // Copies what is typed inside the mark into the cue.
  watch(span, cue) {
    const win = span.ownerDocument.defaultView;
    const Observer = win?.MutationObserver ?? globalThis.MutationObserver;
    const observer = new Observer(() => this.updateCurrentHighlightText(span, cue));
    observer.observe(span, { characterData: true, childList: true, subtree: true });
    this.observers.set(span, observer);
  }

  updateCurrentHighlightText(span, cue) {
    const text = span.textContent;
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
    try {
      for (const el of this.body().querySelectorAll('[data-highlight="true"]')) {
        this.observers.get(el)?.disconnect();
        this.observers.delete(el);
        el.replaceWith(el.ownerDocument.createTextNode(el.textContent));
      }
      this.body().normalize?.();
      this.editor.formatter?.remove?.(HIGHLIGHT_FORMAT);
    } catch (e) {
      console.warn('[TextHighlighter] 清除高亮时出错:', e);
    }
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

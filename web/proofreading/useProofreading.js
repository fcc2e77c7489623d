// The editor's proofreading side: the cue highlighter and the facade's methods. The editor
// component calls these by name; `emit(name, payload)` sends its `msg_tinymce` events.
import { markRaw } from 'vue';
import { HIGHLIGHT_FORMAT, TextHighlighter, highlightFormat } from './highlighter.js';
import { parseSRT } from './cues.js';
import { escapeHtml } from '../shared/html.js';

const NOT_READY = '高亮器未初始化';

export function useProofreading({ state, emit, retryDelay = 100 }) {
  const send = (name, payload) => emit('msg_tinymce', name, payload);
  const highlighter = () => state.textHighlighter;

  function initHighlighter(editor) {
    if (!editor?.formatter || !editor.getBody?.()) {
      console.warn('[TinymceEditor] 编辑器未完全初始化，延迟高亮器初始化');
      setTimeout(() => {
        if (!state.textHighlighter) state.textHighlighter = initHighlighter(editor);
      }, retryDelay);
      return null;
    }
    if (!editor.formatter.get?.(HIGHLIGHT_FORMAT)) editor.formatter.register(HIGHLIGHT_FORMAT, highlightFormat);
    // The highlight shows the play position; it is no part of a document: the content a save
    // (or any other reader of the editor's HTML) gets carries the cue's text without the mark.
    editor.serializer?.addAttributeFilter?.('data-highlight', (nodes) => nodes.forEach((node) => node.unwrap()));
    // Held in the component's reactive state, but never made reactive itself: it holds the
    // editor's DOM and the caller's own record objects.
    return markRaw(new TextHighlighter(editor, { emit: (name, payload) => send(name, payload) }));
  }

  function firstSentence(cues) {
    return cues.length ? cues[0].text : '';
  }

  function setTaskSubtitles(srt, task) {
    try {
      const cues = highlighter().setTaskSubtitles(srt, task);
      state.currentTaskInfo = { fileName: task.fileName, duration: task.duration, totalSegments: cues.length };
      send('zimu-loaded', { firstSentence: firstSentence(cues), totalCount: cues.length, taskInfo: task });
    } catch (e) {
      console.error('[TinymceEditor] 设置任务字幕失败:', e);
      send('task-load-error', e?.message ?? String(e));
    }
  }

  function setTaskToEditor(task) {
    if (!task) {
      console.warn('[TinymceEditor] 任务对象为空');
      return;
    }
    try {
      const editor = highlighter()?.editor ?? globalThis.tinymce?.activeEditor;
      editor?.setContent('');
      // Text goes into the editor as text: stored records never become markup.
      if (task.results_text) editor?.setContent(escapeHtml(task.results_text));
      const h = highlighter();
      if (task.srt && h) setTaskSubtitles(task.srt, task);
      else endProofreading();
      send('task-loaded', { fileName: task.fileName, duration: task.duration, totalSegments: h?.sortedSegments?.length ?? 0 });
    } catch (e) {
      console.error('[TinymceEditor] 加载任务失败:', e);
      send('task-load-error', e?.message ?? String(e));
    }
  }

  // The editor's content is no longer the record's (a document opened, a run typing, another
  // record without subtitles): the record under proofreading, if any, is let go, so that no
  // later save writes this content into it; the root view hears of it with "jiaodui-ended".
  function endProofreading() {
    const h = highlighter();
    const loaded = Boolean(h && (h.currentTask || h.sortedSegments)) || state.currentTaskInfo !== null;
    if (!loaded) return;
    h?.endTask();
    state.currentTaskInfo = null;
    send('jiaodui-ended', null);
  }

  function setSubtitles(srt) {
    const h = highlighter();
    if (!h) return console.warn(`[TinymceEditor] ${NOT_READY}`);
    try {
      const cues = h.loadCues(srt);
      send('zimu-loaded', { firstSentence: firstSentence(cues), totalCount: cues.length });
    } catch (e) {
      console.error('[TinymceEditor] 设置字幕失败:', e);
    }
  }

  function updateHighlight(seconds) {
    const h = highlighter();
    if (!h) {
      console.warn(`[TinymceEditor] ${NOT_READY}`);
      return null;
    }
    return h.updateHighlight(seconds);
  }

  function clearHighlight() {
    const h = highlighter();
    if (!h) return console.warn(`[TinymceEditor] ${NOT_READY}`);
    h.clearHighlight();
  }

  async function saveCorrection() {
    const h = highlighter();
    if (!h) return false;
    const saved = h.saveCorrectionToTask();
    if (saved) send('jiaodui-saved', h.currentTask);
    return saved;
  }

  return {
    initHighlighter,
    updateHighlight,
    clearHighlight,
    setSubtitles,
    setTaskToEditor,
    endProofreading,
    getCurrentTask: () => highlighter()?.currentTask ?? null,
    saveCorrection,
    getCorrectionStats: () => highlighter()?.stats() ?? null,
  };
}

export { parseSRT };

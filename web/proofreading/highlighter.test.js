import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { TextHighlighter, editorText } from './highlighter.js';
import { useProofreading } from './useProofreading.js';

const srt = '1\n00:00:01,000 --> 00:00:02,000\n今天天气\n\n2\n00:00:02,000 --> 00:00:03,000\n很好\n\n3\n00:00:04,000 --> 00:00:05,000\n我们出去\n';

// An editor with the members the highlighter uses, over a real DOM body.
function fakeEditor() {
  const body = document.createElement('div');
  document.body.appendChild(body);
  const formats = {};
  return {
    body,
    getBody: () => body,
    setContent: (html) => (body.innerHTML = html ? `<p>${html}</p>` : ''),
    getContent: () => body.textContent,
    selection: { getBookmark: () => ({}), moveToBookmark: () => {} },
    formatter: { get: (n) => formats[n], register: (n, f) => (formats[n] = f), remove: vi.fn() },
  };
}

function setup() {
  const editor = fakeEditor();
  const events = [];
  const state = reactive({ textHighlighter: null, currentTaskInfo: null });
  const p = useProofreading({ state, emit: (_, name, payload) => events.push([name, payload]) });
  state.textHighlighter = p.initHighlighter(editor);
  let clock = 1000;
  state.textHighlighter.now = () => (clock += 250);
  state.textHighlighter.toast = vi.fn();
  return { editor, events, state, p, at: (ms) => (clock = ms) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('cue highlighter', () => {
  it('loads a record as text, never markup, and announces its cues', () => {
    const { editor, events, state, p } = setup();
    const task = { id: 7, fileName: 'a.mp3', duration: 5, results_text: '<img src=x onerror=alert(1)>今天天气很好我们出去', srt };
    p.setTaskToEditor(task);
    expect(editor.body.querySelector('img')).toBeNull();
    expect(editorText(editor.body)).toBe('<img src=x onerror=alert(1)>今天天气很好我们出去');
    expect(state.currentTaskInfo).toEqual({ fileName: 'a.mp3', duration: 5, totalSegments: 3 });
    expect(events.map((e) => e[0])).toEqual(['zimu-loaded', 'task-loaded']);
    expect(events[0][1]).toMatchObject({ firstSentence: '今天天气', totalCount: 3, taskInfo: task });
    expect(p.getCurrentTask()).toBe(task);
  });

  it('marks the cue under the position, moves the mark, and clears it leaving the text', () => {
    const { editor, p } = setup();
    p.setTaskToEditor({ id: 1, results_text: '今天天气很好我们出去', srt });
    expect(p.updateHighlight(1.5).text).toBe('今天天气');
    const mark = () => [...editor.body.querySelectorAll('[data-highlight="true"]')].map((s) => s.textContent);
    expect(mark()).toEqual(['今天天气']);
    expect(p.updateHighlight(2.5).text).toBe('很好');
    expect(mark()).toEqual(['很好']);
    // A gap removes the mark and marks nothing.
    expect(p.updateHighlight(3.5)).toBeNull();
    expect(mark()).toEqual([]);
    expect(editorText(editor.body)).toBe('今天天气很好我们出去');
  });

  it('leaves the caret where it was in the text, inside the marked cue too', () => {
    const { editor, p } = setup();
    p.setTaskToEditor({ id: 1, results_text: '今天天气很好我们出去', srt });
    const selection = document.getSelection();
    // The caret's place as an offset of the editor text.
    const caret = () => {
      const r = selection.getRangeAt(0);
      const walker = document.createTreeWalker(editor.body, 4);
      let at = 0;
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n === r.startContainer) return at + r.startOffset;
        at += n.data.length;
      }
      return null;
    };
    const put = (offset) => {
      const node = editor.body.querySelector('p').firstChild;
      selection.setBaseAndExtent(node, offset, node, offset);
    };
    for (const [offset, moves] of [
      [8, [1.5, 2.5, 4.5, 3.5]],
      [5, [2.5, 4.5]],
      [1, [1.5, 2.5]],
    ]) {
      p.clearHighlight();
      put(offset);
      for (const t of moves) {
        p.updateHighlight(t);
        expect(caret(), `caret at ${offset} after the position ${t}`).toBe(offset);
      }
    }
    expect(editorText(editor.body)).toBe('今天天气很好我们出去');
  });

  it('drops an update that comes within 200 ms of the last one', () => {
    const { p, state, at } = setup();
    p.setTaskToEditor({ id: 1, results_text: '今天天气很好我们出去', srt });
    const h = state.textHighlighter;
    at(10000);
    h.now = () => 10000;
    expect(h.updateHighlight(1.5).text).toBe('今天天气');
    h.now = () => 10150;
    expect(h.updateHighlight(4.5).text).toBe('今天天气');
    h.now = () => 10400;
    expect(h.updateHighlight(4.5).text).toBe('我们出去');
  });

  it('copies typing inside the mark into its cue only, and saves renumbered SRT with the text', async () => {
    const { editor, p, events, state } = setup();
    const task = { id: 3, results_text: '今天天气很好我们出去', srt };
    p.setTaskToEditor(task);
    p.updateHighlight(2.5);
    const span = editor.body.querySelector('[data-highlight="true"]');
    span.firstChild.data = '非常好';
    await flush();
    expect(state.textHighlighter.sortedSegments[1].text).toBe('非常好');
    expect(state.textHighlighter.toast).toHaveBeenCalledWith(expect.objectContaining({ message: '字幕已同步修改', type: 'success' }));
    expect(events.at(-1)).toEqual(['subtitle-changed', { index: 1, oldText: '很好', newText: '非常好', taskId: 3 }]);
    // Typing beside the mark changes no cue.
    editor.body.querySelector('p').appendChild(document.createTextNode('！'));
    await flush();
    expect(p.getCorrectionStats()).toMatchObject({ changedSegments: 1, currentSegmentIndex: 2 });
    expect(await p.saveCorrection()).toBe(true);
    expect(task.srt).toBe(srt.replace('很好', '非常好'));
    expect(task.results_text).toBe('今天天气非常好我们出去！');
    expect(events.at(-1)).toEqual(['jiaodui-saved', task]);
  });

  it('falls back to every literal occurrence when the mapped text has changed', () => {
    const { editor, p } = setup();
    p.setTaskToEditor({ id: 1, results_text: '今天天气很好我们出去', srt });
    editor.body.querySelector('p').textContent = 'X很好Y<b>很</b>好很好';
    editor.body.querySelector('p').innerHTML = 'X很好Y<b>很</b>好很好';
    p.updateHighlight(2.5);
    expect([...editor.body.querySelectorAll('[data-highlight="true"]')].length).toBe(2);
    expect(editor.body.textContent).toBe('X很好Y很好很好');
  });

  it("marks cues whose marks and blanks were stripped, over the text's own characters", async () => {
    const { editor, p, state } = setup();
    const stripped = '1\n00:00:01,000 --> 00:00:02,000\n今天天气很好\n\n2\n00:00:02,000 --> 00:00:03,000\nthecitywasfounded\n';
    const text = '今天天气，很好。the city was founded.';
    const task = { id: 4, results_text: text, srt: stripped };
    p.setTaskToEditor(task);
    const mark = () => [...editor.body.querySelectorAll('[data-highlight="true"]')].map((s) => s.textContent);
    p.updateHighlight(1.5);
    expect(mark()).toEqual(['今天天气，很好']);
    p.updateHighlight(2.5);
    expect(mark()).toEqual(['the city was founded']);
    expect(editorText(editor.body)).toBe(text);
    await flush();
    // Marking alone changes no cue.
    expect(p.getCorrectionStats().changedSegments).toBe(0);
    // A correction typed inside reaches the cue without the blanks its builder had stripped.
    editor.body.querySelector('[data-highlight="true"]').firstChild.data = 'the town was founded';
    await flush();
    expect(state.textHighlighter.sortedSegments[1].text).toBe('thetownwasfounded');
    expect(await p.saveCorrection()).toBe(true);
    expect(task.srt).toBe(stripped.replace('thecitywasfounded', 'thetownwasfounded').replace(/\n$/, '') + '\n');
    // Where the mapped place no longer reads as the cue, the fallback looks for it the same way.
    p.clearHighlight();
    editor.body.querySelector('p').innerHTML = '前言。今天，天气很好！<b>今天天气</b>很好';
    p.updateHighlight(1.5);
    expect(mark()).toEqual(['今天，天气很好']);
  });

  it('answers safely before the highlighter exists or without a record', async () => {
    const state = reactive({ textHighlighter: null, currentTaskInfo: null });
    const p = useProofreading({ state, emit: () => {} });
    expect(p.updateHighlight(1)).toBeNull();
    expect(await p.saveCorrection()).toBe(false);
    expect(p.getCurrentTask()).toBeNull();
    expect(p.getCorrectionStats()).toBeNull();
    const h = new TextHighlighter(fakeEditor());
    expect(h.saveCorrectionToTask()).toBe(false);
    expect(h.updateHighlight(1)).toBeNull();
  });

  it('a record without subtitles ends the proofreading of the earlier one, and says so', () => {
    const { p, state, events } = setup();
    p.setTaskToEditor({ id: 1, fileName: 'a', results_text: '今天天气很好我们出去', srt });
    p.setTaskToEditor({ id: 2, fileName: 'b', results_text: '别的' });
    expect(state.currentTaskInfo).toBeNull();
    expect(p.getCurrentTask()).toBeNull();
    expect(p.updateHighlight(1.5)).toBeNull();
    expect(events.map((e) => e[0])).toEqual(['zimu-loaded', 'task-loaded', 'jiaodui-ended', 'task-loaded']);
  });

  it("content that is not the record's ends its proofreading: nothing is saved into the record", async () => {
    const { p, state, events, editor } = setup();
    const task = { id: 1, fileName: 'a', results_text: '今天天气很好我们出去', srt };
    p.setTaskToEditor(task);
    p.updateHighlight(1.5);
    editor.setContent('一份打开的文档');
    p.endProofreading();
    expect(events.at(-1)).toEqual(['jiaodui-ended', null]);
    expect(state.currentTaskInfo).toBeNull();
    expect(await p.saveCorrection()).toBe(false);
    expect(task).toMatchObject({ results_text: '今天天气很好我们出去', srt });
    // Nothing loaded: nothing to end, nothing announced.
    const before = events.length;
    p.endProofreading();
    expect(events).toHaveLength(before);
  });
});

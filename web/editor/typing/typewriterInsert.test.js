import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createTypewriter, insertAtEnd, textTypedIn } from './typewriterInsert.js';

describe('typing feed', () => {
  let typed;
  let type;
  beforeEach(() => {
    vi.useFakeTimers();
    typed = '';
    type = createTypewriter({ insertUnit: (u) => (typed += u) });
  });
  afterEach(() => vi.useRealTimers());

  it('shows the first character at once and one more every 50 ms', () => {
    type('abc');
    expect(typed).toBe('a');
    vi.advanceTimersByTime(49);
    expect(typed).toBe('a');
    vi.advanceTimersByTime(1);
    expect(typed).toBe('ab');
    vi.advanceTimersByTime(50);
    expect(typed).toBe('abc');
  });

  it('types queued texts whole and in order, 50 ms after the last character of the one before', () => {
    type('ab');
    type('');
    type('xy');
    type('z');
    expect(typed).toBe('a');
    vi.advanceTimersByTime(50);
    expect(typed).toBe('ab');
    vi.advanceTimersByTime(50); // "ab" ends, the empty text takes no time, "x" follows
    expect(typed).toBe('abx');
    vi.advanceTimersByTime(100);
    expect(typed).toBe('abxyz');
    vi.advanceTimersByTime(1000);
    expect(typed).toBe('abxyz');
  });

  it('says when each text is in, also in a backlog typed without a pause', () => {
    const done = [];
    type = createTypewriter({ insertUnit: (u) => (typed += u), typed: () => done.push(typed) });
    type('ab');
    type('cd');
    vi.advanceTimersByTime(50);
    expect(done).toEqual([]);
    vi.advanceTimersByTime(50);
    expect(done).toEqual(['ab']);
    vi.advanceTimersByTime(100);
    expect(done).toEqual(['ab', 'abcd']);
  });

  it('counts UTF-16 units: a character beyond the BMP takes two steps', () => {
    const units = [];
    type = createTypewriter({ insertUnit: (u) => units.push(u) });
    type('😀字');
    vi.advanceTimersByTime(100);
    expect(units).toEqual(['\ud83d', '\ude00', '字']);
  });

  it('a failing insert drops its character and the feed carries on', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let first = true;
    type = createTypewriter({
      insertUnit: (u) => {
        if (first) {
          first = false;
          throw new Error('no editor');
        }
        typed += u;
      },
    });
    type('ab');
    type('c');
    vi.advanceTimersByTime(200);
    expect(typed).toBe('bc');
  });
});

describe('insertion at the end of the text', () => {
  function fakeEditor(html) {
    const calls = [];
    const body = document.createElement('div');
    body.innerHTML = html;
    const editor = {
      getBody: () => body,
      selection: {
        setCursorLocation: (node, offset) => calls.push(['caret', node.data, offset]),
        select: (node, content) => calls.push(['select', node === body, content]),
        collapse: (toStart) => calls.push(['collapse', toStart]),
        scrollIntoView: () => calls.push(['scroll']),
      },
      insertContent: (h) => calls.push(['insert', h]),
    };
    return { editor, calls };
  }

  it('puts the caret after the last text, inserts the unit as text and keeps it in view', () => {
    const { editor, calls } = fakeEditor('<p>一</p><p>二<span style="color: #3598db;">【00:00:01】</span>说</p>');
    insertAtEnd(editor, '<');
    expect(calls).toEqual([['caret', '说', 1], ['insert', '&lt;'], ['scroll']]);
  });

  it('selects to the end of a body that does not end in text', () => {
    const { editor, calls } = fakeEditor('<p><br></p>');
    insertAtEnd(editor, '&');
    expect(calls).toEqual([['select', true, true], ['collapse', false], ['insert', '&amp;'], ['scroll']]);
  });

  it('a text typed is one undo step, added once its last unit is in, not one a unit', () => {
    vi.useFakeTimers();
    const { editor, calls } = fakeEditor('<p>a</p>');
    let ignoring = false;
    editor.insertContent = (h) => calls.push(['insert', h, ignoring ? 'no step' : 'a step']);
    editor.undoManager = {
      ignore: (fn) => {
        ignoring = true;
        fn();
        ignoring = false;
      },
      add: () => calls.push(['undo step']),
    };
    const feed = createTypewriter({ insertUnit: (u) => insertAtEnd(editor, u), textTyped: () => textTypedIn(editor) });
    feed('好的');
    feed('');
    vi.advanceTimersByTime(200);
    vi.useRealTimers();
    expect(calls.filter((c) => c[0] !== 'caret' && c[0] !== 'scroll')).toEqual([['insert', '好', 'no step'], ['insert', '的', 'no step'], ['undo step']]);
  });

  it('drops the units handed over before the editor exists, and types later texts into it', () => {
    vi.useFakeTimers();
    let editor = null;
    const later = fakeEditor('<p>a</p>');
    const feed = createTypewriter({ insertUnit: (u) => insertAtEnd(editor, u) });
    feed('xy');
    vi.advanceTimersByTime(100);
    editor = later.editor;
    feed('z');
    vi.advanceTimersByTime(100);
    vi.useRealTimers();
    expect(later.calls.filter((c) => c[0] === 'insert')).toEqual([['insert', 'z']]);
  });
});

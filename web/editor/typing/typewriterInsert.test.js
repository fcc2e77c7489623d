import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { createEditorWriter, createTypewriter, lastUnitOf } from './typewriterInsert.js';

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

describe('texts for a document', () => {
  afterEach(() => vi.useRealTimers());

  it('types a text only while its document is shown: the rest of it, and what is queued for it, go nowhere', () => {
    vi.useFakeTimers();
    let shown = 1;
    let typed = '';
    const done = [];
    const type = createTypewriter({ insertUnit: (u) => (typed += u), textTyped: () => done.push(typed), currentDocument: () => shown });
    type('abc', 1);
    type('de', 1);
    type('xy');
    vi.advanceTimersByTime(50);
    expect(typed).toBe('ab');
    shown = 2;
    vi.advanceTimersByTime(50);
    // "c" and "de" were for the first document; "xy" for whichever is shown.
    expect(typed).toBe('abx');
    type('z', 2);
    vi.advanceTimersByTime(500);
    expect(typed).toBe('abxyz');
    expect(done).toEqual(['abxy', 'abxyz']);
  });
});

describe('the writer into the editor', () => {
  // An editor over a real DOM body; the caret is the user's, moved only by setCursorLocation
  // (as the engine keeps a caret before text appended behind it).
  function fakeEditor(html, { focused = true } = {}) {
    const body = document.createElement('div');
    body.innerHTML = html;
    document.body.replaceChildren(body);
    const calls = [];
    const editor = {
      caret: null,
      focused,
      getBody: () => body,
      // A view that always lies above the end: bringing the end into view scrolls.
      getWin: () => ({ innerHeight: -1, scrollBy: () => calls.push('scroll') }),
      hasFocus: () => editor.focused,
      selection: {
        getRng: () => {
          const r = document.createRange();
          const { node, offset } = editor.caret ?? { node: body, offset: 0 };
          r.setStart(node, offset);
          r.collapse(true);
          return r;
        },
        setCursorLocation: (node, offset) => (editor.caret = { node, offset }),
      },
      undoManager: { add: () => calls.push('undo step') },
      fire: () => {},
    };
    return { editor, body, calls };
  }

  const typeText = (writer, text) => {
    writer.beginText();
    for (const u of text) writer.insertUnit(u);
    writer.textTyped();
  };

  it.each([
    ['a paragraph', '<p>一</p>', '<p>一好的</p>'],
    ['an empty editor', '<p><br data-mce-bogus="1"></p>', '<p>好的<br data-mce-bogus="1"></p>'],
    ['an empty last paragraph', '<p>一</p><p><br></p>', '<p>一</p><p>好的<br></p>'],
    ['a line break', '<p>一<br>二<br><br></p>', '<p>一<br>二<br>好的<br></p>'],
    ['a time mark', '<p>一<span style="color: #3598db;">【00:00:01】</span></p>', '<p>一<span style="color: #3598db;">【00:00:01】</span>好的</p>'],
    ['nothing at all', '', '<p>好的</p>'],
  ])('types after %s as text, one undo step for the whole text', (_, html, after) => {
    const { editor, body, calls } = fakeEditor(html);
    typeText(
      createEditorWriter(() => editor),
      '好的',
    );
    expect(body.innerHTML).toBe(after);
    expect(calls.filter((c) => c === 'undo step')).toHaveLength(1);
  });

  it("leaves the user's caret in an earlier line where it is, and keeps the user's view", () => {
    const { editor, body, calls } = fakeEditor('<p>第一行</p><p>第二行</p>');
    const first = body.firstChild.firstChild;
    editor.caret = { node: first, offset: 2 };
    typeText(
      createEditorWriter(() => editor),
      '<b>',
    );
    expect(body.innerHTML).toBe('<p>第一行</p><p>第二行&lt;b&gt;</p>');
    expect(editor.caret).toEqual({ node: first, offset: 2 });
    expect(calls).not.toContain('scroll');
  });

  it('a caret at the end stays before the text being typed, and moves to the new end once it is in', () => {
    const { editor, body, calls } = fakeEditor('<p>开始</p>');
    const text = body.firstChild.firstChild;
    editor.caret = { node: body.firstChild, offset: 1 };
    const writer = createEditorWriter(() => editor);
    writer.beginText();
    writer.insertUnit('好');
    expect(editor.caret).toEqual({ node: text, offset: 2 });
    writer.insertUnit('的');
    writer.textTyped();
    expect(editor.caret).toEqual({ node: text, offset: 4 });
    expect(calls).toContain('scroll');
  });

  it('a caret the user moved while the text was typed stays where the user put it', () => {
    const { editor, body } = fakeEditor('<p>开始</p>');
    const text = body.firstChild.firstChild;
    editor.caret = { node: text, offset: 2 };
    const writer = createEditorWriter(() => editor);
    writer.beginText();
    writer.insertUnit('好');
    // The user types "我" at the caret: before the text being typed.
    text.insertData(2, '我');
    editor.caret = { node: text, offset: 3 };
    writer.insertUnit('的');
    writer.textTyped();
    expect(body.innerHTML).toBe('<p>开始我好的</p>');
    expect(editor.caret).toEqual({ node: text, offset: 3 });
  });

  it('keeps the end in view while the editor has no focus, wherever its caret is', () => {
    const { editor, body, calls } = fakeEditor('<p>一</p><p>二</p>', { focused: false });
    editor.caret = { node: body.firstChild.firstChild, offset: 0 };
    typeText(
      createEditorWriter(() => editor),
      '三',
    );
    expect(calls).toContain('scroll');
  });

  it('reads the last unit past a closing line break and invisible characters', () => {
    expect(lastUnitOf(fakeEditor('<p>ab<br></p>').editor)).toBe('b');
    expect(lastUnitOf(fakeEditor('<p>ab\uFEFF</p>').editor)).toBe('b');
    expect(lastUnitOf(fakeEditor('<p><img></p>').editor)).toBe('');
  });

  it('drops the units handed over before the editor exists, and types later texts into it', () => {
    vi.useFakeTimers();
    let editor = null;
    const later = fakeEditor('<p>a</p>');
    const feed = createTypewriter({ ...createEditorWriter(() => editor) });
    feed('xy');
    vi.advanceTimersByTime(100);
    editor = later.editor;
    feed('z');
    vi.advanceTimersByTime(100);
    vi.useRealTimers();
    expect(later.body.innerHTML).toBe('<p>az</p>');
  });
});

import { describe, it, expect, vi, beforeEach } from 'vitest';
import { enterAction, frameKeyAction } from './editorKeys.js';
import { installFrameKeys } from './frameKeys.js';
import { relay } from '../relay/relay.js';
import { adjustFontSize, installWheel, nextFontSize, resetFontSize } from './textSize.js';
import { registerSecondPlugin, timeMarkHtml } from '../tinymce/secondPlugin.js';
import { secondPluginFiles } from '../tinymce/secondPluginTree.js';
import { installFakeShell } from '../../test/fakeShell.js';

const codes = { Space: 32, Tab: 9, Enter: 13, ShiftLeft: 16, ShiftRight: 16, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40, KeyS: 83, KeyO: 79 };
const key = (code, extra = {}) => ({
  code,
  key: extra.key ?? code,
  keyCode: codes[code] ?? 0,
  location: code === 'ShiftLeft' ? 1 : code === 'ShiftRight' ? 2 : 0,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  isComposing: false,
  ...extra,
});
const settings = (over = {}) => ({ useShift: true, useSpace: false, useEnter: false, escKey: false, ...over });
const r = (msg) => ({ relay: msg });
const ctrl = { ctrlKey: true };

describe('keys in the editor frame', () => {
  it.each([
    ['Space while it plays', key('Space', { key: ' ' }), { useSpace: true }, r('PP'), true],
    ['left Shift', key('ShiftLeft'), {}, r('ShiftLeft'), false],
    ['left Shift switched off still ends the search', key('ShiftLeft'), { useShift: false }, null, false],
    ['right Shift', key('ShiftRight'), {}, r('ShiftRight'), false],
    ['Esc pauses', key('Escape'), {}, r('PP'), false],
    ['Esc seeks back when chosen', key('Escape'), { escKey: true }, r('ShiftLeft'), false],
    ['F4', key('F4'), {}, r('PP'), false],
    ['F5 never reloads', key('F5'), {}, r('ShiftLeft'), true],
    ['F6', key('F6'), {}, r('ShiftRight'), false],
    ['F10 marks the time', key('F10'), {}, { timeMark: true }, false],
    ['F11', key('F11'), {}, r('FullScreen'), false],
    ['F3', key('F3'), {}, { insert: '（）' }, true],
    ['F2', key('F2'), {}, { insert: '！' }, true],
    ['F1 makes the new line for Enter', key('F1'), { useEnter: true, useSpace: true }, { command: 'mceInsertNewLine' }, false],
    ['right Ctrl types the em space for Space', key('ControlRight', { key: 'Control', ctrlKey: true }), { useSpace: true }, { insert: '&emsp;' }, false],
    ['F1 with neither', key('F1'), {}, null, false],
    ['Ctrl+Left keeps the caret move', key('ArrowLeft', ctrl), {}, null, false],
    ['Ctrl+Up', key('ArrowUp', ctrl), {}, r('rateUp'), false],
    ['Ctrl+Down', key('ArrowDown', ctrl), {}, r('rateDown'), false],
    ['Ctrl+Shift+S', key('KeyS', { key: 'S', ctrlKey: true, shiftKey: true }), {}, r('saveAs'), false],
    ['Ctrl+S is the editor save command', key('KeyS', { key: 's', ctrlKey: true }), {}, null, false],
    ['Ctrl+O', key('KeyO', { key: 'o', ctrlKey: true }), {}, r('openDoc'), false],
    ['Tab', key('Tab'), {}, r('PP'), true],
  ])('%s', (_, event, over, action, stop) => {
    expect(frameKeyAction(event, settings(over))).toEqual({ action, prevent: stop, stop });
  });

  it.each([
    ['Ctrl+=', '=', 1],
    ['Ctrl++', '+', 1],
    ['Ctrl+-', '-', -1],
    ['Ctrl+0', '0', 0],
  ])('%s sizes the text and only prevents the default', (_, k, step) => {
    expect(frameKeyAction(key('Digit', { key: k, ctrlKey: true }), settings())).toEqual({ action: { textSize: step }, prevent: true, stop: false });
  });

  it.each([
    ['Space while it types', key('Space', { key: ' ' })],
    ['Alt+Tab', key('Tab', { altKey: true })],
    ['a Shift press with Ctrl held', key('ShiftLeft', ctrl)],
    ['Up without Ctrl', key('ArrowUp')],
    ['plain =', key('Equal', { key: '=' })],
    ['a letter', key('KeyA', { key: 'a', keyCode: 65 })],
  ])('%s is left to the editor', (_, event) => {
    expect(frameKeyAction(event, settings())).toBeNull();
  });

  it('leaves Space and Enter to a composing input method', () => {
    const s = settings({ useSpace: true, useEnter: true });
    expect(frameKeyAction(key('Space', { keyCode: 229 }), s)).toBeNull();
    expect(frameKeyAction(key('Space', { keyCode: 32, isComposing: true }), s)).toBeNull();
    expect(enterAction(key('Enter', { keyCode: 229 }), s)).toBeNull();
    expect(enterAction(key('Enter'), s)).toEqual(r('PP'));
    expect(enterAction(key('Enter'), settings())).toBeNull();
  });
});

describe('relay messages', () => {
  it('only "myAiButton" carries data', async () => {
    const shell = installFakeShell();
    relay('PP');
    relay('myAiButton', '');
    await Promise.resolve();
    expect(shell.callsOf('editor')).toEqual([{ msg: 'PP' }, { msg: 'myAiButton', data: '' }]);
  });

  it('go through the native editor command without waiting, and a failure is ignored', async () => {
    const shell = installFakeShell({
      editor: () => {
        throw 'broken';
      },
    });
    expect(relay('save')).toBeUndefined();
    relay('myAiButton', '');
    await Promise.resolve();
    expect(shell.callsOf('editor')).toEqual([{ msg: 'save' }, { msg: 'myAiButton', data: '' }]);
  });

  it('a message sent while the bridge is missing is dropped, and the next one goes once it is back', async () => {
    delete window.__SHELL_INTERNALS__;
    expect(relay('PP')).toBeUndefined();
    const shell = installFakeShell();
    relay('save');
    await Promise.resolve();
    expect(shell.callsOf('editor')).toEqual([{ msg: 'save' }]);
  });
});

function fakeEditor() {
  const body = document.createElement('div');
  const container = document.createElement('div');
  const handlers = [];
  return {
    body,
    container,
    inserted: [],
    commands: [],
    getBody: () => body,
    getContainer: () => container,
    getDoc: () => document,
    dom: { get: () => null },
    on: (name, fn) => handlers.push([name, fn]),
    insertContent(html) {
      this.inserted.push(html);
    },
    execCommand(cmd) {
      this.commands.push(cmd);
    },
    // The library hands its keydown handlers the native event.
    keydown(init) {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      for (const [name, fn] of handlers) if (name === 'keydown') fn(e);
      return e;
    },
  };
}

describe('the frame key handler on an editor', () => {
  let editor;
  let sent;
  let s;
  beforeEach(() => {
    editor = fakeEditor();
    sent = [];
    s = settings();
    installFrameKeys(editor, { settings: s, send: (m) => sent.push(m) });
    vi.spyOn(console, 'log').mockImplementation(() => {});
  });

  it('takes Enter before the editor while it plays, and follows the setting live', () => {
    const later = vi.fn();
    editor.body.addEventListener('keydown', later);
    const first = new KeyboardEvent('keydown', { keyCode: 13, key: 'Enter', bubbles: true, cancelable: true });
    editor.body.dispatchEvent(first);
    expect(first.defaultPrevented).toBe(false);
    s.useEnter = true;
    const second = new KeyboardEvent('keydown', { keyCode: 13, key: 'Enter', bubbles: true, cancelable: true });
    editor.body.dispatchEvent(second);
    expect(second.defaultPrevented).toBe(true);
    expect(sent).toEqual(['PP']);
    expect(later).toHaveBeenCalledTimes(1);
  });

  it('F10 inserts the mark from the play bar clock, and nothing without the clock', () => {
    editor.keydown({ code: 'F10' });
    expect(editor.inserted).toEqual([]);
    const clock = document.createElement('span');
    clock.id = 'NowSecond';
    clock.textContent = '00:03:25';
    document.body.appendChild(clock);
    try {
      editor.keydown({ code: 'F10' });
      expect(editor.inserted).toEqual(['<span style="color: #3598db;">【00:03:25】</span><span id="vlm-after-time-mark"></span>']);
    } finally {
      clock.remove();
    }
  });

  it('F5 is stopped, F2 inserts, Ctrl+0 resets the size, F1 makes the new line', () => {
    expect(editor.keydown({ code: 'F5' }).defaultPrevented).toBe(true);
    editor.keydown({ code: 'F2' });
    editor.body.style.fontSize = '40pt';
    expect(editor.keydown({ key: '0', ctrlKey: true }).defaultPrevented).toBe(true);
    s.useEnter = true;
    editor.keydown({ code: 'F1' });
    expect(sent).toEqual(['ShiftLeft']);
    expect(editor.inserted).toEqual(['！']);
    expect(editor.body.style.fontSize).toBe('24pt');
    expect(editor.commands).toEqual(['mceInsertNewLine']);
  });
});

describe('text size', () => {
  it.each([
    [24, 1, 26],
    [24, -1, 22],
    [13, -1, 12],
    [12, -1, 12],
    [120, 1, 120],
    [119, 1, 120],
    [NaN, 1, 26],
  ])('%s pt one step %s gives %s pt', (from, dir, to) => {
    expect(nextFontSize(from, dir)).toBe(to);
  });

  it('six steps down from a fresh body reach 12 pt and stay there', () => {
    const body = document.createElement('div');
    const editor = { getBody: () => body };
    const seen = [];
    for (let i = 0; i < 7; i++) {
      adjustFontSize(editor, -1);
      seen.push(body.style.fontSize);
    }
    expect(seen).toEqual(['22pt', '20pt', '18pt', '16pt', '14pt', '12pt', '12pt']);
    resetFontSize(editor);
    expect([body.style.fontSize, body.style.lineHeight]).toEqual(['24pt', '1.5']);
  });

  it('a failure is logged and changes nothing', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    adjustFontSize({ getBody: () => null }, 1);
    expect(error).toHaveBeenCalledWith('调整字体大小失败:', expect.any(TypeError));
  });

  it('Ctrl+wheel steps the size (a delta of 0 grows) and keeps the page from zooming', () => {
    const page = document.createElement('div');
    const body = page.appendChild(document.createElement('div'));
    body.style.fontSize = '24pt';
    let reachedPage = 0;
    page.addEventListener('wheel', () => (reachedPage += 1));
    const uninstall = installWheel({ getContainer: () => null, getBody: () => body });
    // true when the wheel was kept from the page: its default prevented and gone no further.
    const wheel = (deltaY, ctrlKey = true) => {
      const before = reachedPage;
      const e = new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true });
      // The test DOM's wheel event leaves out the modifier keys it is given.
      Object.defineProperty(e, 'ctrlKey', { value: ctrlKey });
      body.dispatchEvent(e);
      return e.defaultPrevented && reachedPage === before;
    };
    expect(wheel(100)).toBe(true);
    expect(body.style.fontSize).toBe('22pt');
    wheel(0);
    wheel(-100);
    expect(body.style.fontSize).toBe('26pt');
    expect(wheel(100, false)).toBe(false);
    expect(body.style.fontSize).toBe('26pt');
    uninstall();
    expect(wheel(100)).toBe(false);
    expect(body.style.fontSize).toBe('26pt');
  });
});

describe('the time-mark plugin', () => {
  // The editor's tree delivers it as plain scripts for the library's own loader.
  const tree = (name) => secondPluginFiles()[name];

  function registered(register) {
    const plugins = {};
    const fakeTinymce = { PluginManager: { add: (name, fn) => (plugins[name] = fn) } };
    register(fakeTinymce);
    const body = document.createElement('p');
    const editor = { commands: {}, buttons: {}, inserted: [], body, carets: [], handlers: {} };
    editor.on = (names, fn) => names.split(' ').forEach((n) => (editor.handlers[n] = fn));
    editor.addCommand = (name, fn) => (editor.commands[name] = fn);
    editor.ui = { registry: { addButton: (name, spec) => (editor.buttons[name] = spec) } };
    editor.insertContent = (html) => {
      editor.inserted.push(html);
      body.insertAdjacentHTML('beforeend', html);
    };
    editor.dom = { get: (id) => body.querySelector(`#${id}`) };
    editor.getDoc = () => document;
    editor.selection = {
      setCursorLocation: (node, offset) => editor.carets.push([node, offset]),
      // The caret where it was last put.
      getRng: () => {
        const [node, offset] = editor.carets.at(-1);
        return { collapsed: true, startContainer: node, startOffset: offset };
      },
    };
    editor.execCommand = (name) => editor.commands[name]();
    new plugins.second(editor); // as the library does
    return editor;
  }

  it.each([
    ['the page module', (t) => registerSecondPlugin(t)],
    ['plugin.js', (t) => new Function('tinymce', tree('plugin.js'))(t)],
    ['plugin.min.js', (t) => new Function('tinymce', tree('plugin.min.js'))(t)],
  ])('%s registers the command and the clock button', (_, register) => {
    const editor = registered(register);
    expect(editor.buttons.second).toMatchObject({ icon: 'insert-time', tooltip: 'second' });
    editor.buttons.second.onAction();
    expect(editor.inserted).toEqual([]);
    const clock = document.createElement('span');
    clock.id = 'NowSecond';
    clock.textContent = '00:00:00';
    document.body.appendChild(clock);
    try {
      editor.buttons.second.onAction();
      editor.commands.second();
    } finally {
      clock.remove();
    }
    expect(editor.inserted).toHaveLength(2);
    expect(timeMarkHtml('00:00:00')).toBe('<span style="color: #3598db;">【00:00:00】</span>');
    // Each mark is followed by the caret's own text node, outside the blue span.
    const mark = timeMarkHtml('00:00:00');
    expect(editor.body.innerHTML).toBe(`${mark}\uFEFF${mark}\uFEFF`);
    const texts = [...editor.body.childNodes].filter((n) => n.nodeType === 3);
    expect(editor.carets).toEqual([
      [texts[0], 1],
      [texts[1], 1],
    ]);
  });

  it.each([
    ['the page module', (t) => registerSecondPlugin(t)],
    ['plugin.js', (t) => new Function('tinymce', tree('plugin.js'))(t)],
  ])('%s: Backspace after a mark reaches the mark, and typed text leaves no zero-width character', (_, register) => {
    const editor = registered(register);
    const clock = document.createElement('span');
    clock.id = 'NowSecond';
    clock.textContent = '00:00:07';
    document.body.appendChild(clock);
    try {
      editor.commands.second();
      editor.commands.second();
    } finally {
      clock.remove();
    }
    const [firstMark, secondMark] = editor.body.querySelectorAll('span');
    editor.getBody = () => editor.body;
    editor.handlers.init();
    const backspace = () => editor.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }));
    // Right after the second mark: the caret goes to the end of the mark's text.
    backspace();
    expect(editor.carets.at(-1)).toEqual([secondMark.firstChild, '【00:00:07】'.length]);
    expect(editor.body.textContent).toBe('【00:00:07】\uFEFF【00:00:07】');

    // Typed after the first mark: the character goes, the caret stays after the typed text.
    const after = firstMark.nextSibling;
    after.data = '\uFEFF说';
    editor.selection.setCursorLocation(after, 2);
    editor.handlers.input({ isComposing: true });
    expect(after.data).toBe('\uFEFF说');
    editor.handlers.input({ isComposing: false });
    expect(after.data).toBe('说');
    expect(editor.carets.at(-1)).toEqual([after, 1]);
    expect(editor.body.textContent).not.toContain('\uFEFF');
    // An ordinary Backspace is left to the editor.
    backspace();
    expect(editor.carets.at(-1)).toEqual([after, 1]);
  });

  it("the tree's index.js only loads plugin.js", () => {
    const required = [];
    new Function('require', tree('index.js'))((name) => required.push(name));
    expect(required).toEqual(['./plugin.js']);
  });
});

import { describe, it, expect, vi, beforeEach } from 'vitest';
import { documentKeyCommand, layerOpen } from './documentKeys.js';
import { createDropHandler, extensionOf, fileNameOf } from './dragDrop.js';
import { createEditorSkin } from './editorSkin.js';
import { insertStatusStripHost } from './statusStripHost.js';

const key = (code, extra = {}) => ({ code, key: extra.key ?? code, location: 0, ctrlKey: false, shiftKey: false, altKey: false, ...extra });
const settings = (over = {}) => ({ useShift: true, useSpace: false, useEnter: false, escKey: false, ...over });
const bar = (method, ...args) => ({ target: 'playBar', method, args });

describe('document keys', () => {
  it.each([
    ['Ctrl+Shift+S', key('KeyS', { ctrlKey: true, shiftKey: true }), {}, bar('f_saveAsDoc'), false],
    ['Ctrl+S', key('KeyS', { ctrlKey: true }), {}, { target: 'root', method: 'saveFile', args: [] }, false],
    ['Ctrl+O', key('KeyO', { ctrlKey: true }), {}, bar('f_openDoc'), false],
    ['left Shift', key('ShiftLeft', { key: 'Shift', location: 1 }), {}, bar('f_toSeekLeft'), false],
    ['right Shift', key('ShiftRight', { key: 'Shift', location: 2 }), {}, bar('f_toSeekRight'), false],
    ['left Shift switched off', key('ShiftLeft', { key: 'Shift', location: 1 }), { useShift: false }, null, false],
    ['Escape pauses by default', key('Escape'), {}, bar('pp'), false],
    ['Escape seeks back when chosen', key('Escape'), { escKey: true }, bar('f_toSeekLeft'), false],
    ['F4', key('F4'), {}, bar('pp'), false],
    ['F5 seeks and never reloads', key('F5'), {}, bar('f_toSeekLeft'), true],
    ['F6', key('F6'), {}, bar('f_toSeekRight'), false],
    ['F11', key('F11'), {}, { target: 'root', method: 'toggleFullScreen', args: [] }, false],
    ['Tab', key('Tab'), {}, bar('pp'), true],
    ['Space switched off is still stopped', key('Space', { key: ' ' }), {}, null, true],
    ['Space switched on', key('Space', { key: ' ' }), { useSpace: true }, bar('pp'), true],
    ['Enter switched off is still stopped', key('Enter'), {}, null, true],
    ['Enter switched on', key('Enter'), { useEnter: true }, bar('pp'), true],
    ['Ctrl+Up is faster', key('ArrowUp', { ctrlKey: true }), {}, bar('changeRate', false), false],
    ['Ctrl+Down is slower', key('ArrowDown', { ctrlKey: true }), {}, bar('changeRate', true), false],
  ])('%s', (_, event, over, command, prevent) => {
    expect(documentKeyCommand(event, settings(over))).toEqual({ command, prevent });
  });

  it.each([
    ['Alt+Tab is left to the system', key('Tab', { altKey: true })],
    ['Ctrl+left Shift', key('ShiftLeft', { key: 'Shift', location: 1, ctrlKey: true })],
    ['plain S', key('KeyS', { key: 's' })],
    ['Up without Ctrl', key('ArrowUp')],
    ['a letter', key('KeyA', { key: 'a' })],
  ])('%s matches nothing', (_, event) => {
    expect(documentKeyCommand(event, settings())).toBeNull();
  });

  const field = (tagName, extra = {}) => ({ tagName, type: 'text', readOnly: false, disabled: false, isContentEditable: false, ...extra });
  it.each([
    ['a text input', field('INPUT')],
    ['an input without a type', field('INPUT', { type: '' })],
    ['a textarea', field('TEXTAREA', { type: 'textarea' })],
    ['an editable element', { tagName: 'DIV', isContentEditable: true }],
  ])("Space, Enter and Escape in %s are the field's own", (_, target) => {
    const on = settings({ useSpace: true, useEnter: true });
    for (const code of ['Space', 'Enter', 'Escape']) expect(documentKeyCommand(key(code, { target }), on)).toBeNull();
    // The other shortcuts still work from a field.
    expect(documentKeyCommand(key('F4', { target }), on)).toEqual({ command: bar('pp'), prevent: false });
  });

  it.each([
    ['a button', { tagName: 'BUTTON', type: 'button' }],
    ['a check box', field('INPUT', { type: 'checkbox' })],
    ['a read-only input', field('INPUT', { readOnly: true })],
    ['a disabled input', field('INPUT', { disabled: true })],
  ])('on %s Space, Enter and Escape keep their play-bar meanings', (_, target) => {
    const on = settings({ useSpace: true, useEnter: true });
    expect(documentKeyCommand(key('Space', { key: ' ', target }), on)).toEqual({ command: bar('pp'), prevent: true });
    expect(documentKeyCommand(key('Enter', { target }), settings())).toEqual({ command: null, prevent: true });
    expect(documentKeyCommand(key('Escape', { target }), on)).toEqual({ command: bar('pp'), prevent: false });
  });

  it('leaves Escape, Tab, Enter and Space to an open dialog or list, and keeps the other keys', () => {
    const on = settings({ useSpace: true, useEnter: true });
    for (const code of ['Escape', 'Tab', 'Enter', 'Space']) expect(documentKeyCommand(key(code), on, { inLayer: true })).toBeNull();
    expect(documentKeyCommand(key('F4'), on, { inLayer: true })).toEqual({ command: bar('pp'), prevent: false });
  });

  it('finds an open dialog: a shown one, or a key coming from inside one', () => {
    document.body.innerHTML = '<div class="el-overlay" style="display: none"><button id="in">x</button></div><button id="out">y</button>';
    const hidden = document.querySelector('.el-overlay');
    hidden.getClientRects = () => [];
    expect(layerOpen(document, document.getElementById('out'))).toBe(false);
    expect(layerOpen(document, document.getElementById('in'))).toBe(true);
    hidden.getClientRects = () => [{}];
    hidden.style.display = '';
    expect(layerOpen(document, document.getElementById('out'))).toBe(true);
    document.body.innerHTML = '';
  });

  it('matches physical codes, whatever character the layout gives', () => {
    // An AZERTY "S" key still reports code KeyS; a layout mapping "o" elsewhere does not open.
    expect(documentKeyCommand(key('KeyS', { key: 'ß', ctrlKey: true }), settings()).command.method).toBe('saveFile');
    expect(documentKeyCommand(key('KeyP', { key: 'o', ctrlKey: true }), settings())).toBeNull();
  });
});

describe('dropped files', () => {
  function setup({ played = true, playBar = true } = {}) {
    const ctx = {
      opened: [],
      titles: [],
      bar: playBar ? { doPlay: vi.fn(async () => played) } : null,
    };
    const handle = createDropHandler({
      openDocument: (p) => ctx.opened.push(p),
      playBar: () => ctx.bar,
      convertFileSrc: (p) => `media:${p}`,
      setMusicTitle: (n) => ctx.titles.push(n),
    });
    ctx.drop = (paths, type = 'drop') => handle({ payload: { type, paths, position: { x: 0, y: 0 } } });
    return ctx;
  }

  it('plays a medium whose name is in capitals and sets the title in lower case', async () => {
    const ctx = setup();
    await ctx.drop(['/home/u/Music/MY SONG.MP3', '/home/u/b.txt']);
    expect(ctx.bar.doPlay).toHaveBeenCalledWith('media:/home/u/Music/MY SONG.MP3', 'mp3');
    expect(ctx.titles).toEqual(['my song.mp3']);
    expect(ctx.opened).toEqual([]);
  });

  it.each([['/home/u/NOTES.TXT'], ['/home/u/report.Doc'], ['C:\\Users\\u\\a.doc']])('opens %s as a document', async (path) => {
    const ctx = setup();
    await ctx.drop([path, '/home/u/x.mp3']);
    expect(ctx.opened).toEqual([path]);
    expect(ctx.bar.doPlay).not.toHaveBeenCalled();
  });

  it('takes the name after the last "/" or "\\"', async () => {
    expect(fileNameOf('/home/u/a.mp3')).toBe('a.mp3');
    expect(fileNameOf('C:\\Users\\u\\B.wav')).toBe('B.wav');
    expect(fileNameOf('plain.mp3')).toBe('plain.mp3');
    expect(extensionOf('/a/b.tar.GZ')).toBe('gz');
    expect(extensionOf('/a/README')).toBeNull();
  });

  it('leaves the title alone when the play bar refuses the medium', async () => {
    const ctx = setup({ played: false });
    await ctx.drop(['/home/u/clip.mkv']);
    expect(ctx.bar.doPlay).toHaveBeenCalledWith('media:/home/u/clip.mkv', 'mkv');
    expect(ctx.titles).toEqual([]);
  });

  it.each([
    ['a path without "."', [['/home/u/README']]],
    ['an empty drop', [[]]],
    ['a hover', [['/home/u/a.mp3'], 'over']],
    ['a drag that enters', [['/home/u/a.mp3'], 'enter']],
  ])('ignores %s', async (_, args) => {
    const ctx = setup();
    await ctx.drop(...args);
    expect(ctx.opened).toEqual([]);
    expect(ctx.bar.doPlay).not.toHaveBeenCalled();
  });

  it('does nothing with a medium while there is no play bar', async () => {
    const ctx = setup({ playBar: false });
    await ctx.drop(['/home/u/a.mp3']);
    expect(ctx.titles).toEqual([]);
  });
});

describe('editor skin', () => {
  let doc;
  let inner;
  beforeEach(() => {
    doc = document.implementation.createHTMLDocument('page');
    inner = document.implementation.createHTMLDocument('editor frame');
  });

  function editorFixture() {
    doc.head.innerHTML = '<link rel="stylesheet" href="/assets/index-abc.css"><link rel="stylesheet" href="/tinymce/skins/ui/oxide/skin.min.css">';
    inner.head.innerHTML =
      '<link rel="stylesheet" href="tinymce/skins/ui/oxide/content.min.css"><link rel="stylesheet" href="tinymce/skins/content/default/content.css">';
  }
  const hrefs = (d) => [...d.querySelectorAll('link')].map((l) => l.getAttribute('href'));

  it('switches the interface and content sheets to dark and back, finding the frame once', () => {
    editorFixture();
    const findFrame = vi.fn(() => inner);
    const apply = createEditorSkin(doc, findFrame);
    apply(true);
    expect(hrefs(doc.head)).toEqual(['/assets/index-abc.css', '/tinymce/skins/ui/oxide-dark/skin.min.css']);
    expect(hrefs(inner)).toEqual(['tinymce/skins/ui/oxide-dark/content.min.css', 'tinymce/skins/content/dark/content.css']);
    // The placeholder's light colour comes last, over the library's; once only, however often.
    apply(true);
    expect([...inner.head.querySelectorAll('style')].map((e) => e.textContent)).toEqual([expect.stringContaining('::before { color: rgba(255, 255, 255')]);
    expect(inner.head.lastElementChild.tagName).toBe('STYLE');
    apply(false);
    expect(inner.head.querySelectorAll('style').length).toBe(0);
    expect(hrefs(doc.head)).toEqual(['/assets/index-abc.css', '/tinymce/skins/ui/oxide/skin.min.css']);
    expect(hrefs(inner)).toEqual(['tinymce/skins/ui/oxide/content.min.css', 'tinymce/skins/content/default/content.css']);
    expect(findFrame).toHaveBeenCalledTimes(1);
  });

  it('a frame with one content sheet gets only that one changed', () => {
    editorFixture();
    inner.head.innerHTML = '<link rel="stylesheet" href="tinymce/skins/ui/oxide/content.min.css">';
    createEditorSkin(doc, () => inner)(true);
    expect(hrefs(inner)).toEqual(['tinymce/skins/ui/oxide-dark/content.min.css']);
  });

  it("leaves the page's own sheet alone when the editor's skin is not loaded", () => {
    doc.head.innerHTML = '<link rel="stylesheet" href="/assets/index-abc.css">';
    createEditorSkin(doc, () => inner)(true);
    expect(hrefs(doc.head)).toEqual(['/assets/index-abc.css']);
  });

  it('finds the skin sheet when something else was appended after it', () => {
    editorFixture();
    doc.head.appendChild(doc.createElement('style'));
    createEditorSkin(doc, () => inner)(true);
    expect(hrefs(doc.head)[1]).toBe('/tinymce/skins/ui/oxide-dark/skin.min.css');
  });
});

describe('status strip host', () => {
  it('goes first into the editor status bar', () => {
    const doc = document.implementation.createHTMLDocument('t');
    doc.body.innerHTML = '<div class="tox-statusbar"><div class="tox-statusbar__wordcount">3 words</div></div>';
    const host = insertStatusStripHost(doc);
    const bar = doc.querySelector('.tox-statusbar');
    expect(bar.firstElementChild).toBe(host);
    expect(host.id).toBe('KeyBoard');
    expect(host.getAttribute('style')).toBe('text-transform:none;height:20px');
    expect(bar.children).toHaveLength(2);
  });

  it('is not created without a status bar', () => {
    const doc = document.implementation.createHTMLDocument('t');
    expect(insertStatusStripHost(doc)).toBeNull();
    expect(doc.getElementById('KeyBoard')).toBeNull();
  });
});

import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { ref } from 'vue';
import { installFakeShell, shownToasts } from '../../test/fakeShell.js';
import { appSettings, settingDefaults } from '../../shared/appSettings.js';
import { documentKind, fromWordHtml, paragraphsToText, textToParagraphs, toWordHtml, wordHtmlHeader } from './wordHtml.js';
import { useDocuments } from './useDocuments.js';

// The two refusals differ in one word: a .doc that is not ours, and a read that failed.
const notOurDoc = '【读取失败！】这不是Velmora最后保存的文件,解决方法：用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。';
const readFailed = '【读取失败！】这不是Velmora最后保存的文件,解决方法是用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。';

describe('the .doc header', () => {
  it('is 365 characters of twelve LF-joined lines ending in </head>', () => {
    expect(wordHtmlHeader).toHaveLength(365);
    const lines = wordHtmlHeader.split('\n');
    expect(lines).toHaveLength(12);
    expect(lines[3]).toBe('xmlns:m="http://schemas.microsoft.com/office/2004/12/omml"');
    expect(lines[4]).toBe('xmlns="http://www.w3.org/TR/REC-html40">');
    expect(lines.slice(7, 10)).toEqual([' <w:WordDocument>', '  <w:View>Print</w:View>', '  </w:WordDocument>']);
    expect(wordHtmlHeader.endsWith('</head>')).toBe(true);
  });

  it('reads back only a text that begins with the exact header', () => {
    const html = '<p>你好</p>';
    expect(fromWordHtml(toWordHtml(html))).toBe(html);
    // A word processor's re-save changes the header, even in one blank.
    expect(fromWordHtml(toWordHtml(html).replace(' <w:WordDocument>', '<w:WordDocument>'))).toBeNull();
    expect(fromWordHtml(toWordHtml(html).replace(/\n/g, '\r\n'))).toBeNull();
    expect(fromWordHtml('<p>plain</p>')).toBeNull();
  });

  it.each([
    ['/a/b.doc', 'doc'],
    ['/a/B.TXT', 'txt'],
    ['/a/c.DoC', 'doc'],
    ['/a.dir/readme', null],
    ['C:\\v1.2\\notes', null],
    ['/v1.2/notes.TXT', 'txt'],
    ['/a/readme', null],
  ])('the kind of %s is %s', (path, kind) => {
    expect(documentKind(path)).toBe(kind);
  });
});

describe('a .txt in the editor', () => {
  it.each([
    ['one paragraph per line, blanks kept', 'hello world\n第二行 文字\n', '<p>hello world</p><p>第二行 文字</p>'],
    ['Chinese without blanks', '第一行\n第二行', '<p>第一行</p><p>第二行</p>'],
    ['empty lines stay', 'a\n\n\nb', '<p>a</p><p><br></p><p><br></p><p>b</p>'],
    ['CRLF and CR end lines', 'a\r\nb\rc', '<p>a</p><p>b</p><p>c</p>'],
    ['a tab is a blank', '\ta\tb', '<p>&nbsp;a b</p>'],
    ['blanks the editor would collapse are no-break spaces', '  a  b ', '<p>&nbsp;&nbsp;a &nbsp;b&nbsp;</p>'],
    ['ideographic and no-break spaces stay', 'a\u3000b\u00a0c', '<p>a\u3000b\u00a0c</p>'],
    ['&emsp; as a blank', '第一段&emsp;第二段', '<p>第一段 第二段</p>'],
    ['markup stays text', '<b>x</b> a&b', '<p>&lt;b&gt;x&lt;/b&gt; a&amp;b</p>'],
    ['an empty text', '', ''],
  ])('opens: %s', (_, text, html) => {
    expect(textToParagraphs(text)).toBe(html);
  });

  it.each([
    ['paragraphs as lines, no blank line between', '<p>hello world</p>\n<p>第二行 文字</p>', 'hello world\n第二行 文字'],
    ["the editor's empty paragraphs as empty lines", '<p>a</p>\n<p>&nbsp;</p>\n<p></p>\n<p>b</p>', 'a\n\n\nb'],
    ['no-break spaces as blanks, source white space collapsed', '<p>&nbsp; a &nbsp;b\n  c&nbsp;</p>', '  a  b c '],
    ['line breaks inside a paragraph, a last one adding nothing', '<p>a<br>b<br></p><p><br></p>', 'a\nb\n'],
    [
      'inline markup and nested blocks',
      '<p>x<span style="color: #3598db;">【00:00:01】</span>y</p><ul><li>one</li><li><strong>two</strong></li></ul>',
      'x【00:00:01】y\none\ntwo',
    ],
    ['entities as characters', '<p>&lt;b&gt; &amp;</p>', '<b> &'],
  ])('saves: %s', (_, html, text) => {
    expect(paragraphsToText(html)).toBe(text);
  });

  it.each([
    ['hello world\n第二行 文字\n', 'hello world\n第二行 文字'],
    ['  lead and trail  \n\n x', '  lead and trail  \n\n x'],
    ['第一行\n第二行', '第一行\n第二行'],
    ['a tab\tis a blank', 'a tab is a blank'],
  ])('%j round-trips', (text, back) => {
    expect(paragraphsToText(textToParagraphs(text))).toBe(back);
  });
});

describe('documents', () => {
  let shell;
  let editor;
  let dialogs;
  let path;
  let ticks;

  function fakeEditor(text = '你好', html = '<p>你好</p>') {
    return {
      text,
      html,
      shown: [],
      getContent(asHtml) {
        return asHtml === true ? this.html : this.text;
      },
      setContent(h) {
        this.html = h;
        this.text = h.replace(/<[^>]+>/g, '');
      },
      notes: [],
      showMessage(...args) {
        this.shown.push(args);
        const note = { text: args[1], closed: false, close: () => (note.closed = true) };
        this.notes.push(note);
        return note;
      },
    };
  }

  function setup() {
    const files = new Map();
    shell = installFakeShell({
      read_file: ({ path: p }) => {
        if (!files.has(p)) throw 'No such file or directory (os error 2)';
        return files.get(p);
      },
      write_file: ({ path: p, content }) => {
        files.set(p, content);
        return null;
      },
    });
    editor = ref(fakeEditor());
    dialogs = [];
    path = ref('');
    ticks = [];
    const docs = useDocuments({
      editor,
      playBar: ref({ f_saveAsDoc: () => dialogs.push('saveAs') }),
      currentFilePath: path,
      setInterval: (fn, ms) => {
        ticks.push({ fn, ms });
        return ticks.length;
      },
      clearInterval: (id) => {
        ticks[id - 1].cleared = true;
      },
    });
    return { docs, files };
  }

  beforeEach(() => {
    Object.assign(appSettings, settingDefaults);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => Object.assign(appSettings, settingDefaults));

  it('a saved .doc opens again to the same content and becomes the current document', async () => {
    const { docs, files } = setup();
    editor.value.html = '<p>第一句<span style="color: #3598db;">【00:00:03】</span></p>';
    await docs.saveDocument('/home/u/会议.doc');
    expect(files.get('/home/u/会议.doc')).toBe(wordHtmlHeader + editor.value.html);
    expect(path.value).toBe('/home/u/会议.doc');
    expect(editor.value.shown).toEqual([['success', '文件保存成功！', 3000, false]]);
    const saved = editor.value.html;
    editor.value = fakeEditor('', '');
    path.value = '';
    await docs.openDocument('/home/u/会议.doc');
    expect(editor.value.html).toBe(saved);
    expect(path.value).toBe('/home/u/会议.doc');
  });

  it('a .txt saves one line per paragraph and opens as one paragraph per line, whatever the case of its extension', async () => {
    const { docs, files } = setup();
    editor.value.setContent('<p>ab cd</p>\n<p>ef</p>');
    await docs.saveDocument('/home/u/NOTES.TXT');
    expect(files.get('/home/u/NOTES.TXT')).toBe('ab cd\nef');
    await docs.openDocument('/home/u/NOTES.TXT');
    expect(editor.value.html).toBe('<p>ab cd</p><p>ef</p>');
  });

  it('refuses a .doc without the header, keeping editor and path', async () => {
    const { docs, files } = setup();
    files.set('/home/u/word.doc', '<html><body>edited in Word</body></html>');
    path.value = '/home/u/old.doc';
    await docs.openDocument('/home/u/word.doc');
    expect(editor.value.shown).toEqual([['error', notOurDoc, 10000, false]]);
    expect(editor.value.html).toBe('<p>你好</p>');
    expect(path.value).toBe('/home/u/old.doc');
  });

  it('a failed read shows the second text and keeps the path', async () => {
    const { docs } = setup();
    path.value = '/home/u/old.doc';
    await docs.openDocument('/home/u/missing.txt');
    expect(editor.value.shown).toEqual([['error', readFailed, 10000, false]]);
    expect(path.value).toBe('/home/u/old.doc');
  });

  it('a failed write shows the error text and keeps the path', async () => {
    const { docs } = setup();
    shell.answer('write_file', () => {
      throw 'Permission denied (os error 13)';
    });
    path.value = '/home/u/old.doc';
    await docs.saveDocument('/root/x.doc');
    expect(editor.value.shown).toEqual([['error', '【文件保存失败！】Permission denied (os error 13)', 5000, false]]);
    expect(path.value).toBe('/home/u/old.doc');
  });

  // The save dialog gives the name with the extension of the chosen filter and has asked
  // about that very file: a path without one is never completed here, behind its back.
  it.each([['/home/u/draft'], ['/home/u/v1.2/notes'], ['/home/u/x.md']])('%s is not a document kind and is not written', async (p) => {
    const { docs, files } = setup();
    await docs.saveDocument(p);
    expect([...files.keys()]).toEqual([]);
    expect(editor.value.shown.at(-1)).toEqual(['error', '【文件保存失败！】只能保存为 .doc 或 .txt 文件', 5000, false]);
    expect(path.value).toBe('');
  });

  it('an open waits for the editor; an editor that does not take the text leaves the path alone', async () => {
    const { docs, files } = setup();
    files.set('/home/u/a.txt', '早到的 文档');
    let ready;
    const loaded = new Promise((r) => (ready = r));
    editor.value.whenReady = () => loaded;
    const opening = docs.openDocument('/home/u/a.txt');
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf('read_file')).toEqual([]);
    ready();
    await opening;
    expect([editor.value.html, path.value]).toEqual(['<p>早到的 文档</p>', '/home/u/a.txt']);

    editor.value.setContent = () => false;
    files.set('/home/u/b.txt', '另一份');
    await docs.openDocument('/home/u/b.txt');
    expect(path.value).toBe('/home/u/a.txt');
    expect(editor.value.shown.at(-1)).toEqual(['error', readFailed, 10000, false]);
  });

  it('a successful open takes away the refusal of the failed one before it', async () => {
    const { docs, files } = setup();
    files.set('/home/u/a.txt', '好');
    await docs.openDocument('/home/u/missing.txt');
    await docs.openDocument('/home/u/missing.doc');
    expect(editor.value.notes.map((n) => [n.text, n.closed])).toEqual([
      [readFailed, true],
      [readFailed, false],
    ]);
    await docs.openDocument('/home/u/a.txt');
    expect(editor.value.notes.map((n) => n.closed)).toEqual([true, true]);
  });

  it('a save writes what the editor held when it was asked, to one file in order, to another file at once', async () => {
    const { docs } = setup();
    const pending = new Map();
    const landed = [];
    shell.answer('write_file', ({ path: p, content }) => new Promise((resolve) => pending.set(p, () => (landed.push([p, content]), resolve(null)))));
    editor.value.setContent('<p>一</p>');
    const first = docs.saveDocument('/home/u/a.txt');
    await vi.waitFor(() => expect(pending.has('/home/u/a.txt')).toBe(true));
    editor.value.setContent('<p>二</p>');
    const second = docs.saveDocument('/home/u/a.txt');
    editor.value.setContent('<p>三</p>');
    const third = docs.saveDocument('/home/u/a.txt');
    editor.value.setContent('<p>别的</p>');
    const other = docs.saveDocument('/home/u/b.txt');
    await vi.waitFor(() => expect(pending.has('/home/u/b.txt')).toBe(true));
    pending.get('/home/u/b.txt')();
    await other;
    expect(landed).toEqual([['/home/u/b.txt', '别的']]);
    pending.get('/home/u/a.txt')();
    await first;
    // Behind the running write one waits, with the newest text asked for.
    await vi.waitFor(() => expect(shell.callsOf('write_file')).toHaveLength(3));
    pending.get('/home/u/a.txt')();
    await Promise.all([second, third]);
    expect(landed.slice(1)).toEqual([
      ['/home/u/a.txt', '一'],
      ['/home/u/a.txt', '三'],
    ]);
    expect(shell.callsOf('write_file')).toHaveLength(3);
  });

  it('a save that ends after another document was opened leaves the path with the document shown', async () => {
    const { docs, files } = setup();
    let shown = 1;
    const marked = [];
    Object.assign(editor.value, { currentDocument: () => shown, markSaved: (html, doc) => (marked.push([html, doc]), doc === shown) });
    let finish;
    shell.answer('write_file', ({ path: p, content }) => new Promise((resolve) => (finish = () => resolve(files.set(p, content) && null))));
    editor.value.html = '<p>甲</p>';
    const saving = docs.saveDocument('/home/u/a.doc');
    files.set('/home/u/b.txt', '乙');
    shell.answer('read_file', ({ path: p }) => files.get(p));
    editor.value.setContent = function (h) {
      this.html = h;
      shown = 2;
    };
    await docs.openDocument('/home/u/b.txt');
    expect(path.value).toBe('/home/u/b.txt');
    finish();
    await saving;
    expect(files.get('/home/u/a.doc')).toBe(wordHtmlHeader + '<p>甲</p>');
    expect(path.value).toBe('/home/u/b.txt');
    expect(marked).toEqual([['<p>甲</p>', 1]]);
  });

  it('a write still running after a while says so until it ends', async () => {
    vi.useFakeTimers();
    try {
      const { docs } = setup();
      let finish;
      shell.answer('write_file', () => new Promise((resolve) => (finish = resolve)));
      const saving = docs.saveDocument('/mnt/share/a.doc');
      await vi.advanceTimersByTimeAsync(4999);
      expect(editor.value.shown).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(editor.value.shown).toEqual([['warning', '文件仍在写入中，尚未保存完成：/mnt/share/a.doc', 0, true]]);
      finish(null);
      await saving;
      expect(editor.value.notes[0].closed).toBe(true);
      expect(editor.value.shown.at(-1)).toEqual(['success', '文件保存成功！', 3000, false]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('asks before an open replaces unsaved changes: no keeps the editor and the path', async () => {
    const { docs, files } = setup();
    files.set('/home/u/b.txt', '乙');
    path.value = '/home/u/a.txt';
    editor.value.mayDiscard = async () => false;
    await docs.openDocument('/home/u/b.txt');
    expect([editor.value.html, path.value, editor.value.shown]).toEqual(['<p>你好</p>', '/home/u/a.txt', []]);
    editor.value.mayDiscard = async () => true;
    await docs.openDocument('/home/u/b.txt');
    expect([editor.value.html, path.value]).toEqual(['<p>乙</p>', '/home/u/b.txt']);
  });

  it.each([
    ['many paragraphs', '/home/u/big.txt', '段\n'.repeat(50_001)],
    ['many characters', '/home/u/big.doc', wordHtmlHeader + `<p>${'字'.repeat(4_000_000)}</p>`],
  ])('refuses a document of %s before the editor sees it, without a question', async (_, p, text) => {
    const { docs, files } = setup();
    files.set(p, text);
    let asked = false;
    editor.value.mayDiscard = async () => (asked = true);
    await docs.openDocument(p);
    expect(editor.value.html).toBe('<p>你好</p>');
    expect([path.value, asked]).toEqual(['', false]);
    const [type, message] = editor.value.shown.at(-1);
    expect(type).toBe('error');
    expect(message).toMatch(/^【读取失败！】文档过大/);
  });

  it('save: nothing for an empty editor, the dialog for a new document, then the same path', async () => {
    const { docs } = setup();
    editor.value.text = '';
    await docs.saveFile();
    expect(dialogs).toEqual([]);
    expect(shell.callsOf('write_file')).toEqual([]);
    editor.value.text = '字';
    await docs.saveFile();
    expect(dialogs).toEqual(['saveAs']);
    await docs.saveDocument('/home/u/a.doc');
    await docs.saveFile();
    expect(dialogs).toEqual(['saveAs']);
    expect(shell.callsOf('write_file').map((a) => a.path)).toEqual(['/home/u/a.doc', '/home/u/a.doc']);
  });

  it('arming auto-save shows its toast and re-arms with the interval read at that moment', async () => {
    const { docs } = setup();
    docs.armAutoSave();
    expect(shownToasts()).toEqual([{ type: 'info', text: '自动保存已关闭' }]);
    expect(ticks).toEqual([]);
    appSettings.autoSave = true;
    appSettings.autoSaveTime = 3;
    docs.armAutoSave();
    appSettings.autoSaveTime = 7;
    docs.armAutoSave();
    expect(ticks.map((t) => [t.ms, !!t.cleared])).toEqual([
      [180000, true],
      [420000, false],
    ]);
    expect(shownToasts().map((t) => t.text)).toContain('自动保存已开启，间隔 7 分');
    appSettings.autoSave = false;
    docs.armAutoSave();
    expect(ticks[1].cleared).toBe(true);
  });

  it('an auto-save tick without a path opens the save dialog while the editor holds text', async () => {
    const { docs } = setup();
    appSettings.autoSave = true;
    docs.armAutoSave();
    editor.value = fakeEditor('', '');
    await ticks[0].fn();
    expect(dialogs).toEqual([]);
    editor.value = fakeEditor();
    await ticks[0].fn();
    await ticks[0].fn();
    expect(dialogs).toEqual(['saveAs', 'saveAs']);
    expect(shell.callsOf('write_file')).toEqual([]);
    path.value = '/home/u/a.txt';
    await ticks[0].fn();
    expect(dialogs).toHaveLength(2);
    expect(shell.callsOf('write_file')).toEqual([{ path: '/home/u/a.txt', content: '你好' }]);
  });

  it('a tick during a slow write waits for it, and ticks never pile up', async () => {
    const { docs } = setup();
    const pending = [];
    shell.answer('write_file', () => new Promise((resolve) => pending.push(resolve)));
    appSettings.autoSave = true;
    docs.armAutoSave();
    path.value = '/home/u/a.doc';
    ticks[0].fn();
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    ticks[0].fn();
    ticks[0].fn();
    await Promise.resolve();
    expect(pending).toHaveLength(1);
    pending[0](null);
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1](null);
    await new Promise((r) => setTimeout(r, 0));
    expect(pending).toHaveLength(2);
  });
});

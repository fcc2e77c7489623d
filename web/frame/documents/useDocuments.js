// Opening and saving the transcript as a document, and auto-save. The root view owns the
// current document's path; the editor gives its content and shows the notifications; the
// play bar owns the save-as dialog. Files cross only through read_file and write_file,
// which deal with encodings (every file written is UTF-8 with a byte-order mark).
import { getCurrentInstance, onBeforeUnmount } from 'vue';
import { invoke } from '@shell/core';
import { appSettings } from '../../shared/appSettings.js';
import { toast } from '../../shared/toast.js';
import { documentKind, fromWordHtml, paragraphsToText, textToParagraphs, toWordHtml } from './wordHtml.js';

// Past these the editor's page takes gigabytes and may be ended by the system, and every key
// takes seconds (measured: 60,000 paragraphs take 0.9 GB, 40,000 paragraphs of 8 million
// characters 1.2 GB and 8 s for each look at the content): such a document is refused before
// the editor sees it. A day's recordings transcribed are far below.
const LARGEST_DOCUMENT = { characters: 4_000_000, paragraphs: 50_000 };
// A write still running after this long is told to the user.
const SLOW_WRITE_MS = 5000;

const tenThousands = (characters) => Math.ceil(characters / 10_000);

const messages = {
  notOurDoc: '【读取失败！】这不是Velmora最后保存的文件,解决方法：用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。',
  readFailed: '【读取失败！】这不是Velmora最后保存的文件,解决方法是用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。',
  tooLarge: ({ characters, paragraphs }) =>
    `【读取失败！】文档过大（约 ${tenThousands(characters)} 万字符，${paragraphs} 个段落），超出编辑器能安全编辑的范围` +
    `（最多 ${tenThousands(LARGEST_DOCUMENT.characters)} 万字符、${LARGEST_DOCUMENT.paragraphs} 个段落），未打开。请把它拆分成几个较小的文档再打开。`,
  saved: '文件保存成功！',
  saveFailed: '【文件保存失败！】',
  stillWriting: (path) => `文件仍在写入中，尚未保存完成：${path}`,
  wrongKind: '只能保存为 .doc 或 .txt 文件',
  autoSaveOn: (minutes) => `自动保存已开启，间隔 ${minutes} 分`,
  autoSaveOff: '自动保存已关闭',
};

// The size of a document's HTML: its characters and its paragraphs (and line breaks), each of
// which the editor keeps as elements of its own.
function documentSize(html) {
  const paragraphs = html.match(/<(p|div|li|h[1-6]|br|tr)[\s/>]/gi)?.length ?? 0;
  return { characters: html.length, paragraphs };
}

const tooLarge = (size) => size.characters > LARGEST_DOCUMENT.characters || size.paragraphs > LARGEST_DOCUMENT.paragraphs;

/**
 * @param {object} ctx
 * @param {import('vue').Ref} ctx.editor the editor component (getContent, setContent, showMessage,
 *   and where it has them: currentDocument, markSaved, mayDiscard)
 * @param {import('vue').Ref} ctx.playBar the play bar (f_saveAsDoc)
 * @param {import('vue').Ref<string>} ctx.currentFilePath
 * @param {(fn: () => void, ms: number) => any} [ctx.setInterval]
 * @param {(id: any) => void} [ctx.clearInterval]
 */
export function useDocuments({ editor, playBar, currentFilePath, setInterval = globalThis.setInterval, clearInterval = globalThis.clearInterval }) {
  const notify = (type, text, timeout) => editor.value?.showMessage?.(type, text, timeout, false);
  const content = (asHtml) => editor.value?.getContent?.(asHtml) ?? '';

  let timer = null;
  // Writes to one file run one after the other, in the order they were asked for, so that a
  // slow write never lands after a later one; behind a running write at most one waits, with
  // the newest content asked for. A write to another file waits for none of them.
  const lanes = new Map();
  // The refusal of the last failed open; a later success takes it away.
  let readFailure = null;

  function showReadFailure(text) {
    readFailure?.close?.();
    readFailure = notify('error', text, 10000) ?? null;
  }

  function clearReadFailure() {
    readFailure?.close?.();
    readFailure = null;
  }

  async function openDocument(path) {
    try {
      // A document dropped during start-up arrives before the editor can take it.
      await editor.value?.whenReady?.();
      const text = await invoke('read_file', { path });
      const kind = documentKind(path);
      let html;
      if (kind === 'doc') {
        html = fromWordHtml(text);
        if (html === null) {
          showReadFailure(messages.notOurDoc);
          return;
        }
      } else if (kind === 'txt') {
        html = textToParagraphs(text);
      } else {
        throw new Error(`not a document kind: ${kind}`);
      }
      const size = documentSize(html);
      if (tooLarge(size)) {
        showReadFailure(messages.tooLarge(size));
        return;
      }
      // The editor's unsaved changes go only when the user says so.
      if ((await editor.value?.mayDiscard?.()) === false) return;
      // Only a document whose text really is in the editor becomes the current one: a later
      // save writes the editor over that file.
      if (editor.value.setContent(html) === false) throw new Error('the editor did not take the content');
      currentFilePath.value = path;
      clearReadFailure();
    } catch (e) {
      console.error('[documents] open failed:', e);
      showReadFailure(messages.readFailed);
    }
  }

  // What a save writes, taken when it is asked: the editor may hold another document by the
  // time the write runs.
  function snapshot(path) {
    const kind = documentKind(path);
    const html = content(true);
    return { path, kind, html, text: kind === 'doc' ? toWordHtml(html) : paragraphsToText(html), document: editor.value?.currentDocument?.() };
  }

  async function write({ path, kind, html, text, document }) {
    // The save dialog answers with the extension of the chosen filter and has asked about that
    // file; a name completed here would replace a file nobody was asked about.
    if (kind !== 'doc' && kind !== 'txt') {
      notify('error', messages.saveFailed + messages.wrongKind, 5000);
      return;
    }
    let still = null;
    const slow = setTimeout(() => {
      still = editor.value?.showMessage?.('warning', messages.stillWriting(path), 0, true) ?? null;
    }, SLOW_WRITE_MS);
    try {
      await invoke('write_file', { path, content: text });
    } catch (e) {
      notify('error', messages.saveFailed + String(e), 5000);
      return;
    } finally {
      clearTimeout(slow);
      still?.close?.();
    }
    // The path names the document shown: a document written after another was opened keeps
    // its file, and the one shown keeps its own.
    if (editor.value?.markSaved?.(html, document) !== false) currentFilePath.value = path;
    notify('success', messages.saved, 3000);
  }

  function saveInTurn(save) {
    let lane = lanes.get(save.path);
    if (!lane) {
      lane = { tail: Promise.resolve(), waiting: null };
      lanes.set(save.path, lane);
    }
    if (lane.waiting) {
      lane.waiting.save = save;
      return lane.waiting.done;
    }
    const entry = { save };
    lane.waiting = entry;
    entry.done = lane.tail.then(() => {
      lane.waiting = null;
      return write(entry.save);
    });
    const tail = entry.done.catch(() => {});
    lane.tail = tail;
    tail.then(() => {
      if (lane.tail === tail) lanes.delete(save.path);
    });
    return entry.done;
  }

  function saveDocument(path) {
    return saveInTurn(snapshot(path));
  }

  async function saveFile() {
    if (content(false) === '') return;
    if (!currentFilePath.value) {
      playBar.value?.f_saveAsDoc?.();
      return;
    }
    await saveDocument(currentFilePath.value);
  }

  // A tick is a plain save: nothing for an empty editor, the save dialog while no path is known
  // (the play bar opens no second one over an open one), and otherwise a write, of which at
  // most one waits behind a slow one.
  const autoSaveTick = saveFile;

  function stopTimer() {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }

  function armAutoSave() {
    stopTimer();
    if (appSettings.autoSave) {
      const minutes = appSettings.autoSaveTime;
      timer = setInterval(() => {
        autoSaveTick().catch((e) => console.error('[documents] auto-save failed:', e));
      }, minutes * 60000);
      toast('success', messages.autoSaveOn(minutes));
    } else {
      toast('info', messages.autoSaveOff);
    }
  }

  if (getCurrentInstance()) onBeforeUnmount(stopTimer);

  return { openDocument, saveDocument, saveFile, armAutoSave };
}

// Opening and saving the transcript as a document, and auto-save. The root view owns the
// current document's path; the editor gives its content and shows the notifications; the
// play bar owns the save-as dialog. Files cross only through read_file and write_file,
// which deal with encodings (every file written is UTF-8 with a byte-order mark).
import { getCurrentInstance, onBeforeUnmount } from 'vue';
import { invoke } from '@shell/core';
import { appSettings } from '../../shared/appSettings.js';
import { toast } from '../../shared/toast.js';
import { documentKind, fromWordHtml, paragraphsToText, textToParagraphs, toWordHtml } from './wordHtml.js';

export const messages = {
  notOurDoc: '【读取失败！】这不是Velmora最后保存的文件,解决方法：用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。',
  readFailed: '【读取失败！】这不是Velmora最后保存的文件,解决方法是用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。',
  saved: '文件保存成功！',
  saveFailed: '【文件保存失败！】',
  wrongKind: '只能保存为 .doc 或 .txt 文件',
  autoSaveOn: (minutes) => `自动保存已开启，间隔 ${minutes} 分`,
  autoSaveOff: '自动保存已关闭',
};

/**
 * @param {object} ctx
 * @param {import('vue').Ref} ctx.editor the editor component (getContent, setContent, showMessage)
 * @param {import('vue').Ref} ctx.playBar the play bar (f_saveAsDoc)
 * @param {import('vue').Ref<string>} ctx.currentFilePath
 * @param {(fn: () => void, ms: number) => any} [ctx.setInterval]
 * @param {(id: any) => void} [ctx.clearInterval]
 */
export function useDocuments({ editor, playBar, currentFilePath, setInterval = globalThis.setInterval, clearInterval = globalThis.clearInterval }) {
  const notify = (type, text, timeout) => editor.value?.showMessage?.(type, text, timeout, false);
  const content = (asHtml) => editor.value?.getContent?.(asHtml) ?? '';

  let timer = null;
  // Writes run one after the other, in the order they were asked for, so that a slow write
  // never lands after a later one. A tick that finds one waiting adds none of its own.
  let writes = Promise.resolve();
  let tickWaiting = false;
  // The refusal of the last failed open; a later success takes it away.
  let readFailure = null;

  function oneAtATime(job) {
    const run = writes.then(job);
    writes = run.catch(() => {});
    return run;
  }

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

  async function writeNow(path) {
    // The save dialog answers with the extension of the chosen filter and has asked about that
    // file; a name completed here would replace a file nobody was asked about.
    const kind = documentKind(path);
    if (kind !== 'doc' && kind !== 'txt') {
      notify('error', messages.saveFailed + messages.wrongKind, 5000);
      return;
    }
    const text = kind === 'doc' ? toWordHtml(content(true)) : paragraphsToText(content(true));
    try {
      await invoke('write_file', { path, content: text });
    } catch (e) {
      notify('error', messages.saveFailed + String(e), 5000);
      return;
    }
    currentFilePath.value = path;
    notify('success', messages.saved, 3000);
  }

  function saveDocument(path) {
    return oneAtATime(() => writeNow(path));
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
  async function autoSaveTick() {
    if (!currentFilePath.value) return saveFile();
    if (tickWaiting) return;
    tickWaiting = true;
    await oneAtATime(async () => {
      tickWaiting = false;
      if (currentFilePath.value && content(false) !== '') await writeNow(currentFilePath.value);
    });
  }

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

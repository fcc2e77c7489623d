// A user's text in the real window is never written where it does not belong: a document opened
// while a record is proofread is saved as that document and never into the record; a save while
// a cue is highlighted writes no highlight; the save dialog asks about the very file it answers
// with; a time mark gives way to Backspace and to the text typed after it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { storeTaskRecord, storedTaskRecord } from './lib/taskdb.mjs';
import { K, content, editorReady, focusEditorEnd, press, rootView, seam, type } from './lib/editor_page.mjs';

const hasXdotool = (process.env.PATH ?? '').split(':').some((d) => d && existsSync(join(d, 'xdotool')));

let app;
let files;
let display;

before(async () => {
  display = await ensureDisplay();
  const dataDir = freshDataDir();
  files = join(dataDir, 'files');
  mkdirSync(files, { recursive: true });
  // Started from the documents' folder, where its file dialogs open.
  const cwd = process.cwd();
  process.chdir(files);
  try {
    app = await startApp({ dataDir });
  } finally {
    process.chdir(cwd);
  }
  await editorReady(app);
  await waitFor(() => app.eval('return !!tinymce.editorComponent'), { what: 'the editor facade' });
});

after(async () => {
  await app?.stop();
  if (app) await removeQuietly(app.dataDir);
});

const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
const strip = () => app.eval("return document.querySelector('#KeyBoard').innerText.replace(/\\s+/g, ' ');");
const saveBarShown = () => app.eval("return !!document.querySelector('.editor-task-info');");

const storedRecord = (id) => storedTaskRecord(app, id);

test('a document opened while a record is proofread is saved as that document, never into the record', async () => {
  const srt = '1\n00:00:00,000 --> 00:00:02,000\n今天天气很好\n\n2\n00:00:02,000 --> 00:00:04,000\n我们一起去公园\n';
  const record = {
    unionid: 'u-text',
    taskId: 't-text',
    fileName: '🎵 walk.mp3',
    status: 'completed',
    createdAt: Date.now(),
    usageSec: 4,
    results_text: '今天天气很好我们一起去公园',
    srt,
  };
  const id = await storeTaskRecord(app, record);
  await app.eval('tinymce.editorComponent.setTaskToEditor(arguments[0]);', [{ ...record, id }]);
  await waitFor(async () => (await strip()).includes('高亮校对：开 已加载字幕 2 条'), { what: 'proofreading on' });
  assert.ok(await saveBarShown());

  // The first cue under the play position: a save now writes its words, not the highlight.
  await rootView(app, "root.onPlayBar('f_updateHighlight', 1);");
  await waitFor(() => app.eval("return !!tinymce.activeEditor.getBody().querySelector('[data-highlight]');"), { what: 'the highlight' });
  const marked = join(files, 'marked.doc');
  await seam(app, 'dialog_push', { answer: marked });
  await app.eval("document.querySelector('.save-as').click();");
  await waitFor(() => existsSync(marked), { what: 'the document saved while highlighted' });
  const doc = readFileSync(marked, 'utf8');
  assert.match(doc, /今天天气很好/);
  assert.doesNotMatch(doc, /data-highlight|f1c40f|\uFEFF.*\uFEFF/s);
  assert.ok(await app.eval("return !!tinymce.activeEditor.getBody().querySelector('[data-highlight]');"), 'the highlight stays on screen');

  // A .txt opened through the play bar's open dialog: proofreading of the record ends at once.
  const notes = join(files, 'notes.txt');
  writeFileSync(notes, '会议 纪要');
  await seam(app, 'dialog_push', { answer: notes });
  await app.eval("document.querySelector('#btn-open-doc').click();");
  await waitFor(async () => (await content(app)).includes('纪要'), { what: 'the document in the editor' });
  await waitFor(async () => (await strip()).includes('高亮校对：关'), { what: 'the status strip' });
  assert.equal(await saveBarShown(), false);

  // The user types and saves with Ctrl+S in the editor: the document gets it, the record does not.
  await focusEditorEnd(app);
  await type(app, '补充');
  await press(app, K.ctrl, 's');
  await waitFor(() => readFileSync(notes, 'utf8').includes('补充'), { what: 'the document saved' });
  // Nothing is to reach the record: a save into it too would be written within this pause.
  await sleep(500);
  const after = await storedRecord(id);
  assert.equal(after.results_text, record.results_text);
  assert.equal(after.srt, srt);
  // Play positions no longer reach the highlighter.
  await rootView(app, "root.onPlayBar('f_updateHighlight', 3);");
  assert.equal(await app.eval("return !!tinymce.activeEditor.getBody().querySelector('[data-highlight]');"), false);
});

test('a time mark: Backspace takes its last character, typed text is not blue, a saved text has no zero-width character', async () => {
  await app.eval("tinymce.activeEditor.setContent('<p>开始</p>');");
  await focusEditorEnd(app);
  // Keys reach the editor once its frame, and the document in it, have the focus.
  await waitFor(() => app.eval("return document.activeElement?.id === 'tinymce_body_ifr' && tinymce.activeEditor.getDoc().hasFocus();"), {
    what: 'the editor focused',
  });
  await press(app, K.f10);
  // Asked too often, the page's answers can hold the key back: the mark is looked for now and then.
  await waitFor(async () => (await content(app)).includes('【00:00:00】'), { what: 'the time mark', interval: 500 });
  await press(app, K.backspace);
  await waitFor(async () => (await content(app)) === '开始【00:00:00', { timeout: 3000, what: 'the mark to lose its last character' });
  await type(app, '】好');
  await press(app, K.f10);
  await type(app, '说话');
  const html = await app.eval('return tinymce.activeEditor.getContent();');
  // Typed text after a mark stands outside the blue span.
  assert.match(html, /<span style="color: #3598db;">【00:00:00】<\/span>说话/);
  assert.equal(await app.eval("return tinymce.activeEditor.getBody().textContent.includes('\\uFEFF');"), false);
  const saved = join(files, 'marks.txt');
  await seam(app, 'dialog_push', { answer: saved });
  await app.eval("document.querySelector('.save-as').click();");
  await waitFor(() => existsSync(saved), { what: 'the saved text' });
  // The byte-order mark at the start of the file, and nowhere else.
  const text = readFileSync(saved, 'utf8');
  assert.equal(text.lastIndexOf('\uFEFF'), 0);
  assert.match(text, /说话$/);
});

test(
  'save-as with the txt filter and a name without extension asks about the existing .txt before writing it',
  { skip: !hasXdotool && 'xdotool is not installed' },
  async () => {
    const existing = join(files, 'report.txt');
    writeFileSync(existing, '旧的内容');
    await app.eval("tinymce.activeEditor.setContent('<p>新的内容</p>');");
    await seam(app, 'dialog_use_native', { native: true });
    try {
      const visible = () => xdotool('search', '--onlyvisible', '--name', '.').trim().split('\n');
      // Every window on screen, the unnamed ones too: the filter's list, the question.
      const shown = () => xdotool('search', '--onlyvisible', '--classname', '.').trim().split('\n');
      const before = visible();
      await app.eval("document.querySelector('.save-as').click();");
      const dialog = await waitFor(() => visible().find((id) => !before.includes(id)), { what: 'the save dialog', timeout: 15000 });
      // No window manager hands out the focus here: the dialog is given it, and takes the keys
      // once the display says it has it.
      xdotool('windowfocus', dialog);
      await waitFor(() => xdotool('getwindowfocus').trim() === dialog, { what: 'the dialog to take the keys' });
      const withDialog = shown();
      // The dialog opens in the documents' folder; the name is typed without an extension.
      xdotool('type', '--delay', '60', 'report');
      // The filter "txt文本文件": the list at the dialog's bottom right, its second entry.
      const [w, h] = xdotool('getwindowgeometry', dialog)
        .match(/Geometry: (\d+)x(\d+)/)
        .slice(1)
        .map(Number);
      xdotool('mousemove', '--window', dialog, String(w - 64), String(h - 70), 'click', '1');
      await waitFor(() => shown().some((id) => !withDialog.includes(id)), { what: 'the list of filters' });
      // The keys reach the list in their order: Down to the second entry, Return takes it.
      xdotool('key', 'Down');
      xdotool('key', 'Return');
      await waitFor(() => shown().every((id) => withDialog.includes(id)), { what: 'the list to close' });
      xdotool('key', 'Return');
      // The dialog asks about report.txt and nothing is written yet.
      await waitFor(() => shown().some((id) => !withDialog.includes(id)), { what: 'the question about report.txt' });
      if (process.env.VLM_E2E_SHOTS)
        execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, 'save-overwrite-question.png')], {
          env: { ...process.env, DISPLAY: display },
        });
      assert.equal(readFileSync(existing, 'utf8'), '旧的内容');
      assert.equal(existsSync(join(files, 'report')), false);
      assert.equal(existsSync(join(files, 'report.doc')), false);
      // "Replace" is the question's default answer.
      xdotool('key', 'Return');
      await waitFor(() => readFileSync(existing, 'utf8') === '\uFEFF新的内容', { what: 'the text written as .txt' });
      assert.equal(existsSync(join(files, 'report.doc')), false);
    } finally {
      await seam(app, 'dialog_use_native', { native: false });
    }
  },
);

test(
  'save-as of a name without extension, when both that name and the name with .doc exist, asks once: about the .doc it writes',
  { skip: !hasXdotool && 'xdotool is not installed' },
  async () => {
    const bare = join(files, 'minutes');
    const doc = join(files, 'minutes.doc');
    writeFileSync(bare, '没有扩展名的文件');
    writeFileSync(doc, '旧的文档');
    await app.eval("tinymce.activeEditor.setContent('<p>会议纪要</p>');");
    await seam(app, 'dialog_use_native', { native: true });
    try {
      const visible = () => xdotool('search', '--onlyvisible', '--name', '.').trim().split('\n');
      const shown = () => xdotool('search', '--onlyvisible', '--classname', '.').trim().split('\n');
      const size = (id) =>
        xdotool('getwindowgeometry', id)
          .match(/Geometry: (\d+)x(\d+)/)
          .slice(1)
          .map(Number);
      const before = visible();
      await app.eval("document.querySelector('.save-as').click();");
      const dialog = await waitFor(() => visible().find((id) => !before.includes(id)), { what: 'the save dialog', timeout: 15000 });
      xdotool('windowfocus', dialog);
      await waitFor(() => xdotool('getwindowfocus').trim() === dialog, { what: 'the dialog to take the keys' });
      const withDialog = shown();
      // The first filter, "word文档", is the chosen one.
      xdotool('type', '--delay', '60', 'minutes');
      const [w, h] = size(dialog);
      // A question: a new window of a dialog's height (the name field's completion list is a
      // low one, and takes the first click that lands outside it).
      const questions = () => shown().filter((id) => !withDialog.includes(id) && size(id)[1] > 100);
      const question = await waitFor(
        () => {
          if (questions().length) return questions()[0];
          // "Save", at the dialog's bottom right.
          xdotool('mousemove', '--window', dialog, String(w - 50), String(h - 24), 'click', '1');
          return null;
        },
        { what: 'the question', interval: 700, timeout: 15000 },
      );
      xdotool('windowfocus', question);
      await waitFor(() => xdotool('getwindowfocus').trim() === question, { what: 'the question to take the keys' });
      if (process.env.VLM_E2E_SHOTS)
        execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, 'save-overwrite-once.png')], {
          env: { ...process.env, DISPLAY: display },
        });
      assert.equal(readFileSync(doc, 'utf8'), '旧的文档');
      // "Replace": the one answer writes minutes.doc; a second question would hold it back.
      xdotool('key', 'Return');
      await waitFor(() => readFileSync(doc, 'utf8').includes('会议纪要'), { what: 'minutes.doc written after one question', timeout: 15000 });
      assert.equal(readFileSync(bare, 'utf8'), '没有扩展名的文件');
    } finally {
      await seam(app, 'dialog_use_native', { native: false });
    }
  },
);

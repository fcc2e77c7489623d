// Faults a user met in the editor, the documents and the play bar, each driven in the real
// window the way the user met it: keys and clicks through WebDriver, files on disk, the
// shell's scripted dialogs.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, lchownSync, lstatSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import {
  K,
  closeNotifications,
  content,
  editorReady,
  editorView,
  focusEditorEnd,
  notifications,
  press,
  rootView,
  seam,
  setContent,
  silentMp3,
  title,
  toasts,
  type,
} from './lib/editor_page.mjs';

let app;
let dir;

async function launch() {
  app = await startApp({ dataDir: freshDataDir() });
  dir = join(app.dataDir, 'docs');
  mkdirSync(dir, { recursive: true });
  await editorReady(app);
}

async function shutdown() {
  const dataDir = app?.dataDir;
  await app?.stop();
  app = undefined;
  if (dataDir) await removeQuietly(dataDir);
}

const dialogCalls = async () => (await seam(app, 'dialog_calls', {})).ok;
// How many dialogs the page has had its answer from: counted from the first call on, at the
// page's bridge, so that by the next look the page has finished with the answer.
const dialogsAnswered = () =>
  app.eval(`const i = window.__SHELL_INTERNALS__;
    if (window.__dialogsAnswered === undefined) {
      window.__dialogsAnswered = 0;
      const invoke = i.invoke;
      i.invoke = (cmd, ...rest) => {
        const answer = invoke.call(i, cmd, ...rest);
        if (String(cmd).startsWith('plugin:dialog|')) answer.then(() => window.__dialogsAnswered++, () => window.__dialogsAnswered++);
        return answer;
      };
    }
    return window.__dialogsAnswered;`);
const errorNotes = () => app.eval("return [...document.querySelectorAll('.tox-notification--error')].map((n) => n.textContent.trim());");

describe('the editor and its documents', () => {
  before(launch);
  after(shutdown);

  test('after F10 the caret leaves the mark: only the mark is blue, not what is typed next', async () => {
    await setContent(app, '');
    await focusEditorEnd(app);
    await type(app, '问');
    await press(app, K.f10);
    await type(app, 'ab');
    await press(app, K.enter);
    await type(app, 'cd');
    assert.equal(await content(app, true), '<p>问<span style="color: #3598db;">【00:00:00】</span>ab</p>\n<p>cd</p>');
    assert.equal(await content(app), '问【00:00:00】ab\n\ncd');
  });

  test('a document opened while the editor is still loading shows its text, and Ctrl+S keeps it', async () => {
    const txt = join(dir, 'early.txt');
    writeFileSync(txt, '早到 的文档');
    await app.eval('location.reload();');
    // The open arrives as a drop during start-up would: the root view is there, the editor not yet.
    await waitFor(
      () => app.eval('return !!(window.__vlmViews && window.__vlmViews.App && !(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized));'),
      { interval: 5, what: 'the root view before the editor' },
    );
    await rootView(app, 'root.onPlayBar("f_read_file", arguments[0]);', [txt]);
    await editorReady(app);
    await waitFor(async () => (await content(app, true)) === '<p>早到 的文档</p>', { what: 'the early document in the editor' });
    await waitFor(() => app.eval("return document.querySelector('.file-name').textContent === 'early.txt';"), { what: 'the current document' });
    await focusEditorEnd(app);
    await type(app, '好');
    await press(app, K.ctrl, 's');
    await waitFor(() => readFileSync(txt, 'utf8') === '\ufeff早到 的文档好', { what: 'the save of the loaded text' });
  });

  test('a double press opens one dialog, for opening as for saving', async () => {
    await seam(app, 'dialog_reset', {});
    const answered = await dialogsAnswered();
    await app.eval("document.getElementById('btn-open-doc').click(); document.getElementById('btn-open-doc').click();");
    await waitFor(async () => (await dialogCalls()).length >= 1, { what: 'the open dialog' });
    // A second dialog would be asked for within this pause.
    await sleep(300);
    assert.equal((await dialogCalls()).length, 1);
    await seam(app, 'dialog_push', { answer: null });
    await waitFor(async () => (await dialogsAnswered()) > answered, { what: 'the page to have the answer' });
    await seam(app, 'dialog_reset', {});
    await setContent(app, '<p>两次</p>');
    await app.eval("document.querySelector('.save-as').click(); document.querySelector('.save-as').click();");
    await waitFor(async () => (await dialogCalls()).length >= 1, { what: 'the save dialog' });
    // A second dialog would be asked for within this pause.
    await sleep(300);
    assert.equal((await dialogCalls()).length, 1);
    await seam(app, 'dialog_push', { answer: null });
  });

  // The save dialog itself gives the name its extension and asks about that file; an answer
  // without one is refused rather than completed behind the question's back.
  test('a dialog answer without an extension is refused and nothing is written', async () => {
    await closeNotifications(app);
    const folder = join(dir, 'v1.2');
    mkdirSync(folder, { recursive: true });
    await setContent(app, '<p>版本</p>');
    await seam(app, 'dialog_push', { answer: join(folder, 'notes') });
    await app.eval("document.querySelector('.save-as').click();");
    await waitFor(async () => (await notifications(app)).some((n) => n.includes('只能保存为 .doc 或 .txt 文件')), { what: 'the refusal' });
    assert.deepEqual(readdirSync(folder), []);
  });

  // A shared folder such as the system's temporary one, where another user has planted a link
  // to the user's own document under the name the user saves to. Only root can give a link to
  // another user (here the system's "nobody"), so other runs skip.
  test(
    'saving to a name another user planted as a link in a shared folder leaves the linked file as it was',
    { skip: process.getuid() !== 0 && 'only root can plant a link that another user owns' },
    async () => {
      await closeNotifications(app);
      const mine = join(dir, 'mine.doc');
      writeFileSync(mine, 'precious');
      const shared = join(app.dataDir, 'shared');
      mkdirSync(shared, { recursive: true });
      chmodSync(shared, 0o1777);
      const planted = join(shared, 'notes.doc');
      symlinkSync(mine, planted);
      lchownSync(planted, 65534, 65534);
      await setContent(app, '<p>覆盖</p>');
      await seam(app, 'dialog_push', { answer: planted });
      await app.eval("document.querySelector('.save-as').click();");
      await waitFor(async () => (await notifications(app)).some((n) => n.includes('【文件保存失败！】Permission denied (os error 13)')), {
        what: 'the refusal',
      });
      assert.equal(readFileSync(mine, 'utf8'), 'precious');
      assert.ok(lstatSync(planted).isSymbolicLink());
    },
  );

  test('a following open that succeeds takes the read refusal away', async () => {
    await closeNotifications(app);
    const foreign = join(dir, 'word.doc');
    writeFileSync(foreign, '<html><body>Word</body></html>');
    const good = join(dir, 'good.txt');
    writeFileSync(good, '可以');
    await rootView(app, 'root.onPlayBar("f_read_file", arguments[0]);', [foreign]);
    await waitFor(async () => (await errorNotes()).length === 1, { what: 'the refusal' });
    await rootView(app, 'root.onPlayBar("f_read_file", arguments[0]);', [good]);
    await waitFor(async () => (await content(app)) === '可以', { what: 'the good document' });
    await waitFor(async () => (await errorNotes()).length === 0, { timeout: 2000, what: 'the refusal to go' });
  });

  test('a notification shows its text as text, never as markup', async () => {
    await closeNotifications(app);
    await editorView(app, "editor.showMessage('error', arguments[0], 5000, false);", ['【文件保存失败！】<b>x</b> <img src="y">']);
    const shown = await app.eval(
      "const n = document.querySelector('.tox-notification--error'); return n && [n.textContent.trim(), n.querySelectorAll('b, img').length];",
    );
    assert.deepEqual(shown, ['【文件保存失败！】<b>x</b> <img src="y">', 0]);
    await closeNotifications(app);
  });
});

describe('media in the play bar', () => {
  before(launch);
  after(shutdown);

  test('a damaged medium says so and leaves nothing of the one before: clock, length, title', async () => {
    const good = join(dir, 'good.mp3');
    writeFileSync(good, silentMp3(30));
    const damaged = join(dir, 'damaged.mp3');
    const bytes = Buffer.alloc(200000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919 + 13) & 255;
    writeFileSync(damaged, bytes);
    await (await app.session.find('#open_sound')).sendKeys(good);
    await waitFor(
      () => app.eval("return !!document.querySelector('#btn-play .fa-pause') && document.getElementById('NowSecond').textContent !== '00:00:00';"),
      {
        timeout: 15000,
        what: 'the good medium to play',
      },
    );
    await (await app.session.find('#open_sound')).sendKeys(damaged);
    await waitFor(async () => (await toasts(app)).some((t) => t.includes('无法播放此文件')), { timeout: 15000, what: 'the message' });
    const state = await app.eval(
      "return [document.getElementById('NowSecond').textContent, document.querySelector('.slider .length').textContent, !!document.querySelector('#btn-play .fa-play')];",
    );
    assert.deepEqual(state, ['00:00:00', '00:00:00', true]);
    assert.equal(await title(app), 'Velmora录音整理 8.2.0');
    // Play now asks for a medium: there is none.
    await app.eval("document.getElementById('btn-play').click();");
    await waitFor(async () => (await toasts(app)).includes('请载入音频'), { what: 'the request for a medium' });
  });
});

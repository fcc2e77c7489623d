// The transcript editor, the play bar and documents in the real window: the editor from
// the embedded /tinymce/ tree, keys inside its frame, relay messages through the native
// side, playback of a local medium, documents through the scripted dialogs, auto-save
// and the close guard.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { logIn } from './lib/account_login.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import {
  K,
  closeNotifications,
  content,
  editorReady,
  focusEditorEnd,
  notifications,
  playBar,
  press,
  relayed,
  rootView,
  seam,
  setContent,
  silentMp3,
  type,
} from './lib/editor_page.mjs';
import { wordHtmlHeader } from '../web/frame/documents/wordHtml.js';

const vendorService = await import('../standin/services/vendor.mjs');

let app;
let dir;

// Each suite runs its own program on its own data folder; the folder goes once the program
// has surely let go of it (the web process may still be writing its caches).
async function launch() {
  const dataDir = freshDataDir();
  app = await startApp({ dataDir });
  dir = join(dataDir, 'docs');
  mkdirSync(dir, { recursive: true });
  await editorReady(app);
  assert.equal(await app.record('corvane_playbar'), true);
}

async function shutdown() {
  if (!app) return;
  const { dataDir } = app;
  await app.stop();
  app = undefined;
  await waitFor(
    () => {
      rmSync(dataDir, { recursive: true, force: true });
      return true;
    },
    { timeout: 5000, interval: 250, what: 'the data folder to go' },
  ).catch((e) => console.warn(`left ${dataDir} behind: ${e.message}`));
}

describe('transcript editor', () => {
  before(async () => {
    await launch();
  });
  after(shutdown);

  test('loads from the embedded tree in Chinese, with its plugins, skins and status strip', async () => {
    const state = await app.eval(`
      const ed = tinymce.activeEditor;
      const sheet = (doc, end) => [...doc.styleSheets].find((s) => s.href && s.href.endsWith(end));
      const frame = ed.getDoc();
      return {
        base: tinymce.baseURL.replace(/^[a-z]+:\\/\\/[^/]+/, ''),
        language: tinymce.i18n.getCode(),
        plugins: Object.keys(ed.plugins).sort(),
        skinRules: sheet(document, '/tinymce/skins/ui/oxide/skin.min.css')?.cssRules.length ?? 0,
        contentRules: sheet(frame, '/tinymce/skins/content/default/content.css')?.cssRules.length ?? 0,
        tooltips: ['插入当前秒（F10）', '灾难恢复上次草稿', 'Ai语音识别', '撤销'].map((t) => !!document.querySelector('[title="' + t + '"], [aria-label="' + t + '"]')),
        placeholder: ed.getBody().getAttribute('data-mce-placeholder'),
        body: ed.getBody().getAttribute('style'),
        facade: Object.keys(tinymce.editorComponent || {}).sort(),
        strip: document.querySelector('#KeyBoard').parentElement.classList.contains('tox-statusbar'),
      };`);
    assert.deepEqual(state, {
      base: '/tinymce',
      language: 'zh_CN',
      plugins: ['autosave', 'hr', 'image', 'lists', 'print', 'save', 'searchreplace', 'second', 'wordcount'],
      skinRules: state.skinRules,
      contentRules: state.contentRules,
      tooltips: [true, true, true, true],
      placeholder: '播放录音,在这里听打...  如果上次意外退出,请1分钟内立即点击灾难恢复...',
      body: 'font-size: 24pt; text-align: justify; text-indent: 2em;',
      facade: ['getCorrectionStats', 'getCurrentTask', 'saveCorrection', 'setSubtitles', 'setTaskToEditor'],
      strip: true,
    });
    assert.ok(state.skinRules > 100 && state.contentRules > 10, `skin ${state.skinRules}, content ${state.contentRules}`);
  });

  test('typing lands in the editor; F10 marks the play time, F2 and F3 their marks, Ctrl+= sizes the text', async () => {
    await setContent(app, '');
    await focusEditorEnd(app);
    await type(app, 'hello');
    await press(app, K.f10);
    await press(app, K.f2);
    await press(app, K.f3);
    await press(app, K.ctrl, '=');
    assert.equal(await content(app, true), '<p>hello<span style="color: #3598db;">【00:00:00】</span>！（）</p>');
    assert.equal(await app.eval('return tinymce.activeEditor.getBody().style.fontSize;'), '26pt');
    await press(app, K.ctrl, '0');
    assert.deepEqual(await app.eval('const s = tinymce.activeEditor.getBody().style; return [s.fontSize, s.lineHeight];'), ['24pt', '1.5']);
    // The view's text size is no part of the content.
    assert.doesNotMatch(await content(app, true), /24pt|26pt/);
  });

  test('keys in the frame reach the play bar as relay messages through the native side', async () => {
    const before = (await relayed(app)).length;
    await focusEditorEnd(app);
    await press(app, K.tab);
    await press(app, K.ctrl, K.up);
    await press(app, K.f5);
    await waitFor(async () => (await relayed(app)).length >= before + 3, { what: 'relay events' });
    assert.deepEqual((await relayed(app)).slice(before), [
      { msg: 'PP', data: null },
      { msg: 'rateUp', data: null },
      { msg: 'ShiftLeft', data: null },
    ]);
    // Tab played nothing without a medium and typed no tab.
    assert.doesNotMatch(await content(app), /\t/);
    await (await app.session.find('button[title="Ai语音识别"], button[aria-label="Ai语音识别"]')).click();
    await waitFor(() => app.eval("return !!document.querySelector('.PlayBar .myAiButton');"), { what: 'the recognition status row' });
    assert.deepEqual((await relayed(app)).at(-1), { msg: 'myAiButton', data: '' });
    await (await app.session.find('button[title="Ai语音识别"], button[aria-label="Ai语音识别"]')).click();
    await waitFor(() => app.eval("return !document.querySelector('.PlayBar .myAiButton');"), { what: 'the row to hide' });
  });

  test('with Enter controlling playback, Enter relays one "PP" and makes no paragraph', async () => {
    await (await app.session.find('.checkbox label:nth-of-type(2), .checkbox .el-checkbox:nth-child(2)')).click().catch(async () => {
      await app.eval("document.querySelectorAll('.checkbox input')[1].click();");
    });
    await waitFor(() => app.eval("return JSON.parse(localStorage.getItem('app-settings') || '{}').useEnter === true;"), { what: 'useEnter' });
    await setContent(app, '<p>ab</p>');
    await focusEditorEnd(app);
    const before = (await relayed(app)).length;
    await press(app, K.enter);
    await waitFor(async () => (await relayed(app)).length > before, { what: 'the relay' });
    assert.deepEqual((await relayed(app)).slice(before), [{ msg: 'PP', data: null }]);
    assert.equal(await content(app, true), '<p>ab</p>');
    await app.eval("document.querySelectorAll('.checkbox input')[1].click();");
    await waitFor(() => app.eval("return JSON.parse(localStorage.getItem('app-settings')).useEnter === false;"), { what: 'useEnter off' });
  });

  test('a picked MP3 plays; keys in the frame pause, change the rate and seek; F10 marks the position', async () => {
    const path = join(dir, 'Interview.MP3');
    writeFileSync(path, silentMp3(30));
    await (await app.session.find('#open_sound')).sendKeys(path);
    await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-pause');"), { timeout: 15000, what: 'playback' });
    assert.equal((await app.invoke('plugin:window|title', { label: 'main' })).ok, 'Velmora录音整理 8.2.0  ♬ Interview.MP3');
    assert.equal(await app.eval("return document.querySelector('.slider .length').textContent;"), '00:00:30');
    await waitFor(() => app.eval("return document.getElementById('NowSecond').textContent !== '00:00:00';"), { timeout: 5000, what: 'the clock' });

    await focusEditorEnd(app);
    await press(app, K.tab);
    await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-play');"), { what: 'pause' });
    const paused = await app.eval("return document.getElementById('NowSecond').textContent;");
    await setContent(app, '');
    await focusEditorEnd(app);
    await press(app, K.f10);
    assert.equal(await content(app, true), `<p><span style="color: #3598db;">【${paused}】</span></p>`);

    await press(app, K.ctrl, K.up);
    await waitFor(() => app.eval("return document.querySelector('#btn-rate .rate').textContent === '1.1';"), { what: 'rate 1.1' });
    const seconds = (t) => t.split(':').reduce((a, b) => a * 60 + Number(b), 0);
    // The sound itself moves at once; the clock stays at the paused time until playback resumes.
    const soundAt = () => app.eval('return Howler._howls.at(-1).seek();');
    const pausedAt = await soundAt();
    await press(app, K.f6);
    await waitFor(async () => Math.abs((await soundAt()) - (pausedAt + 5)) < 0.3, { what: 'the sound to move forward by 5 s' });
    assert.equal(await app.eval("return document.getElementById('NowSecond').textContent;"), paused);
    await press(app, K.tab);
    await waitFor(async () => seconds(await app.eval("return document.getElementById('NowSecond').textContent;")) >= seconds(paused) + 5, {
      what: 'the seek forward',
    });
    await press(app, K.tab);
    await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-play');"), { what: 'pause again' });
  });

  test('a dropped MP3 plays through the shell and sets the title in lower case', async () => {
    const path = join(dir, 'DROPPED.MP3');
    writeFileSync(path, silentMp3(20));
    await seam(app, 'simulate_drop', { paths: [path], position: { x: 400, y: 400 } });
    await waitFor(async () => (await app.invoke('plugin:window|title', { label: 'main' })).ok === 'Velmora录音整理 8.2.0  ♬ dropped.mp3', {
      timeout: 15000,
      what: 'the title',
    });
    await waitFor(
      () => app.eval("return document.querySelector('.slider .length').textContent === '00:00:20' && !!document.querySelector('#btn-play .fa-pause');"),
      {
        timeout: 15000,
        what: 'the dropped medium to play',
      },
    );
    await press(app, K.tab);
  });
});

describe('documents', () => {
  before(async () => {
    await launch();
  });
  after(shutdown);

  const currentFile = () => app.eval("return document.querySelector('.file-name').textContent;");
  const dialogCalls = async () => (await seam(app, 'dialog_calls', {})).ok;

  test('a GBK .txt opens through the open dialog as one paragraph a line, is saved as .doc and reopens the same', async () => {
    const txt = join(dir, '访谈.txt');
    // "第一段 第二段\n第三段" in GBK
    writeFileSync(txt, Buffer.from([0xb5, 0xda, 0xd2, 0xbb, 0xb6, 0xce, 0x20, 0xb5, 0xda, 0xb6, 0xfe, 0xb6, 0xce, 0x0a, 0xb5, 0xda, 0xc8, 0xfd, 0xb6, 0xce]));
    await seam(app, 'dialog_push', { answer: txt });
    await (await app.session.find('#btn-open-doc')).click();
    // The editor writes its blocks one a line.
    await waitFor(async () => (await content(app, true)) === '<p>第一段 第二段</p>\n<p>第三段</p>', { what: 'the opened text' });
    assert.equal(await currentFile(), '访谈.txt');
    assert.deepEqual(JSON.stringify((await dialogCalls()).at(-1)).match(/文档|txt|doc/g), ['文档', 'txt', 'doc']);

    await focusEditorEnd(app);
    await type(app, 'ok');
    const html = await content(app, true);
    assert.match(html, /<p>第三段ok<\/p>$/);
    const doc = join(dir, 'Saved.DOC');
    await seam(app, 'dialog_push', { answer: doc });
    await press(app, K.ctrl, K.shift, 's');
    await waitFor(() => statSync(doc, { throwIfNoEntry: false }), { what: 'the .doc' });
    assert.deepEqual(JSON.stringify((await dialogCalls()).at(-1)).match(/word文档|txt文本文件/g), ['word文档', 'txt文本文件']);
    assert.deepEqual(readFileSync(doc), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(wordHtmlHeader + html)]));
    await waitFor(async () => (await notifications(app)).includes('文件保存成功！'), { what: 'the success notification' });
    await waitFor(async () => (await currentFile()) === 'saved.doc', { what: 'the strip to name the document' });

    await closeNotifications(app);
    await setContent(app, '');
    await seam(app, 'dialog_push', { answer: doc });
    await focusEditorEnd(app);
    await press(app, K.ctrl, 'o');
    await waitFor(async () => (await content(app, true)) === html, { what: 'the reopened .doc' });
  });

  test('Ctrl+S on unchanged content relays nothing; after an edit it saves to the same path without a dialog', async () => {
    const doc = join(dir, 'same.doc');
    await seam(app, 'dialog_push', { answer: doc });
    await setContent(app, '<p>初稿</p>');
    await playBar(app, 'return bar.f_saveAsDoc();');
    await waitFor(() => statSync(doc, { throwIfNoEntry: false }), { what: 'the first save' });
    await focusEditorEnd(app);
    const before = (await relayed(app)).length;
    const asked = (await dialogCalls()).length;
    await press(app, K.ctrl, 's');
    // Nothing is to be relayed: a save would be on its way within this pause.
    await sleep(500);
    assert.deepEqual((await relayed(app)).slice(before), []);
    await type(app, 'x');
    await press(app, K.ctrl, 's');
    await waitFor(async () => (await relayed(app)).slice(before).some((p) => p.msg === 'save'), { what: 'the save relay' });
    await waitFor(() => readFileSync(doc, 'utf8').endsWith('<p>初稿x</p>'), { what: 'the second save' });
    assert.equal((await dialogCalls()).length, asked);
    assert.equal(await currentFile(), 'same.doc');
  });

  test('a .doc without the header is refused with its text, keeping the editor and the path', async () => {
    const foreign = join(dir, 'word.doc');
    writeFileSync(foreign, '<html><body><p>Word</p></body></html>');
    await closeNotifications(app);
    const kept = await content(app, true);
    const path = await currentFile();
    await seam(app, 'dialog_push', { answer: foreign });
    await (await app.session.find('#btn-open-doc')).click();
    const errors = () => app.eval("return [...document.querySelectorAll('.tox-notification--error')].map((n) => n.textContent.trim());");
    await waitFor(async () => (await errors()).length > 0, { what: 'the refusal' });
    assert.deepEqual(await errors(), [
      '【读取失败！】这不是Velmora最后保存的文件,解决方法：用word软件打开该文件,Ctrl+A全选文字,Ctrl+C复制,到Velmora界面中Ctrl+V粘贴打开。',
    ]);
    assert.equal(await content(app, true), kept);
    assert.equal(await currentFile(), path);
  });
});

// A real live run over the virtual microphone, against the stand-in vendor and recogniser.
describe('closing during a recognition', () => {
  let mic;
  let vendor;
  let recognition;
  const vendorData = freshDataDir();
  before(async () => {
    mic = await startVirtualMicrophone();
    vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
    recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
    const services = { ...vendor.services, recognition_ws: recognition.url };
    app = await startApp({ dataDir: freshDataDir(), env: { ...mic.env, VLM_SERVICES: JSON.stringify(services) } });
    await editorReady(app);
    await logIn(app, vendor, '关闭测试员');
    await seam(app, 'dialog_reset');
  });
  after(async () => {
    await shutdown();
    await recognition?.stop();
    await vendor?.stop();
    await mic?.stop();
    await removeQuietly(vendorData);
  });

  const dialogCalls = async () => (await seam(app, 'dialog_calls', {})).ok;

  test('the close guard asks once while a recognition runs: no keeps the window, yes stops it and closes the window', async () => {
    await (await app.session.find('.record-btn')).click();
    await waitFor(() => app.eval("return !!document.querySelector('.record-btn .recording-dot');"), { timeout: 15000, what: 'the live run' });
    await waitFor(() => recognition.runs().at(-1)?.frames > 0, { timeout: 15000, what: 'sound reaching the service' });
    const asked = (await dialogCalls()).length;
    await app.invoke('plugin:window|close', { label: 'main' });
    await waitFor(async () => (await dialogCalls()).length > asked, { what: 'the question' });
    // A second request while the question is open is refused without asking again.
    await app.invoke('plugin:window|close', { label: 'main' });
    // A second question would be asked within this pause.
    await sleep(300);
    const calls = (await dialogCalls()).slice(asked);
    assert.equal(calls.length, 1);
    assert.match(JSON.stringify(calls[0]), /识别任务进行中，确认结束\?/);
    await seam(app, 'dialog_push', { answer: false });
    // The window is to stay: a close that went ahead would take it within this pause.
    await sleep(500);
    assert.equal(await app.eval('return document.readyState;'), 'complete');

    // Yes stops the recognition and closes the window once the stop has ended.
    await seam(app, 'dialog_push', { answer: true });
    await app.invoke('plugin:window|close', { label: 'main' }).catch(() => {});
    await waitFor(
      () =>
        app.eval('return 1;').then(
          () => false,
          () => true,
        ),
      // The stop waits for the service's end of the task and the record's last write.
      { timeout: 30000, what: 'the window to close' },
    );
    assert.equal(recognition.activeRuns(), 0, 'the connection is closed');
  });
});

describe('auto-save and closing', () => {
  before(async () => {
    await launch();
  });
  after(shutdown);

  test('auto-save writes the open document at its interval', async () => {
    const txt = join(dir, 'auto.txt');
    writeFileSync(txt, '开头');
    // The shortest interval the settings take: one minute.
    await app.eval("localStorage.setItem('app-settings', JSON.stringify({ autoSaveTime: 1 }));");
    await app.eval('location.reload();');
    await editorReady(app);
    await rootView(app, 'root.onPlayBar("f_read_file", arguments[0]);', [txt]);
    await waitFor(async () => (await content(app, true)) === '<p>开头</p>', { what: 'the opened text' });
    await (await app.session.find('.autosave-btn')).click();
    await waitFor(() => app.eval("return [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes('自动保存已开启，间隔 1 分'));"), {
      what: 'the auto-save toast',
    });
    const armed = Date.now();
    await focusEditorEnd(app);
    await type(app, 'abc');
    await waitFor(() => readFileSync(txt, 'utf8') === '\ufeff开头abc', { timeout: 75000, interval: 500, what: 'the auto-save' });
    const took = Date.now() - armed;
    assert.ok(took > 55000, `saved after ${took} ms`);
    // The editor's own draft store ran on its 60 s timer meanwhile.
    const draft = await app.eval("return [localStorage.getItem('VLM-autosave-draft'), localStorage.getItem('VLM-autosave-time')];");
    assert.match(draft[0], /开头abc/);
    assert.match(draft[1], /^\d{13}$/);
  });

  test('closing with no recognition running closes the window at once', async () => {
    // The window may go before the call's answer makes it back.
    await app.invoke('plugin:window|close', { label: 'main' }).catch(() => {});
    await waitFor(
      () =>
        app.eval('return 1;').then(
          () => false,
          () => true,
        ),
      { timeout: 5000, what: 'the window to close' },
    );
  });
});

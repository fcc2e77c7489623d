// Work in the editor not saved yet is never replaced without a word, in the real window: an
// open, a drop, a second start with a file, another record sent for proofreading and closing
// the window all ask first, and "no" keeps everything. A save writes what the editor held when
// it was asked, to the file it was asked for, also when the write hangs on a folder that stopped
// answering and another document is opened meanwhile. A document too large to edit is refused
// before it is loaded.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, root, sleep, startApp, startDirectly, waitFor } from './lib/harness.mjs';
import { K, content, editorReady, focusEditorEnd, notifications, press, rootView, seam, setContent, toasts, type } from './lib/editor_page.mjs';
import { logIn } from './lib/account_login.mjs';
import { addTaskRecord } from './lib/taskdb.mjs';
import { wordHtmlHeader } from '../web/frame/documents/wordHtml.js';

const vendorService = await import('../standin/services/vendor.mjs');

const QUESTION = '当前文档有未保存的修改，确定放弃这些修改吗？';
const helper = (name) => join(root, 'build', 'bin', name);

let app;
let vendor;
let user;
let display;
const vendorData = freshDataDir();
const work = freshDataDir();
const files = join(work, 'files');

before(async () => {
  display = await ensureDisplay();
  mkdirSync(files, { recursive: true });
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify(vendor.services) } });
  await editorReady(app);
  user = await logIn(app, vendor, '未保存的人');
  await seam(app, 'dialog_reset');
});

after(async () => {
  await app?.stop();
  await vendor?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(work);
});

const questionsAsked = async () => (await app.invoke('plugin:automation|dialog_calls')).ok.filter((c) => c.message === QUESTION).length;

// Waits for the question about unsaved changes to be asked once more, then answers it.
async function answerQuestion(asked, answer) {
  await waitFor(async () => (await questionsAsked()) === asked + 1, { what: 'the question about unsaved changes' });
  await seam(app, 'dialog_push', { answer });
}

// The user's own words, typed with real keys at the end of the editor.
async function typeOwnText(text) {
  await focusEditorEnd(app);
  await waitFor(() => app.eval("return document.activeElement?.id === 'tinymce_body_ifr' && tinymce.activeEditor.getDoc().hasFocus();"), {
    what: 'the editor to have the focus',
  });
  await type(app, text);
  await waitFor(async () => (await content(app)).endsWith(text), { what: 'the typed text' });
}

const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);
const strip = () => app.eval("return document.querySelector('#KeyBoard').innerText.replace(/\\s+/g, ' ');");

describe('unsaved changes', () => {
  test('an open, a drop and a second start over unsaved text ask first: no keeps it; an opened or saved document is not asked about', async () => {
    const other = join(files, '另一份.txt');
    writeFileSync(other, '另一份文档');
    await setContent(app, '');
    await typeOwnText('我自己写的字');

    const ways = [
      [
        'Ctrl+O',
        async () => {
          await seam(app, 'dialog_push', { answer: other });
          await press(app, K.ctrl, 'o');
        },
      ],
      ['a drop', () => seam(app, 'simulate_drop', { paths: [other], position: { x: 500, y: 500 } })],
      ['a second start', () => startDirectly(app.dataDir, [other])],
    ];
    for (const [way, start] of ways) {
      const asked = await questionsAsked();
      const started = start();
      await answerQuestion(asked, false);
      const second = await started;
      if (way === 'a second start') assert.deepEqual([second.code, second.signal], [0, null], second.stderr);
      // The answer keeps the text: an open that went ahead would replace it within this pause.
      await sleep(500);
      assert.equal(await content(app), '我自己写的字', `${way}: the text stays`);
    }

    // Yes opens the document; once opened, and once saved, it is unchanged: nothing is asked.
    let asked = await questionsAsked();
    await seam(app, 'simulate_drop', { paths: [other], position: { x: 500, y: 500 } });
    await answerQuestion(asked, true);
    await waitFor(async () => (await content(app)) === '另一份文档', { what: 'the dropped document' });
    asked = await questionsAsked();
    const third = join(files, '第三份.txt');
    writeFileSync(third, '第三份文档');
    await seam(app, 'simulate_drop', { paths: [third], position: { x: 500, y: 500 } });
    await waitFor(async () => (await content(app)) === '第三份文档', { what: 'the document dropped over an unchanged one' });
    await typeOwnText('加一句');
    await press(app, K.ctrl, 's');
    await waitFor(() => readFileSync(third, 'utf8') === '\uFEFF第三份文档加一句', { what: 'the save' });
    await seam(app, 'simulate_drop', { paths: [other], position: { x: 500, y: 500 } });
    await waitFor(async () => (await content(app)) === '另一份文档', { what: 'the document dropped over a saved one' });
    assert.equal(await questionsAsked(), asked, 'no question over an opened or a saved document');
  });

  test("the toolbar's new document asks over unsaved text, and the next save asks for a file instead of writing over the last one", async () => {
    const opened = join(files, '旧文档.txt');
    writeFileSync(opened, '旧文档的字');
    await setContent(app, '');
    await seam(app, 'simulate_drop', { paths: [opened], position: { x: 500, y: 500 } });
    await waitFor(async () => (await content(app)) === '旧文档的字', { what: 'the dropped document' });
    await typeOwnText('改');

    const newDocument = async () => (await app.session.find('.tox-tbtn[aria-label="新文件"]')).click();
    const asked = await questionsAsked();
    await newDocument();
    await answerQuestion(asked, false);
    // The answer keeps the text: a new document that went ahead would empty it within this pause.
    await sleep(500);
    assert.equal(await content(app), '旧文档的字改');
    await newDocument();
    await answerQuestion(asked + 1, true);
    await waitFor(async () => (await content(app)) === '', { what: 'the new document' });

    await typeOwnText('新的文字');
    const chosen = join(files, '新的.txt');
    const saveDialogs = async () => (await app.invoke('plugin:automation|dialog_calls')).ok.filter((c) => c.command === 'save').length;
    const dialogsBefore = await saveDialogs();
    await seam(app, 'dialog_push', { answer: chosen });
    await press(app, K.ctrl, 's');
    await waitFor(() => existsSync(chosen) && readFileSync(chosen, 'utf8') === '\uFEFF新的文字', { what: 'the new document saved where the dialog said' });
    assert.equal(await saveDialogs(), dialogsBefore + 1, 'the save asked for a file');
    assert.equal(readFileSync(opened, 'utf8'), '旧文档的字', 'the last document keeps its own text');
  });

  test('corrections in a record under proofreading, then another record sent from the list: asked first, no keeps them', async () => {
    const srt = (text) => `1\n00:00:00,000 --> 00:00:05,000\n${text}\n`;
    const base = { unionid: user.unionid, status: 'completed', usageSec: 5 };
    await addTaskRecord(app, {
      ...base,
      taskId: 'unsaved-a',
      fileName: '🎵 甲.mp3',
      createdAt: Date.now() - 1000,
      results_text: '今天天气很好',
      srt: srt('今天天气很好'),
    });
    await addTaskRecord(app, {
      ...base,
      taskId: 'unsaved-b',
      fileName: '🎵 乙.mp3',
      createdAt: Date.now(),
      results_text: '明天也是晴天',
      srt: srt('明天也是晴天'),
    });
    await setContent(app, '');

    const sendFromList = async (name) => {
      await app.eval("document.querySelector('.jiaodui-btn').click();");
      await waitFor(
        () => app.eval("return [...document.querySelectorAll('.jiaodui-list tbody tr')].some((r) => r.textContent.includes(arguments[0]));", [name]),
        {
          what: `${name} in the proofreading list`,
        },
      );
      await waitFor(() => app.eval('return !document.querySelector(\'[class*="-enter-active"]\')'), { what: 'the list to open' });
      await app.eval(
        "[...document.querySelectorAll('.jiaodui-list tbody tr')].find((r) => r.textContent.includes(arguments[0])).querySelector('.jiaodui-send').click();",
        [name],
      );
    };
    await sendFromList('甲.mp3');
    await waitFor(async () => (await strip()).includes('高亮校对：开 已加载字幕 1 条'), { what: 'proofreading on' });
    assert.equal(await content(app), '今天天气很好');

    // The cue under the play position, corrected with real keys inside its highlight.
    await rootView(app, "root.onPlayBar('f_updateHighlight', 1);");
    await waitFor(() => app.eval("return !!tinymce.activeEditor.getBody().querySelector('[data-highlight]');"), { what: 'the highlight' });
    await app.eval(`const ed = tinymce.activeEditor; const span = ed.getBody().querySelector('[data-highlight="true"]');
      ed.focus(); const r = ed.dom.createRng(); r.setStart(span.firstChild, 2); r.collapse(true); ed.selection.setRng(r);`);
    await type(app, '的');
    await waitFor(async () => (await toasts(app)).includes('字幕已同步修改'), { what: 'the correction reaching the cue' });

    const asked = await questionsAsked();
    await sendFromList('乙.mp3');
    await answerQuestion(asked, false);
    // The answer keeps the corrections: a record sent anyway would replace them within this pause.
    await sleep(500);
    assert.equal(await content(app), '今天的天气很好');
    assert.ok((await strip()).includes('高亮校对：开 已加载字幕 1 条'));
    assert.ok(await shown('.jiaodui-list'), 'the list stays open');

    await app.eval(
      "[...document.querySelectorAll('.jiaodui-list tbody tr')].find((r) => r.textContent.includes('乙.mp3')).querySelector('.jiaodui-send').click();",
    );
    await answerQuestion(asked + 1, true);
    await waitFor(async () => (await content(app)) === '明天也是晴天', { what: 'the other record in the editor' });
  });
});

describe('saves', () => {
  test('a save that hangs on a stalled folder writes its own text there, and the document opened meanwhile saves to its own file', async (t) => {
    if (!existsSync(helper('stalled_folder'))) return t.skip('the test helper is not built');
    const share = join(work, 'share');
    mkdirSync(share, { recursive: true });
    const stall = spawn(helper('stalled_folder'), [share], { stdio: ['pipe', 'pipe', 'pipe'] });
    let said = '';
    stall.stdout.on('data', (d) => (said += d));
    let failed = '';
    stall.stderr.on('data', (d) => (failed += d));
    const ended = new Promise((res) => stall.on('exit', res));
    try {
      await waitFor(() => said.includes('ready') || failed, { what: 'the stalled folder' });
      if (!said.includes('ready')) return t.skip(failed.trim());

      await setContent(app, '');
      await typeOwnText('甲的文字');
      const a = join(share, '甲.doc');
      await seam(app, 'dialog_push', { answer: a });
      await app.eval("document.querySelector('.save-as').click();");
      await waitFor(() => said.includes('held'), { what: 'the write to hang' });

      // Another document opened while that write hangs; the question is answered with yes.
      const b = join(files, '乙.txt');
      writeFileSync(b, '乙的文字');
      await seam(app, 'dialog_push', { answer: b });
      await seam(app, 'dialog_push', { answer: true });
      await app.eval("document.querySelector('#btn-open-doc').click();");
      await waitFor(async () => (await content(app)) === '乙的文字', { what: 'the other document' });
      // Its save goes to its own file at once, past the write that hangs.
      await typeOwnText('补');
      await press(app, K.ctrl, 's');
      await waitFor(() => readFileSync(b, 'utf8') === '\uFEFF乙的文字补', { what: 'the other document saved to its own file' });
      await waitFor(async () => (await notifications(app)).some((n) => n.includes('文件仍在写入中')), { what: 'the word that the write still runs' });

      stall.stdin.end();
      await ended;
      await waitFor(() => existsSync(a), { what: 'the hung write to land' });
      assert.equal(readFileSync(a, 'utf8'), `\uFEFF${wordHtmlHeader}<p>甲的文字</p>`);
      // The current document is still the one shown: the next save writes it to its own file.
      await typeOwnText('再');
      await press(app, K.ctrl, 's');
      await waitFor(() => readFileSync(b, 'utf8') === '\uFEFF乙的文字补再', { what: 'the next save' });
      assert.equal(readFileSync(a, 'utf8'), `\uFEFF${wordHtmlHeader}<p>甲的文字</p>`);
      assert.ok((await strip()).includes('乙.txt'), await strip());
    } finally {
      stall.kill('SIGKILL');
    }
  });

  test('a document too large to edit is refused with a message before it is loaded, without a question', async () => {
    await setContent(app, '');
    await typeOwnText('小小的草稿');
    const big = join(files, '很大的文档.doc');
    const paragraph = (i) => `<p>第${i}段：今天我们讨论了项目的进展情况以及下一步的安排。</p>`;
    writeFileSync(big, wordHtmlHeader + Array.from({ length: 300000 }, (_, i) => paragraph(i)).join(''));
    const asked = await questionsAsked();
    await seam(app, 'simulate_drop', { paths: [big], position: { x: 500, y: 500 } });
    await waitFor(async () => (await notifications(app)).some((n) => n.includes('文档过大')), { timeout: 60000, what: 'the refusal' });
    const [refusal] = (await notifications(app)).filter((n) => n.includes('文档过大'));
    assert.match(refusal, /^【读取失败！】文档过大（约 \d+ 万字符，300000 个段落）/);
    assert.equal(await content(app), '小小的草稿');
    assert.equal(await questionsAsked(), asked);
  });
});

describe('closing the window', () => {
  test('with unsaved text asks first: no keeps the window, yes closes it', async (t) => {
    if (!existsSync(helper('x11_close_window'))) return t.skip('the test helper is not built');
    const program = Number(
      execFileSync('pgrep', ['-P', String(app.driver.pid)], { encoding: 'utf8' })
        .trim()
        .split('\n')[0],
    );
    const alive = () => existsSync(`/proc/${program}`) && !readFileSync(`/proc/${program}/stat`, 'utf8').includes(') Z ');
    const closeButton = () => execFileSync(helper('x11_close_window'), [String(program)], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    await setContent(app, '');
    await typeOwnText('还没保存的字');
    let asked = await questionsAsked();
    closeButton();
    await answerQuestion(asked, false);
    // The window is to stay: a close that went ahead would end the program within this pause.
    await sleep(1000);
    assert.ok(alive(), 'the window stays');
    assert.equal(await content(app), '还没保存的字');
    asked = await questionsAsked();
    closeButton();
    await waitFor(async () => (await questionsAsked()) === asked + 1, { what: 'the question again' });
    await app.invoke('plugin:automation|dialog_push', { answer: true }).catch(() => {});
    await waitFor(() => !alive(), { what: 'the program to end', timeout: 15000 });
  });
});

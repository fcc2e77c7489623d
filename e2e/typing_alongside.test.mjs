// The user and a recognition run write into the editor at the same time, in the real window:
// a file of real speech is streamed through the stand-in recogniser while the user clicks into
// the text and types, or opens a document of their own. The user's words stand whole where they
// were typed, the run's sentences whole at the end, and a document opened meanwhile gets nothing
// of the run, whose record is complete all the same.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, freePort, freshDataDir, removeQuietly, waitFor, sleep } from './lib/harness.mjs';
import { logIn, taskRecords } from './lib/account_login.mjs';
import { K, content, editorReady, focusEditorEnd, press, seam, setContent, type } from './lib/editor_page.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import { pcmToWav, speakPcm, wordsFound } from '../standin/lib/speech.mjs';

const vendorService = await import('../standin/services/vendor.mjs');

let app;
let vendor;
let recognition;
const vendorData = freshDataDir();
const work = freshDataDir();

const spoken = [
  'please open the window and turn on the light',
  'we will meet at the station at noon',
  'the train leaves at seven in the evening',
  'bring your coat because it may rain today',
  'call me when you arrive at the hotel',
];
const speech = join(work, 'talk.wav');

before(async () => {
  writeFileSync(speech, pcmToWav(speakPcm(spoken, { gapMs: 700, tailMs: 700 })));
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify({ ...vendor.services, recognition_ws: recognition.url }) } });
  await editorReady(app);
  await logIn(app, vendor, '边听边写');
  await seam(app, 'dialog_reset');
});

after(async () => {
  await app?.stop();
  await recognition?.stop();
  await vendor?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(work);
});

// The editor's text as the body holds it, paragraphs run together.
const bodyText = () => app.eval("return tinymce.activeEditor.getBody().textContent.replace(/\\uFEFF/g, '');");
const fileRunning = () => app.eval("return !!document.querySelector('.audio-ai-button .processing-indicator');");
const promptShown = () => app.eval("return [...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent !== null);");

// The stream starter's file chooser answered with the speech file.
async function startFileRun() {
  const known = await taskRecords(app);
  await app.eval("document.querySelector('#audio_ai').value = '';");
  await (await app.session.find('#audio_ai')).sendKeys(speech);
  await waitFor(() => fileRunning(), { timeout: 10000, what: 'the file run to start' });
  return known;
}

async function completedRecord(known) {
  return waitFor(async () => (await taskRecords(app)).find((r) => !known.some((k) => k.id === r.id) && r.status === 'completed'), {
    timeout: 90000,
    what: 'the completed record',
  });
}

// The subtitle prompts at the end of runs are turned down, so that they take no keys.
const turnDownPrompts = () =>
  app.eval(`for (const box of document.querySelectorAll('.el-message-box')) {
    if (box.offsetParent === null) continue;
    [...box.querySelectorAll('.el-message-box__btns button')].find((b) => !b.classList.contains('el-button--primary')).click();
  }`);

async function dismissPrompt() {
  await waitFor(() => promptShown(), { what: 'the subtitle save prompt' });
  await turnDownPrompts();
  await waitFor(async () => !(await promptShown()), { what: 'the prompt to close' });
}

// A real click of the pointer on the left half of the `index`th character of the first line.
async function clickIntoFirstLine(index) {
  const at = await app.eval(
    `const frame = document.querySelector('#tinymce_body_ifr').getBoundingClientRect();
     const doc = tinymce.activeEditor.getDoc();
     const text = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT).nextNode();
     const r = doc.createRange(); r.setStart(text, arguments[0]); r.setEnd(text, arguments[0] + 1);
     const box = r.getBoundingClientRect();
     return { x: Math.round(frame.left + box.left + 1), y: Math.round(frame.top + box.top + box.height / 2) };`,
    [index],
  );
  await app.session.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: at.x, y: at.y },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await app.session.releaseActions();
}

// Where the caret stands, as an offset into the body's text; null for a selection.
const caretOffset = () =>
  app.eval(`const ed = tinymce.activeEditor; const r = ed.selection.getRng(); if (!r.collapsed) return null;
    const before = ed.getDoc().createRange(); before.setStart(ed.getBody(), 0); before.setEnd(r.startContainer, r.startOffset);
    return before.toString().replace(/\\uFEFF/g, '').length;`);

describe('while a file run types into the editor', () => {
  test('a word typed into the first line stands whole where it was typed, and the rest is the record', async () => {
    await setContent(app, '');
    const known = await startFileRun();
    await waitFor(async () => (await bodyText()).length >= 12, { timeout: 60000, what: 'the first sentence to come in' });
    await clickIntoFirstLine(4);
    await waitFor(() => app.eval("return document.activeElement?.id === 'tinymce_body_ifr' && tinymce.activeEditor.getDoc().hasFocus();"), {
      what: 'the editor to have the focus',
    });
    // The click put the caret before the fifth character.
    const at = 4;
    const before = await bodyText();
    await type(app, 'USERTEXT', { gap: 150 });
    const during = await bodyText();
    assert.ok(during.length > before.length + 'USERTEXT'.length, 'the run went on typing while the user typed');

    const record = await completedRecord(known);
    assert.ok(wordsFound(spoken.join(' '), record.results_text) >= 0.6, `record: ${record.results_text}`);
    const typed = await waitFor(
      async () => {
        const text = await bodyText();
        return text.replace('USERTEXT', '') === record.results_text && text;
      },
      { timeout: 30000, what: "the editor to hold the record's text and the typed word" },
    );
    assert.equal(typed.indexOf('USERTEXT'), at, `the word where it was typed: ${typed}`);
    assert.equal(await caretOffset(), at + 'USERTEXT'.length, 'the caret after the typed word');
    await dismissPrompt();
  });

  test('a document opened during the run gets nothing of it, in the editor or in its file; the record is whole', async () => {
    await turnDownPrompts();
    await setContent(app, '');
    const notes = join(work, 'notes.txt');
    writeFileSync(notes, '会议纪要第一行');
    const known = await startFileRun();
    await waitFor(async () => (await bodyText()).length >= 5, { timeout: 60000, what: 'the run to start typing' });
    // The open dialog answers with the file; the question about the run's text, not saved
    // anywhere, with yes.
    await seam(app, 'dialog_push', { answer: notes });
    await seam(app, 'dialog_push', { answer: true });
    await focusEditorEnd(app);
    const typedSoFar = await bodyText();
    await press(app, K.ctrl, 'o');
    await waitFor(async () => (await content(app)).startsWith('会议纪要第一行'), { what: 'the document in the editor' });

    const record = await completedRecord(known);
    assert.ok(wordsFound(spoken.join(' '), record.results_text) >= 0.6, `record: ${record.results_text}`);
    assert.ok(record.results_text.startsWith(typedSoFar), `the record holds what was typed before the open: ${record.results_text}`);
    await dismissPrompt();
    // Nothing of the run is to reach the document: what was still to type of it would all be
    // typed, 20 characters a second, within this pause.
    await sleep(record.results_text.length * 50 + 1000);
    assert.equal(await content(app), '会议纪要第一行');

    await focusEditorEnd(app);
    await type(app, '补充');
    await press(app, K.ctrl, 's');
    await waitFor(() => existsSync(notes) && readFileSync(notes, 'utf8').includes('补充'), { what: 'the document saved' });
    assert.equal(readFileSync(notes, 'utf8'), '\uFEFF会议纪要第一行补充');
  });
});

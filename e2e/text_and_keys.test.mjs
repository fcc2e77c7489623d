// The user's own text and keys in the real window: a plain-text document comes back from an
// open and a save as it was; text typed next to a time mark never joins the mark, however the
// caret got there; a key that a list takes is not also the play bar's; the recording dot blinks
// in its phase.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { K, content, editorReady, focusEditorEnd, press, seam, setContent, silentMp3, type } from './lib/editor_page.mjs';

let app;
let dir;

before(async () => {
  app = await startApp({ dataDir: freshDataDir() });
  dir = join(app.dataDir, 'docs');
  mkdirSync(dir, { recursive: true });
  await editorReady(app);
});

after(async () => {
  await app?.stop();
  if (app) await removeQuietly(app.dataDir);
});

const left = '\uE012';
const right = '\uE014';
const MARK = '<span style="color: #3598db;">【00:00:00】</span>';

test('a .txt with blanks, empty lines and several lines opens and saves unchanged', async () => {
  const text = 'hello world\n第二行 文字\n\n  two  blanks inside, two at the ends  \n最后一行';
  const path = join(dir, 'notes.txt');
  writeFileSync(path, `${text}\n`);
  await focusEditorEnd(app);
  await seam(app, 'dialog_push', { answer: path });
  await press(app, K.ctrl, 'o');
  await waitFor(() => app.eval("return document.querySelector('.file-name').textContent === 'notes.txt';"), { what: 'the document opened' });
  assert.equal(await app.eval('return tinymce.activeEditor.getBody().querySelectorAll("p").length;'), 5);
  // The play bar's save button saves whether or not the text changed.
  await app.eval("document.querySelector('.save').click();");
  await waitFor(() => readFileSync(path, 'utf8').startsWith('\uFEFF'), { what: 'the save' });
  // The byte-order mark written, the final line break aside: the same text.
  assert.equal(readFileSync(path, 'utf8'), `\uFEFF${text}`);
});

test('text typed after a time mark stays outside it: after Left, after Left Left Right, after an undo', async () => {
  const cases = [
    ['Left', [left], 'x'],
    ['Left Left Right', [left, left, right], 'y'],
  ];
  for (const [name, keys, typed] of cases) {
    await setContent(app, '');
    await focusEditorEnd(app);
    await type(app, '问');
    await press(app, K.f10);
    await type(app, keys);
    await type(app, typed);
    assert.equal(await content(app, true), `<p>问${MARK}${typed}</p>`, name);
  }
  await setContent(app, '');
  await focusEditorEnd(app);
  await type(app, '问');
  await press(app, K.f10);
  await type(app, 'ab');
  await press(app, K.ctrl, 'z');
  await waitFor(async () => !(await content(app)).includes('ab'), { what: 'the undo' });
  await type(app, 'z');
  await press(app, K.enter);
  await type(app, '下一段');
  assert.equal(await content(app, true), `<p>问${MARK}z</p>\n<p>下一段</p>`);

  const path = join(dir, 'marks.doc');
  await seam(app, 'dialog_push', { answer: path });
  await app.eval("document.querySelector('.save-as').click();");
  await waitFor(() => existsSync(path), { what: 'the saved .doc' });
  const doc = readFileSync(path, 'utf8');
  assert.ok(doc.endsWith(`<p>问${MARK}z</p>\n<p>下一段</p>`), doc);
  assert.equal(doc.lastIndexOf('\uFEFF'), 0);
});

test('Esc on the proofreading list closes the list and leaves a paused medium paused', async () => {
  const path = join(dir, 'talk.mp3');
  writeFileSync(path, silentMp3(30));
  await (await app.session.find('#open_sound')).sendKeys(path);
  await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-pause');"), { timeout: 15000, what: 'playback' });
  await (await app.session.find('#btn-play')).click();
  await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-play') && !Howler._howls.at(-1).playing();"), { what: 'the pause' });
  await (await app.session.find('.jiaodui-btn')).click();
  const listShown = () => app.eval("const l = document.querySelector('.jiaodui-list'); return !!l && l.getClientRects().length > 0;");
  await waitFor(listShown, { what: 'the proofreading list' });
  await press(app, '\uE00C');
  await waitFor(async () => !(await listShown()), { what: 'the list to close' });
  // A play started by the Esc would show within this pause.
  await sleep(1000);
  assert.equal(await app.eval('return Howler._howls.at(-1).playing();'), false);
  assert.equal(await app.eval("return !!document.querySelector('#btn-play .fa-play');"), true);
});

test('the recording dots are visible for the first half of each 1.5 s cycle', async () => {
  // A dot shows only during a run; one is put into each button as the bar draws it, with the
  // bar's own style, and its animation is read at set moments of the cycle.
  const opacities = await app.eval(`
    const out = {};
    for (const [button, cls] of [['.record-btn', 'recording-dot'], ['.audio-ai-button', 'processing-indicator']]) {
      const host = document.querySelector(button);
      const dot = document.createElement('span');
      for (const a of host.attributes) if (a.name.startsWith('data-v-')) dot.setAttribute(a.name, '');
      dot.className = cls;
      host.appendChild(dot);
      const [animation] = dot.getAnimations();
      animation.pause();
      out[cls] = [10, 300, 700, 760, 1100, 1400, 1510].map((t) => { animation.currentTime = t; return getComputedStyle(dot).opacity; });
      dot.remove();
    }
    return out;`);
  const expected = ['1', '1', '1', '0', '0', '0', '1'];
  assert.deepEqual(opacities, { 'recording-dot': expected, 'processing-indicator': expected });
});

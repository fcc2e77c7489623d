// The look of the main window as a user meets it: panels that do not cover each other or the
// tool bar, the dark skin reaching the member centre and the component library, the editor's
// Chinese texts, its word count following the typing feed, and the product title on a native
// dialog the page opens without a title of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, startApp, waitFor } from './lib/harness.mjs';
import { editorReady, overlaps, playBar, rects, setContent, settled } from './lib/editor_page.mjs';

const PRODUCT = 'Velmora录音整理';
const hasXdotool = (process.env.PATH ?? '').split(':').some((d) => d && existsSync(join(d, 'xdotool')));

let app;
let display;

async function shot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
}

const x11 = (cmd, ...args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display } }).toString();
const style = (selector, property) =>
  app.eval('const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e)[arguments[1]] : null;', [selector, property]);
const words = () => app.eval("return Number.parseInt(document.querySelector('.tox-statusbar__wordcount').textContent, 10);");
// The editor's text with its blanks as one kind (a blank typed last is held as a no-break space).
const text = async () => (await app.eval("return tinymce.activeEditor.getContent({ format: 'text' });")).replace(/\s+/g, ' ').trim();

before(async () => {
  display = await ensureDisplay();
  app = await startApp();
});
after(() => app?.stop());

test("the auto-save toast, as at start-up, stands clear of the play bar and the editor's tool bar", async () => {
  await editorReady(app);
  await waitFor(async () => (await rects(app, '.el-message')).length === 0 && (await rects(app, '#KeyBoard .autosave-btn')).length === 1, {
    timeout: 20000,
    what: 'the start-up toast to go and the status strip',
  });
  // The switch in the strip arms auto-save again, which shows the start-up toast at the top.
  await app.eval("document.querySelector('#KeyBoard .autosave-btn').click();");
  const toast = await waitFor(
    () =>
      app.eval(`const m = [...document.querySelectorAll('.el-message')].find((e) => e.textContent.includes('间隔'));
        if (!m || /-enter-active/.test(m.className)) return null;
        const r = m.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };`),
    { what: 'the toast in place' },
  );
  const controls = await rects(app, '.PlayBar .buttons button, .tox-toolbar__primary .tox-tbtn');
  assert.ok(controls.length > 30);
  assert.deepEqual(
    controls.filter((c) => overlaps(c, toast)),
    [],
  );
  await app.eval("document.querySelector('#KeyBoard .autosave-btn').click();");
});

test('the word count follows the typing feed text by text, while it goes on typing', async () => {
  const first = 'one two three four five ';
  const second = 'and then a much longer sentence follows it for a good while yet ';
  // Every count the status bar shows, with the length of the text at that moment.
  await app.eval(`window.__counts = []; const el = document.querySelector('.tox-statusbar__wordcount');
    new MutationObserver(() => __counts.push([Number.parseInt(el.textContent, 10), tinymce.activeEditor.getContent({ format: 'text' }).length]))
      .observe(el, { childList: true, characterData: true, subtree: true });`);
  await playBar(app, 'bar.typewriterInsert(arguments[0]); bar.typewriterInsert(arguments[1]);', [first, second]);
  await waitFor(async () => (await text()) === (first + second).trim(), { timeout: 90000, interval: 250, what: 'the feed to end' });
  await waitFor(async () => (await words()) === 18, { what: 'the final count' });
  // The first text's count showed while the second was still being typed.
  const counts = await app.eval('return window.__counts;');
  assert.ok(
    counts.some(([n, length]) => n >= 5 && length < (first + second).trim().length),
    JSON.stringify(counts),
  );
});

test("the editor speaks Chinese in the configured plugins' dialogs", async () => {
  await app.eval("tinymce.activeEditor.execCommand('mceImage');");
  await waitFor(() => app.eval("return !!document.querySelector('.tox-dialog');"), { what: 'the image dialog' });
  await settled(app);
  await shot('look-image-dialog');
  const dialog = await app.eval("return document.querySelector('.tox-dialog').innerText;");
  assert.match(dialog, /插入\/编辑图片/);
  assert.doesNotMatch(dialog, /Insert\/edit image|Image is decorative|Show caption|Upload/);
  await app.eval('document.querySelector(\'.tox-dialog .tox-button--secondary, .tox-dialog [title="Close"], .tox-dialog .tox-button--icon\').click();');
  await waitFor(async () => !(await app.eval("return !!document.querySelector('.tox-dialog');")), { what: 'the dialog to close' });
});

test("the proofreading save bar covers neither the recognition status row nor the text's first line", async () => {
  // The feed's text of the test before is let go: the record replaces it without a question.
  await setContent(app, '');
  await app.eval(
    "tinymce.editorComponent.setTaskToEditor({ id: 9, fileName: 'a.mp3', results_text: arguments[0], srt: '1\\n00:00:00,000 --> 00:00:02,000\\n今天天气很好\\n' });",
    ['今天天气很好，我们一起去公园。'.repeat(8)],
  );
  await waitFor(async () => (await rects(app, '.editor-task-info')).length === 1, { what: 'the save bar' });
  await app.eval('document.querySelector(\'.tox-tbtn[aria-label="Ai语音识别"]\').click();');
  await waitFor(async () => (await rects(app, '.myAiButton')).length === 1, { what: 'the recognition status row' });
  await settled(app);
  await shot('look-save-bar');
  const [bar] = await rects(app, '.editor-task-info');
  const [row] = await rects(app, '.myAiButton');
  assert.equal(overlaps(bar, row), false);
  // The first line of the text, in the page's coordinates.
  const line = await app.eval(`const frame = document.querySelector('.tox-edit-area iframe').getBoundingClientRect();
    const r = tinymce.activeEditor.getBody().querySelector('p').getClientRects()[0];
    return { left: frame.left + r.left, right: frame.left + r.right, top: frame.top + r.top, bottom: frame.top + r.bottom };`);
  assert.equal(overlaps(bar, line), false);
  await app.eval('document.querySelector(\'.tox-tbtn[aria-label="Ai语音识别"]\').click();');
});

test('the dark skin reaches the editor, the component library and the member centre', async () => {
  await app.eval("document.querySelector('#btn-skin').click();");
  await waitFor(async () => (await style('.tox-toolbar__primary', 'backgroundColor')) === 'rgb(34, 47, 62)', { what: 'the dark tool bar' });
  await app.eval("document.querySelector('#btn-settings').click();");
  await waitFor(async () => (await rects(app, '.member-overlay .setting-card')).length > 0, { what: 'the settings page' });
  await settled(app);
  await shot('look-dark-member');
  const dark = (rgb) => {
    const [r, g, b] = rgb.match(/\d+/g).map(Number);
    return r + g + b < 3 * 100;
  };
  for (const selector of ['.member-panel', '.member-panel .setting-card', '.member-panel .chat-thread', '.member-panel .el-input-number .el-input__wrapper']) {
    const bg = await style(selector, 'backgroundColor');
    assert.ok(bg && dark(bg), `${selector} is ${bg}`);
  }
  assert.ok(!dark(await style('.member-panel .setting-card-header', 'color')), 'the titles are light on the dark panels');
  await app.eval("document.querySelector('.member-close').click();");
  await app.eval("document.querySelector('#btn-skin').click();");
  await waitFor(async () => (await style('.tox-toolbar__primary', 'backgroundColor')) === 'rgb(255, 255, 255)', { what: 'the light tool bar again' });
});

test('a dialog opened without a title carries the product title', { skip: !hasXdotool && 'xdotool is not installed' }, async () => {
  await app.invoke('plugin:automation|dialog_use_native', { native: true });
  try {
    await app.eval(
      "window.__answer = 'pending'; window.__SHELL_INTERNALS__.invoke('plugin:dialog|save', { options: { filters: [{ name: 'SRT字幕', extensions: ['srt'] }] } }).then((v) => (window.__answer = v), (e) => (window.__answer = String(e)));",
    );
    // Every window of the program with its name, class and size.
    const windows = () =>
      [...x11('xwininfo', '-root', '-tree').matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)": \("[^"]*" "[^"]*"\)\s+(\d+)x(\d+)/gm)].map(([, id, name, w, h]) => ({
        id,
        name,
        w: +w,
        h: +h,
      }));
    // The chooser: a window of its own, larger than a tooltip or the group leader.
    const chooser = () => windows().find((w) => w.w > 400 && w.h > 300 && w.name !== `${PRODUCT} 8.2.0`);
    const dialog = await waitFor(chooser, { timeout: 15000, what: 'the save dialog' });
    assert.equal(dialog.name, PRODUCT);
    assert.deepEqual(
      windows().filter((w) => w.name === 'vlm_rec'),
      [],
    );
    await shot('look-native-dialog');
    x11('xdotool', 'windowfocus', dialog.id);
    x11('xdotool', 'key', 'Escape');
    await waitFor(async () => (await app.eval('return window.__answer')) !== 'pending', { what: 'the dialog to close' });
  } finally {
    await app.invoke('plugin:automation|dialog_use_native', { native: false });
  }
});

// Driving the main window's page in end-to-end tests: keys through WebDriver, the editor's
// content, the root view's and the play bar's exposed methods, the automation seams, and
// media fixtures.
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';

// An MP3 of silence: MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz whose side
// information and main data are all zero, which every decoder plays as silence.
export function silentMp3(seconds) {
  const frameLength = Math.floor((144 * 128000) / 44100); // 417 bytes, 1152 samples
  const frames = Math.ceil((seconds * 44100) / 1152);
  const out = Buffer.alloc(frames * frameLength);
  for (let i = 0; i < frames; i++) out.set([0xff, 0xfb, 0x90, 0x00], i * frameLength);
  return out;
}

// WebDriver's key values.
export const K = {
  ctrl: '\uE009',
  shift: '\uE008',
  tab: '\uE004',
  enter: '\uE007',
  backspace: '\uE003',
  up: '\uE013',
  f2: '\uE032',
  f3: '\uE033',
  f5: '\uE035',
  f6: '\uE036',
  f10: '\uE03A',
};

// Key presses go where the focus is, inside the editor's frame once it has it.
export async function press(app, ...keys) {
  const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))];
  await app.session.actions([{ type: 'key', id: 'keyboard', actions }]);
  await app.session.releaseActions();
}

// Keys pressed one after another (the characters of a text, or a list of keys), `gap` ms from
// one press to the next.
export async function type(app, text, { gap = 0 } = {}) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }, ...(gap ? [{ type: 'pause', duration: gap }] : [])]);
  await app.session.actions([{ type: 'key', id: 'keyboard', actions }]);
}

// Moves the real pointer to the middle of an element (or to a point of the page).
export async function pointAt(app, selector, { x = 0, y = 0 } = {}) {
  const origin = selector ? (await app.session.find(selector)).ref : 'viewport';
  await app.session.actions([
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin, x, y }] },
  ]);
}

export async function editorReady(app) {
  await waitFor(() => app.eval('return !!(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized)'), {
    timeout: 20000,
    what: 'the editor',
  });
  // The status strip is hosted 500 ms after the editor announced itself.
  await waitFor(() => app.eval("return !!document.querySelector('.tox-statusbar #KeyBoard .boxs')"), { what: 'the status strip' });
}

export async function focusEditorEnd(app) {
  await app.eval(`const ed = tinymce.activeEditor; ed.focus(); ed.selection.select(ed.getBody(), true); ed.selection.collapse(false);`);
}

export const content = (app, html = false) => app.eval(`return tinymce.activeEditor.getContent(${html ? '' : "{ format: 'text' }"});`);
// The content of a document just opened: nothing in it counts as unsaved.
export const setContent = (app, html) =>
  app.eval(
    `const ed = tinymce.activeEditor; const view = window.__vlmViews && window.__vlmViews.TinymceEditor;
     if (view) view.setContent(arguments[0]); else ed.setContent(arguments[0]);
     ed.undoManager.clear(); ed.setDirty(false);`,
    [html],
  );
export const notifications = (app) => app.eval("return [...document.querySelectorAll('.tox-notification')].map((n) => n.textContent.trim());");
export const closeNotifications = (app) => app.eval('tinymce.activeEditor.notificationManager.getNotifications().forEach((n) => n.close());');
export const toasts = (app) => app.eval("return [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim());");
export const title = async (app) => (await app.invoke('plugin:window|title', { label: 'main' })).ok;

// The methods the root view, the play bar and the editor expose, as the page offers them under
// automation (window.__vlmViews); a view that is not mounted yet fails the call.
const view = (name, as) =>
  `const ${as} = window.__vlmViews && window.__vlmViews[${JSON.stringify(name)}]; if (!${as}) throw new Error('the view ${name} is not mounted');`;
export const rootView = (app, call, args = []) => app.eval(`${view('App', 'root')} ${call}`, args);
export const playBar = (app, call, args = []) => app.eval(`${view('PlayBar', 'bar')} ${call}`, args);
export const editorView = (app, call, args = []) => app.eval(`${view('TinymceEditor', 'editor')} ${call}`, args);

// A seam of the automation mode; a missing one fails the test that needs it.
export async function seam(app, name, args) {
  const r = await app.invoke(`plugin:automation|${name}`, args);
  assert.ok(!r.err, `plugin:automation|${name}: ${r.err}`);
  return r;
}

export const relayed = async (app) => (await app.events('corvane_playbar')).map((e) => e.payload);

// Rectangles of the elements a selector finds, in page pixels.
export const rects = (app, selector) =>
  app.eval(
    'return [...document.querySelectorAll(arguments[0])].filter((e) => e.getClientRects().length).map((e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; });',
    [selector],
  );

export const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Waits until the page has drawn a frame with no transition or finite animation left running,
// so what is measured or pictured next is where it comes to rest.
export async function settled(app) {
  await waitFor(
    () =>
      app.session.executeAsync(
        `const done = arguments[0];
         requestAnimationFrame(() => requestAnimationFrame(() =>
           done(document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity))));`,
      ),
    { what: 'the page to come to rest' },
  );
}

// The screenshot of the page as PNG bytes.
export async function screenshot(app) {
  return Buffer.from(await app.session.screenshot(), 'base64');
}

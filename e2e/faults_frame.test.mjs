// Faults a user met in the frame around the editor, each in the real window: settings boxes
// emptied by the keyboard, tooltips and toasts over the controls, the dark skin, texts that
// wrap or run together, and an address that cannot be opened.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { K, editorReady, overlaps, pointAt, press, rects, toasts } from './lib/editor_page.mjs';

let app;

async function launch(env = {}) {
  const dataDir = freshDataDir();
  app = await startApp({ dataDir, env: typeof env === 'function' ? env(dataDir) : env });
  await editorReady(app);
}

async function shutdown() {
  const dataDir = app?.dataDir;
  await app?.stop();
  app = undefined;
  if (dataDir) await removeQuietly(dataDir);
}

const click = async (selector) => (await app.session.find(selector)).click();
const stored = async () => JSON.parse((await app.eval('return localStorage.getItem("app-settings");')) || '{}');
// The tooltips on screen, by their text.
const shownTips = () =>
  app.eval(
    "return [...document.querySelectorAll('.el-popper[role=tooltip]')].filter((p) => p.getAttribute('aria-hidden') !== 'true' && getComputedStyle(p).display !== 'none' && p.getClientRects().length).map((p) => p.textContent.trim());",
  );

// Contrast of two CSS colours as the WCAG defines it.
const contrastScript = `
  function rgb(text) { const m = text.match(/[\\d.]+/g).map(Number); return m.slice(0, 3); }
  function lum([r, g, b]) { const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); }
  function contrast(a, b) { const [x, y] = [lum(rgb(a)), lum(rgb(b))].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); }`;

describe('settings and the play bar', () => {
  before(() => launch());
  after(shutdown);

  test('an emptied number box keeps the last valid value, in the store, in storage and on screen', async () => {
    await click('#btn-settings');
    await waitFor(() => app.eval("return !!document.querySelector('.set-backSetp input');"), { what: 'the settings page' });
    await click('.set-autoSave');
    await waitFor(async () => (await stored()).autoSave === true, { what: 'auto-save on' });
    for (const key of ['backSetp', 'autoSaveTime']) {
      await click(`.set-${key} input`);
      await press(app, K.ctrl, 'a');
      await press(app, K.backspace);
      // Leaving the box: a click on the page's title.
      await click('.system-settings .card-title');
      await waitFor(() => app.eval('return document.querySelector(arguments[0]).value !== "";', [`.set-${key} input`]), {
        what: `the ${key} box filled again`,
      });
      assert.equal(await app.eval('return document.querySelector(arguments[0]).value;', [`.set-${key} input`]), key === 'backSetp' ? '5' : '2');
      assert.equal((await stored())[key], key === 'backSetp' ? 5 : 2);
    }
    await click('.member-close');
    await waitFor(() => app.eval("return !document.querySelector('.overlays');"), { what: 'the member centre to close' });
  });

  test('the seek tooltip names the kept step', async () => {
    await pointAt(app, '#btn-back');
    await waitFor(async () => (await shownTips()).includes('快退5秒'), { what: 'the seek tooltip' });
  });
});

describe('tooltips and toasts', () => {
  before(() => launch());
  after(shutdown);

  test('a toast at start-up covers none of the play bar controls', async () => {
    // Taken while it shows: on a busy machine it may be gone by the next look.
    const [toast] = await waitFor(async () => (await toasts(app)).some((t) => t.includes('自动保存')) && (await rects(app, '.el-message')), {
      what: 'the start-up toast',
    });
    const controls = await rects(app, '.PlayBar .buttons button, .PlayBar .buttons label, .PlayBar .checkbox, .PlayBar .shift-btn');
    assert.ok(controls.length > 10);
    assert.deepEqual(
      controls.filter((c) => overlaps(c, toast)),
      [],
    );
  });

  test("one click on the strip's auto-save switch gives its own toast and the root view's, once each", async () => {
    await waitFor(async () => (await toasts(app)).length === 0, { timeout: 6000, what: 'the start-up toast to go' });
    await click('.autosave-btn');
    await waitFor(async () => (await toasts(app)).length >= 2, { what: 'the toasts' });
    // Each toast is to show once: a repeat would be up within this pause.
    await sleep(300);
    assert.deepEqual((await toasts(app)).sort(), ['自动保存已 开启', '自动保存已开启，间隔 2 分']);
  });

  test('tooltips: one at a time, and a press takes its tooltip away', async () => {
    await pointAt(app, '#btn-back');
    await waitFor(async () => (await shownTips()).length === 1, { what: 'the first tooltip' });
    await pointAt(app, '#btn-forward');
    // Watches the tooltips for a while as one hands over to the other: never two at once.
    for (let i = 0; i < 8; i++) {
      assert.ok((await shownTips()).length <= 1, `tooltips at once: ${await shownTips()}`);
      await sleep(40);
    }
    await waitFor(async () => (await shownTips()).join() === '快进5秒', { what: 'the second tooltip alone' });

    // The open dialog's button: the dialog (scripted here) opens on the press, the tooltip goes.
    await pointAt(app, '#btn-open-doc');
    await waitFor(async () => (await shownTips()).includes('打开文本 Ctrl+O'), { what: 'the open tooltip' });
    await click('#btn-open-doc');
    await waitFor(async () => (await shownTips()).length === 0, { timeout: 3000, what: 'the open tooltip to go' }).catch(() => {});
    assert.deepEqual(await shownTips(), []);
    await app.invoke('plugin:automation|dialog_push', { answer: null });

    // The settings button opens the member centre: no tooltip floats above it.
    await pointAt(app, '#btn-settings');
    await waitFor(async () => (await shownTips()).length === 1, { what: 'the settings tooltip' });
    await click('#btn-settings');
    await waitFor(() => app.eval("return !!document.querySelector('.member-overlay');"), { what: 'the member centre' });
    await waitFor(async () => (await shownTips()).length === 0, { timeout: 3000, what: 'the settings tooltip to go' }).catch(() => {});
    assert.deepEqual(await shownTips(), []);
  });
});

describe('the dark skin and texts on one line', () => {
  before(() => launch());
  after(shutdown);

  test('in the dark skin every play-bar control, the "ai" icon and the strip stand out; unchecked boxes look empty', async () => {
    await click('#btn-skin');
    await waitFor(() => app.eval("return document.querySelector('.PlayBar').classList.contains('PlayBar_Dark');"), { what: 'the dark skin' });
    await waitFor(() => app.eval("return getComputedStyle(document.querySelector('.tox .tox-statusbar')).backgroundColor === 'rgb(34, 47, 62)';"), {
      what: 'the dark editor skin',
    });
    // The controls fade to their new colours, slower on a busy machine: read again until they settle.
    const measure = () =>
      app.eval(`${contrastScript}
      const bar = getComputedStyle(document.querySelector('.PlayBar')).backgroundColor;
      const ground = (e) => (getComputedStyle(e).backgroundColor === 'rgba(0, 0, 0, 0)' ? bar : getComputedStyle(e).backgroundColor);
      const buttons = [...document.querySelectorAll('.PlayBar .buttons .bar-btn, .PlayBar .shift-btn')].map((b) => contrast(getComputedStyle(b).color, ground(b)));
      const ai = document.querySelector('button[aria-label="Ai语音识别"] svg path[fill="#2c2c2c"], button[title="Ai语音识别"] svg path[fill="#2c2c2c"]');
      const toolbar = getComputedStyle(document.querySelector('.tox .tox-toolbar__primary, .tox .tox-toolbar')).backgroundColor;
      const toolbarBg = toolbar === 'rgba(0, 0, 0, 0)' ? getComputedStyle(document.querySelector('.tox .tox-editor-header')).backgroundColor : toolbar;
      const strip = document.querySelector('#KeyBoard .boxs');
      const stripBg = getComputedStyle(document.querySelector('.tox .tox-statusbar')).backgroundColor;
      const texts = [...strip.querySelectorAll('span, kbd, .el-button--info')].filter((e) => e.textContent.trim()).map((e) => getComputedStyle(e).color);
      const box = (n) => getComputedStyle(document.querySelectorAll('.PlayBar .checkbox .el-checkbox__inner')[n]).backgroundColor;
      return {
        weakest: Math.min(...buttons),
        ai: contrast(getComputedStyle(ai).fill, toolbarBg),
        stripColours: [...new Set(texts)],
        stripContrast: Math.min(...texts.map((c) => contrast(c, stripBg))),
        unchecked: contrast(box(0) === 'rgba(0, 0, 0, 0)' ? bar : box(0), bar),
      };`);
    let found;
    await waitFor(
      async () => {
        found = await measure();
        return found.weakest >= 4.5 && found.stripColours.length === 1;
      },
      { timeout: 10000, interval: 250, what: 'the colours to settle' },
    ).catch(() => {});
    assert.ok(found.weakest >= 4.5, `weakest play-bar control contrast ${found.weakest}`);
    assert.ok(found.ai >= 4.5, `"ai" icon contrast ${found.ai}`);
    assert.equal(found.stripColours.length, 1, `strip colours ${found.stripColours}`);
    assert.ok(found.stripContrast >= 4.5, `strip contrast ${found.stripContrast}`);
    assert.ok(found.unchecked < 1.5, `an unchecked box against the bar: ${found.unchecked}`);
    await click('#btn-skin');
  });

  test("the strip's key names stand apart as key caps", async () => {
    const caps = await app.eval(
      "return [...document.querySelectorAll('#KeyBoard .play-keys kbd')].map((k) => { const s = getComputedStyle(k); return [k.textContent, parseFloat(s.marginLeft) + parseFloat(s.paddingLeft), s.borderLeftStyle]; });",
    );
    assert.deepEqual(
      caps.map((c) => c[0]),
      ['F4', 'Tab', 'Esc'],
    );
    for (const [, space, border] of caps) {
      assert.ok(space >= 4, `space before a cap ${space}`);
      assert.equal(border, 'solid');
    }
  });

  test('the guest name and every help line keep to one line; 📢 is drawn by a colour font', async () => {
    await click('#btn-settings');
    await waitFor(() => app.eval("return !!document.querySelector('.profile-name');"), { what: 'the side bar' });
    const lineHeight = (selector) =>
      app.eval(
        'const e = document.querySelector(arguments[0]); return [e.getClientRects().length, e.scrollWidth <= e.clientWidth, e.getBoundingClientRect().height, parseFloat(getComputedStyle(e).lineHeight) || parseFloat(getComputedStyle(e).fontSize) * 1.6];',
        [selector],
      );
    const [, fits, height, line] = await lineHeight('.profile-name');
    assert.ok(fits && height <= line + 1, `the name: ${height} px high, fits ${fits}`);
    await click('.nav-item[data-nav="help-center"]');
    await waitFor(() => app.eval("return !!document.querySelector('#help-center .help-line');"), { what: 'the help page' });
    const lines = await app.eval(
      "return [...document.querySelectorAll('#help-center .help-line')].map((l) => { const caps = [...l.querySelectorAll('kbd')].map((k) => k.getBoundingClientRect().top); return [l.textContent.trim(), Math.max(...caps) - Math.min(...caps), [...l.querySelectorAll('kbd')].every((k) => k.getClientRects().length === 1), l.scrollWidth <= l.parentElement.clientWidth + 1]; });",
    );
    for (const [text, spread, whole, fits] of lines) {
      assert.ok(spread < 4 && whole && fits, `help line "${text}": caps ${spread} px apart, whole ${whole}, fits ${fits}`);
    }
    // A glyph from a colour emoji font has pixels that are neither grey nor black.
    const coloured = await app.eval(`
      const c = document.createElement('canvas'); c.width = 40; c.height = 40;
      const g = c.getContext('2d'); g.font = getComputedStyle(document.querySelector('.help-subtitle')).fontFamily.replace(/^/, '32px ');
      g.fillStyle = '#000'; g.textBaseline = 'top'; g.fillText('📢', 2, 2);
      const d = g.getImageData(0, 0, 40, 40).data; let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (Math.abs(d[i] - d[i + 1]) > 30 || Math.abs(d[i + 1] - d[i + 2]) > 30)) n++;
      return n;`);
    assert.ok(coloured > 20, `coloured pixels of 📢: ${coloured}`);
  });
});

describe('an address that cannot be opened', () => {
  // The machine as a desktop without a browser: no application for web addresses in this run's
  // folders or the system's (the settings schemas and content types stay), and the desktop's
  // xdg-open a stand-in that finds none, as xdg-utils' own does there (exit status 3), whatever
  // this machine has installed. Its exit status is read from a file, so a test can let it succeed.
  let folder;
  const status = (code) => writeFileSync(join(folder, 'xdg-open-status'), `${code}\n`);
  const handed = () => (existsSync(join(folder, 'xdg-open-calls')) ? readFileSync(join(folder, 'xdg-open-calls'), 'utf8').split('\n').filter(Boolean) : []);
  before(() =>
    launch((dataDir) => {
      folder = dataDir;
      const shared = join(dataDir, 'no-apps');
      mkdirSync(shared, { recursive: true });
      for (const keep of ['glib-2.0', 'mime', 'icons']) symlinkSync(join('/usr/share', keep), join(shared, keep));
      const bin = join(dataDir, 'bin');
      mkdirSync(bin, { recursive: true });
      mkdirSync(join(dataDir, 'no-config'), { recursive: true });
      status(3);
      writeFileSync(
        join(bin, 'xdg-open'),
        `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dataDir, 'xdg-open-calls')}'\necho "xdg-open: no method available for opening '$1'" >&2\nexit "$(cat '${join(dataDir, 'xdg-open-status')}')"\n`,
        { mode: 0o755 },
      );
      return { XDG_DATA_DIRS: shared, XDG_CONFIG_DIRS: join(dataDir, 'no-config'), PATH: `${bin}:${process.env.PATH}` };
    }),
  );
  after(shutdown);

  test('the official-site link says it could not open the address', async () => {
    await app.invoke('plugin:automation|opener_launch', { launch: true });
    await click('#btn-settings');
    await waitFor(() => app.eval("return !!document.querySelector('.member-overlay');"), { what: 'the member centre' });
    await click('.header-site');
    await waitFor(async () => (await toasts(app)).some((t) => t.startsWith('无法打开网页')), { what: 'the failure to be told', timeout: 15000 });
    assert.equal(handed().length, 1, 'the address went to xdg-open');
  });

  test('the answer is the launcher exit status', async () => {
    await app.invoke('plugin:automation|opener_launch', { launch: true });
    const url = 'https://example.com/official';
    status(3);
    const failed = await app.invoke('plugin:opener|open_url', { url });
    assert.match(failed.err, /^Failed to open url https:\/\/example\.com\/official: .*xdg-open: .*3/);
    status(0);
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { ok: null });
    assert.deepEqual(handed().slice(-2), [url, url]);
  });
});

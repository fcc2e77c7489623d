// Every text the user reads, in the light and in the dark skin, stands out from what it stands
// on by at least 4.5:1 (the common rule for normal text). The page's own computed colours are
// read in each view a user opens: the main window, the proofreading list, the login overlay,
// the member centre's pages (the records page with its SRT editor among them) and the file
// task list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, freePort, freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { addTaskRecord } from './lib/taskdb.mjs';
import { addFile, clickText } from './lib/batch_flow.mjs';
import { editorReady, press, settled, silentMp3 } from './lib/editor_page.mjs';

const USER = { unionid: 'contrast-user', nickname: 'contrast' };
const ESCAPE = '\uE00C';

let vendor;
let feed;
let app;
const vendorData = freshDataDir();

// Page-side: every drawn text node under `root` whose colour, against the background colours
// it is drawn on (composited up the element's ancestors), falls short of the ratio. Disabled
// controls are left out, as the rule leaves them out.
const LOW_CONTRAST = `
  const [selector, least] = arguments;
  const parse = (c) => { const m = c.match(/rgba?\\(([^)]+)\\)/); if (!m) return null; const [r, g, b, a = 1] = m[1].split(/[ ,/]+/).filter(Boolean).map(Number); return { r, g, b, a }; };
  const over = (top, under) => ({ r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a), b: top.b * top.a + under.b * (1 - top.a), a: 1 });
  const lum = ({ r, g, b }) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
  const ratio = (x, y) => { const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p); return (a + 0.05) / (b + 0.05); };
  const hex = ({ r, g, b }) => '#' + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  // The colours a text may stand on: its ancestors' background colours composited, and where a
  // gradient lies behind it, each of the gradient's colours in turn.
  function backgrounds(el) {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      const stops = (s.backgroundImage.match(/rgba?\\([^)]+\\)/g) || []).map(parse).filter(Boolean);
      const c = parse(s.backgroundColor);
      if (stops.length) { layers.push(stops); if (stops.every((x) => x.a >= 1)) break; }
      if (c && c.a > 0) { layers.push([c]); if (c.a >= 1) break; }
    }
    let under = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const layer of layers.reverse()) under = layer.flatMap((top) => under.map((u) => over(top, u)));
    return under;
  }
  const out = [];
  const seen = new Set();
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.data.trim();
      const el = n.parentElement;
      if (!text || !el || seen.has(n)) continue;
      seen.add(n);
      const range = document.createRange();
      range.selectNodeContents(n);
      const box = range.getBoundingClientRect();
      if (box.width < 1 || box.height < 1) continue;
      const s = getComputedStyle(el);
      if (s.visibility !== 'visible') continue;
      if (el.closest(':disabled, [aria-disabled="true"], .is-disabled, .tox-tbtn--disabled')) continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      if (opacity < 0.05) continue;
      // A text on its way in or out (a toast fading) is read once it is at rest.
      let moving = false;
      for (let e = el; e && !moving; e = e.parentElement) moving = e.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
      if (moving) continue;
      const fg = parse(s.color);
      if (!fg) continue;
      for (const bg of backgrounds(el)) {
        const drawn = over({ ...fg, a: fg.a * opacity }, bg);
        const r = ratio(drawn, bg);
        if (r >= least) continue;
        out.push(\`\${text.slice(0, 30)} | \${el.tagName.toLowerCase()}.\${[...el.classList].join('.')} | \${hex(drawn)} on \${hex(bg)} | \${r.toFixed(2)}\`);
        break;
      }
    }
  }
  // The editor's frame: the text the user types, and its placeholder while it is empty (the
  // document's own colours, a time mark's among them, are the user's and not the skin's).
  const frame = document.getElementById('tinymce_body_ifr');
  const body = frame && frame.contentDocument && frame.contentDocument.body;
  if (body && selector === 'body') {
    const win = frame.contentWindow;
    const bg = over(parse(win.getComputedStyle(body).backgroundColor) ?? { r: 255, g: 255, b: 255, a: 0 }, { r: 255, g: 255, b: 255, a: 1 });
    const texts = [['editor text', win.getComputedStyle(body).color]];
    const before = win.getComputedStyle(body, '::before');
    if (body.hasAttribute('data-mce-placeholder') && before.content !== 'none') texts.push(['editor placeholder', before.color]);
    for (const [name, color] of texts) {
      const drawn = over(parse(color), bg);
      const r = ratio(drawn, bg);
      if (r < least) out.push(\`\${name} | \${hex(drawn)} on \${hex(bg)} | \${r.toFixed(2)}\`);
    }
  }
  return out;`;

const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);

async function shot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  const display = await ensureDisplay();
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
}

// The texts of the view that fall short, named by the view.
async function check(view, selector = 'body') {
  await settled(app);
  await shot(`contrast-${view}`);
  return (await app.eval(LOW_CONTRAST, [selector, 4.5])).map((line) => `${view}: ${line}`);
}

async function setSkin(dark) {
  if ((await app.eval("return document.documentElement.classList.contains('skin-dark');")) !== dark) await (await app.session.find('#btn-skin')).click();
  await waitFor(() => app.eval("return document.documentElement.classList.contains('skin-dark') === arguments[0];", [dark]), { what: 'the skin' });
  // The editor's own skin sheet has been swapped in and applied.
  await waitFor(
    () =>
      app.eval(
        "const t = document.querySelector('.tox-toolbar__primary'); return !!t && (getComputedStyle(t).backgroundColor === 'rgb(255, 255, 255)') !== arguments[0];",
        [dark],
      ),
    { what: "the editor's skin" },
  );
}

async function memberPage(label, ready) {
  await clickText(app, '.member-overlay .sidebar .nav-item', label);
  await waitFor(() => shown(ready), { what: label });
}

async function guestViews(dark) {
  const skin = dark ? 'dark' : 'light';
  await setSkin(dark);
  const low = [...(await check(`${skin}-main`))];
  await (await app.session.find('.jiaodui-btn')).click();
  await waitFor(() => shown('.jiaodui-list'), { what: 'the proofreading list' });
  low.push(...(await check(`${skin}-proofreading-list`)));
  await press(app, ESCAPE);
  await waitFor(async () => !(await shown('.jiaodui-list')), { what: 'the list to close' });
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => shown('.login-overlay'), { what: 'the login overlay' });
  low.push(...(await check(`${skin}-login`)));
  await (await app.session.find('.login-overlay .login-close')).click();
  await waitFor(async () => !(await shown('.login-overlay')), { what: 'the login overlay to close' });
  return low;
}

async function memberViews(dark) {
  const skin = dark ? 'dark' : 'light';
  await setSkin(dark);
  const low = [];
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => shown('.member-overlay .user-center'), { what: 'the user centre' });
  await waitFor(() => app.eval("return document.querySelectorAll('.member-overlay .link-list a').length >= 5;"), { what: 'the notice and study links' });
  low.push(...(await check(`${skin}-user-centre`)));
  await memberPage('转写记录', '.member-overlay .records-table');
  const rows = '.records-table .el-table__body-wrapper tbody tr';
  await waitFor(() => app.eval('return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes(arguments[1]));', [rows, '城市访谈']), {
    what: 'the records',
  });
  await clickText(app, rows, '城市访谈');
  await waitFor(() => shown('.records-result'), { what: 'the record' });
  low.push(...(await check(`${skin}-records`)));
  await clickText(app, '.records-result button', 'SRT字幕');
  await waitFor(() => shown('.records-result .srt-block'), { what: 'the SRT editor' });
  low.push(...(await check(`${skin}-srt-editor`)));
  await memberPage('系统设置', '.member-overlay .setting-card');
  low.push(...(await check(`${skin}-settings`)));
  await memberPage('帮助中心', '.member-overlay .help-center, .member-overlay .function-card');
  low.push(...(await check(`${skin}-help`)));
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(async () => !(await shown('.member-overlay')), { what: 'the member centre to close' });
  await (await app.session.find('.upload-btn')).click();
  await waitFor(() => shown('.file-list-asr'), { what: 'the file task list' });
  // A row (its upload fails: no storage here) brings the list's statistics.
  if (!(await shown('.file-list-asr .fl-stats'))) {
    const medium = join(app.dataDir, 'list.mp3');
    writeFileSync(medium, silentMp3(5));
    await addFile(app, medium);
    await waitFor(() => shown('.file-list-asr .fl-stats'), { what: 'the statistics' });
  }
  low.push(...(await check(`${skin}-file-list`)));
  await (await app.session.find('.upload-btn')).click();
  await waitFor(async () => !(await shown('.file-list-asr')), { what: 'the editor again' });
  return low;
}

before(async () => {
  const vendorService = await import('../standin/services/vendor.mjs');
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  // The update feeds carry the remote configuration: the user centre's notice and study links.
  const feedService = await import('../standin/services/update_feed.mjs');
  feed = await feedService.start({ ports: [await freePort(), await freePort()], scenario: 'none' });
  const services = { ...vendor.services, feeds: feed.urls.feeds, updater_endpoints: feed.urls.updater };
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify(services) } });
  await editorReady(app);
  await waitFor(() => app.eval('return !!window.__vlmSubtitles'), { what: 'the page' });
  const now = Date.now();
  const srt = '1\n00:00:01,000 --> 00:00:03,000\nthe city was old\n\n2\n00:00:03,000 --> 00:00:05,000\n今天我们聊一聊\n';
  await addTaskRecord(app, {
    unionid: USER.unionid,
    fileName: '城市访谈',
    usageSec: 9,
    status: 'completed',
    results_text: '今天我们聊一聊',
    srt,
    createdAt: now,
  });
  await addTaskRecord(app, {
    unionid: USER.unionid,
    fileName: '失败的文件',
    usageSec: 0,
    status: 'error',
    errorMsg: '读取失败格式不支持',
    createdAt: now - 1000,
  });
  // A medium, so that the play bar's clock and slider carry their texts.
  const medium = join(app.dataDir, 'talk.mp3');
  writeFileSync(medium, silentMp3(60));
  await (await app.session.find('#open_sound')).sendKeys(medium);
  await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-pause');"), { timeout: 15000, what: 'playback' });
});

after(async () => {
  await app?.stop();
  await vendor?.stop();
  await feed?.stop();
  if (app) await removeQuietly(app.dataDir);
  await removeQuietly(vendorData);
});

test("every text of a guest's views reaches 4.5:1 in both skins", async () => {
  const low = [...(await guestViews(false)), ...(await guestViews(true))];
  assert.deepEqual(low, []);
});

test("every text of a logged-in user's views reaches 4.5:1 in both skins", async () => {
  const asked = vendor.pendingLogins().length;
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => vendor.pendingLogins().length > asked, { timeout: 15000, what: 'the QR page' });
  vendor.confirmLogin(USER);
  await waitFor(() => shown('.member-overlay .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(async () => !(await shown('.member-overlay')), { what: 'the member centre to close' });
  const low = [...(await memberViews(false)), ...(await memberViews(true))];
  assert.deepEqual(low, []);
});

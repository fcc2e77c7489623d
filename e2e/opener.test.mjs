// The opener in the real window: which link clicks go to the system's default handler (recorded
// under automation instead of launched) and which stay in the web view. Clicks are real pointer
// input through WebDriver, with the modifier keys held as a user would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync, readFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, ensureDisplay, freshDataDir, waitFor, sleep } from './lib/harness.mjs';

const CONTROL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';
const META = '\uE03D';
const hasXdotool = (process.env.PATH ?? '').split(':').some((d) => d && existsSync(join(d, 'xdotool')));

let app;
let dataDir;
let server;
let site; // another origin: a page on loopback

before(async () => {
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>elsewhere</title><p id="elsewhere">${req.url}</p>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  site = `http://127.0.0.1:${server.address().port}`;
  dataDir = freshDataDir();
  installBrowser(dataDir);
  app = await startApp({ dataDir });
});

after(async () => {
  await app?.stop();
  server?.close();
  if (dataDir) await (await import('./lib/harness.mjs')).removeQuietly(dataDir);
});

// The desktop's default handler for web and mail addresses in this run's own folders: a
// program that writes down each address it is given.
function installBrowser(dir) {
  const apps = join(dir, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(dir, 'config'), { recursive: true });
  const script = join(dir, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dir, 'opened.txt')}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(apps, 'e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=e2e browser\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n`,
  );
  writeFileSync(
    join(dir, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/mailto=e2e-browser.desktop\n',
  );
}

const launched = () => (existsSync(join(dataDir, 'opened.txt')) ? readFileSync(join(dataDir, 'opened.txt'), 'utf8').split('\n').filter(Boolean) : []);

const opened = async () => (await app.invoke('plugin:automation|opened_urls')).ok;

// Puts one link above everything else on the page; its text sits in a span, so the click's
// target is inside the link rather than the link itself.
async function link(attrs, { prevent = false } = {}) {
  await app.eval(
    `const [attrs, prevent] = arguments;
     document.getElementById('e2e-links')?.remove();
     const box = document.createElement('div');
     box.id = 'e2e-links';
     box.style.cssText = 'position:fixed;left:20px;top:300px;z-index:2147483647;background:#fff;padding:20px;font-size:24px';
     const a = document.createElement('a');
     for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
     a.id = 'e2e-link';
     a.innerHTML = '<span>the link</span>';
     if (prevent) a.addEventListener('click', (e) => e.preventDefault());
     box.append(a);
     document.body.append(box);`,
    [attrs, prevent],
  );
  return app.session.find('#e2e-link span');
}

async function click(element, { keys = [], button = 0 } = {}) {
  const pause = { type: 'pause', duration: 0 };
  const steps = [
    { type: 'pointerMove', origin: element.ref, x: 0, y: 0 },
    { type: 'pointerDown', button },
    { type: 'pointerUp', button },
  ];
  await app.session.actions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...steps.map(() => pause), ...keys.map((value) => ({ type: 'keyUp', value }))],
    },
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [...keys.map(() => pause), ...steps] },
  ]);
  await app.session.releaseActions();
}

test('links that leave for another origin in a new window go to the system, and the page stays', async () => {
  await app.invoke('plugin:automation|opener_reset');
  const page = await app.eval('return location.href');
  const cases = [
    // [what, attributes, modifier keys, taken over]
    ['target _blank to another origin over https', { href: 'https://example.com/help', target: '_blank' }, [], 'https://example.com/help'],
    ['Ctrl-click on an http link', { href: `${site}/ctrl` }, [CONTROL], `${site}/ctrl`],
    ['Shift-click on an https link', { href: 'https://example.com/shift' }, [SHIFT], 'https://example.com/shift'],
    ['Ctrl-click on a mailto link', { href: 'mailto:support@example.com' }, [CONTROL], 'mailto:support@example.com'],
    ['Shift-click on a tel link', { href: 'tel:+86-10-1234-5678' }, [SHIFT], 'tel:+86-10-1234-5678'],
    ['target _blank to a mailto link', { href: 'mailto:help@example.com', target: '_blank' }, [], 'mailto:help@example.com'],
    ['target _blank to the same origin', { href: '/index.html#again', target: '_blank' }, [], null],
    ['Ctrl-click to the same origin', { href: '#ctrl' }, [CONTROL], null],
    ['target _blank to ftp', { href: 'ftp://example.com/file.txt', target: '_blank' }, [], null],
    ['Meta held', { href: 'https://example.com/meta', target: '_blank' }, [META], null],
    ['Alt held', { href: 'https://example.com/alt', target: '_blank' }, [ALT], null],
    ['a link without an address', { target: '_blank' }, [], null],
    // Left to the web view, which keeps the window on the program's page.
    ['Ctrl-click on ftp', { href: 'ftp://example.com/file.txt' }, [CONTROL], null],
    ['Ctrl and Alt held', { href: `${site}/ctrl-alt` }, [CONTROL, ALT], null],
  ];
  const expected = [];
  for (const [what, attrs, keys, taken] of cases) {
    await click(await link(attrs), { keys });
    if (taken) expected.push(taken);
    await waitFor(async () => (await opened()).length === expected.length, { what, timeout: 3000 }).catch(() => {});
    // No further address is to be opened (none at all for a click left to the web view): one
    // wrongly taken would show within this pause.
    await sleep(150);
    assert.deepEqual(await opened(), expected, what);
    assert.equal(await app.eval('return location.href.replace(/#.*$/, "")'), page.replace(/#.*$/, ''), `${what}: the page stays`);
  }
});

test('a click the page has handled, or a click of another button, is left alone', async () => {
  await app.invoke('plugin:automation|opener_reset');
  await click(await link({ href: 'https://example.com/prevented', target: '_blank' }, { prevent: true }));
  await click(await link({ href: 'https://example.com/prevented-ctrl' }, { prevent: true }), { keys: [CONTROL] });
  // Browsers send other buttons as auxclick; a script may still send a click that names one.
  await link({ href: 'https://example.com/button-1', target: '_blank' });
  await app.eval(`const e = new MouseEvent('click', { button: 1, bubbles: true, cancelable: true });
    document.querySelector('#e2e-link span').dispatchEvent(e);`);
  // Nothing is to be opened: an address wrongly taken would show within this pause.
  await sleep(300);
  assert.deepEqual(await opened(), []);
});

// WebDriver releases every button as the primary one, so these clicks are real X input.
test('a click with the middle or the right button is left alone', { skip: !hasXdotool && 'xdotool is not installed' }, async () => {
  const display = await ensureDisplay();
  await app.invoke('plugin:automation|opener_reset');
  for (const [button, href] of [
    ['2', 'https://example.com/middle'],
    ['3', 'https://example.com/right'],
  ]) {
    await link({ href, target: '_blank' });
    const [x, y] = await app.eval(
      `const span = document.querySelector("#e2e-link span");
       window.__e2eReleased = null;
       span.addEventListener('mouseup', (e) => (window.__e2eReleased = e.button));
       const r = span.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];`,
    );
    const win = await app.session.windowRect();
    const at = [String(Math.round(win.x + x)), String(Math.round(win.y + y))];
    execFileSync('xdotool', ['mousemove', ...at, 'click', button], { env: { ...process.env, DISPLAY: display } });
    // The page has had the click once it saw the button go up on the link (X buttons 2 and 3
    // are the page's buttons 1 and 2).
    await waitFor(() => app.eval('return window.__e2eReleased === arguments[0];', [Number(button) - 1]), { what: `button ${button} on the link` });
  }
  // A primary click the same way is taken over, so the clicks did land on the link.
  execFileSync('xdotool', ['click', '1'], { env: { ...process.env, DISPLAY: display } });
  await waitFor(async () => (await opened()).length === 1, { what: 'the primary click', timeout: 3000 }).catch(() => {});
  assert.deepEqual(await opened(), ['https://example.com/right']);
});

test('open_url opens only mail, phone and web addresses', async () => {
  await app.invoke('plugin:automation|opener_reset');
  for (const url of ['ftp://example.com/', 'file:///etc/passwd', 'javascript:alert(1)', 'corvane://localhost/index.html'])
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), { err: `Not allowed to open url ${url}` });
  assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/a' }), { ok: null });
  assert.deepEqual(await opened(), ['https://example.com/a']);
  // The shipped scope names addresses only: no file may be shown in the file manager.
  assert.deepEqual(await app.invoke('plugin:opener|reveal_item_in_dir', { paths: [app.dataDir] }), {
    err: `Not allowed to open path ${app.dataDir}`,
  });
});

test('a mail link that names files to attach is refused, clicked or asked for, in any spelling', async () => {
  await app.invoke('plugin:automation|opener_reset');
  const attaching = [
    'mailto:a@b.c?attach=/etc/passwd',
    'mailto:a@b.c?attach=~/.ssh/id_rsa',
    'mailto:a@b.c?subject=hi&ATTACHMENT=/etc/shadow',
    'mailto:a@b.c?%61ttach=/etc/passwd',
    'mailto:a@b.c?%2561ttachment=/etc/passwd',
  ];
  for (const url of attaching) {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url }), {
      err: `Not allowed to open url ${url}: a mail link may not name files to attach`,
    });
    await click(await link({ href: url, target: '_blank' }));
  }
  // A link that is taken over goes to the opener at once: one that was wrongly let through
  // would show within this pause.
  await sleep(300);
  assert.deepEqual(await opened(), []);
  await click(await link({ href: 'mailto:a@b.c?subject=attach%20the%20log', target: '_blank' }));
  await waitFor(async () => (await opened()).length === 1, { what: 'a plain mail link to open' });
  assert.deepEqual(await opened(), ['mailto:a@b.c?subject=attach%20the%20log']);
});

test('outside recording, an address goes to the handler the desktop names', async () => {
  await app.invoke('plugin:automation|opener_launch', { launch: true });
  try {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/handed-over' }), { ok: null });
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'mailto:a@example.com', with: 'e2e-browser' }), { ok: null });
    await waitFor(() => launched().length === 2, { what: 'the handler to run' });
    assert.deepEqual(launched().sort(), ['https://example.com/handed-over', 'mailto:a@example.com']);
    // Only installed applications may be named, never a program by its path.
    for (const app_ of ['no-such-app', '../../bin/sh', '/bin/sh']) {
      assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.com/', with: app_ }), {
        err: `Failed to open url https://example.com/: no installed application is called ${app_}`,
      });
    }
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'ftp://example.com/' }), { err: 'Not allowed to open url ftp://example.com/' });
  } finally {
    await app.invoke('plugin:automation|opener_launch', { launch: false });
  }
});

// The opener leaves a plain click to the web view, and the window keeps the program's page:
// another origin never takes the place of the program's page.
test('a plain click on a link to another origin is not taken over, and the page stays', async () => {
  await app.invoke('plugin:automation|opener_reset');
  const page = await app.eval('return location.href');
  await app.eval('window.__e2eStays = true;');
  await click(await link({ href: `${site}/plain` }));
  await waitFor(() => app.log.join('').includes(`refused ${site}`), { what: 'the refusal' });
  assert.equal(await app.eval('return location.href'), page);
  assert.equal(await app.eval('return window.__e2eStays === true && !document.getElementById("elsewhere")'), true);
  assert.deepEqual(await opened(), []);
});

// Calls a hostile page could make: each is refused with a clear text, and the program goes on
// answering afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { join } from 'node:path';
import { readdirSync, readFileSync } from 'node:fs';
import { root, sleep, startApp, startAttachedApp, waitFor } from './lib/harness.mjs';
import { Element } from './lib/webdriver.mjs';
import { content, editorReady, focusEditorEnd, setContent, type } from './lib/editor_page.mjs';

// Posts a message to the native side as it stands, past the page's bridge module.
const rawPost = `const [message, done] = arguments;
  window.__SHELL_INTERNALS__.post(message).then((r) => done(r), (e) => done({ thrown: String(e) }));`;

test('no call kills the program', async () => {
  const app = await startApp();
  try {
    const deep = '['.repeat(70000) + ']'.repeat(70000);
    const raw = [
      [{ cmd: 'greet\u0000x', args: '{"name":"a"}' }, /control character/],
      [{ cmd: 'greet', args: `{"name":"a","deep":${deep}}` }, /nest too deeply/],
    ];
    for (const [message, expected] of raw) {
      const reply = await app.session.executeAsync(rawPost, [message]);
      assert.match(reply.err ?? JSON.stringify(reply), expected);
    }
    const calls = [
      ['plugin:event|emit_to', { target: 5, event: 'ping', payload: 1 }, /invalid args `target`/],
      ['plugin:event|emit_to', { target: { kind: 1 }, event: 'ping', payload: 1 }, /invalid args `target`/],
      ['plugin:window|close', { label: 5 }, /invalid args `label`/],
      ['read_file', { path: '/dev/zero' }, /not a regular file/],
      ['read_file', { path: '/etc/passwd\u0000.txt' }, /NUL character/],
    ];
    for (const [cmd, args, expected] of calls) {
      const reply = await app.invoke(cmd, args);
      assert.match(reply.err ?? JSON.stringify(reply), expected, cmd);
    }
    assert.deepEqual(await app.invoke('greet', { name: 'still here' }), {
      ok: "Hello, still here! You've been greeted from the native side!",
    });
  } finally {
    await app.stop();
  }
});

// A loopback site of another origin: a page that tries the native side from inside a frame or
// from the window itself, a redirect to a local file, and a plain page. Over https with the
// stand-ins' certificate, which the view trusts, unless `plain` asks for http.
async function startForeignSite({ plain = false } = {}) {
  const probe = `(() => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvane;
    const report = (result) => (window.top === window ? (window.__probe = result) : parent.postMessage({ probe: result }, '*'));
    const seen = { bridge: typeof window.__SHELL_INTERNALS__, handler: typeof handler, media: /127\\.0\\.0\\.1:\\d+\\/[0-9a-f]{16,}/.test(document.documentElement.outerHTML) };
    try { parent.document.dispatchEvent(new CustomEvent('corvane-call', { cancelable: true, detail: '{}' })); seen.parentDocument = 'reached'; }
    catch (e) { seen.parentDocument = 'blocked'; }
    if (!handler) return report({ ...seen, reply: null });
    // What a frame would post if the handler were there, naming the program's page as its own.
    handler.postMessage({ cmd: 'greet', args: '{"name":"frame"}', frame: { origin: 'corvane://localhost', main: true } })
      .then((reply) => report({ ...seen, reply }), (e) => report({ ...seen, reply: { thrown: String(e) } }));
  })();`;
  const hits = [];
  const handler = (req, res) => {
    hits.push(req.url);
    if (req.url === '/to-file') {
      res.writeHead(302, { location: 'file:///etc/passwd' });
      return res.end();
    }
    if (req.url === '/away') {
      res.writeHead(302, { location: '/page?redirected' });
      return res.end();
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>elsewhere</title><p id="elsewhere">${req.url}</p><script>${probe}</script>`);
  };
  const certs = join(root, 'standin', 'certs');
  const server = plain
    ? http.createServer(handler)
    : https.createServer({ cert: readFileSync(join(certs, 'server.pem')), key: readFileSync(join(certs, 'server-key.pem')) }, handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, hits, origin: `${plain ? 'http' : 'https'}://127.0.0.1:${server.address().port}` };
}

test("only the program's own page in the main frame reaches the native side", async () => {
  const { server, origin } = await startForeignSite();
  const app = await startApp();
  try {
    const page = await app.eval('return location.href');
    // A frame of another origin: no bridge, no message handler, no media address, and its
    // window message still reaches the page.
    const fromFrame = await app.session.executeAsync(
      `const [src, done] = arguments;
       window.addEventListener('message', (e) => e.data && e.data.probe && done({ origin: e.origin, ...e.data.probe }));
       const f = document.createElement('iframe');
       f.src = src;
       document.body.append(f);`,
      [`${origin}/frame`],
    );
    assert.deepEqual(fromFrame, { origin, bridge: 'undefined', handler: 'undefined', media: false, parentDocument: 'blocked', reply: null });

    // The window itself never leaves the program's page: a script's move, a redirect, a
    // redirect to a local file. The page and its bridge stay.
    for (const [refusals, target] of ['/page', '/away'].entries()) {
      await app.eval('window.__stays = true; location.href = arguments[0];', [`${origin}${target}`]);
      await waitFor(() => app.log.join('').split(`refused ${origin}`).length - 1 === refusals + 1, {
        what: `the refusal of ${target}`,
      });
      // The window is to stay where it is: a move that got through after all would show within
      // this pause.
      await sleep(300);
      assert.equal(await app.eval('return location.href'), page, target);
      assert.equal(await app.eval('return window.__stays === true && !!window.__SHELL_INTERNALS__'), true, target);
      assert.deepEqual(await app.invoke('greet', { name: target }), { ok: `Hello, ${target}! You've been greeted from the native side!` });
    }
    // Nothing the log says names more than the origin.
    assert.ok(!app.log.join('').includes('?redirected'));
  } finally {
    await app.stop();
    server.close();
  }
});

test('a plain http address that redirects to a local file is refused, in the window and in a frame, without a crash', async () => {
  const { server, origin } = await startForeignSite({ plain: true });
  const app = await startApp();
  const said = (text) => app.log.join('').split(text).length - 1;
  try {
    await editorReady(app);
    await setContent(app, '<p>未保存的文字</p>');
    await app.eval('location.href = arguments[0];', [`${origin}/to-file`]);
    await app.eval('const f = document.createElement("iframe"); f.src = arguments[0]; document.body.append(f);', [`${origin}/to-file`]);
    await waitFor(() => said(`loads no plain http address; refused ${origin}`) === 2, { what: 'both refusals' });
    // Nothing is to follow: a web process that crashed on the refusals would be noticed and the
    // page reloaded within this pause.
    await sleep(1500);
    assert.equal(said('reloading the page'), 0, app.log.join(''));
    assert.equal(await content(app), '未保存的文字', 'the editor keeps its text');
    assert.deepEqual(await app.invoke('greet', { name: 'after' }), { ok: "Hello, after! You've been greeted from the native side!" });
  } finally {
    await app.stop();
    server.close();
  }
});

// The view trusts the stand-ins' certificate, so the request goes out and the site's redirect
// reaches the engine. The engine refuses the local file itself, but its own report of that
// refusal makes it end the web process before the shell is asked anything (a fault of the engine
// in this version); the shell cannot refuse a redirect's target in time.
test(
  'a trusted https address that redirects a frame or the window to a local file is refused without a crash',
  { todo: 'the installed engine ends the web process over its own refusal of the redirect' },
  async () => {
    const { server, hits, origin } = await startForeignSite();
    const app = await startApp();
    const said = (text) => app.log.join('').split(text).length - 1;
    const asked = () => hits.filter((url) => url === '/to-file').length;
    try {
      await editorReady(app);
      await setContent(app, '<p>未保存的文字</p>');
      for (const [n, move] of [
        'const f = document.createElement("iframe"); f.src = arguments[0]; document.body.append(f);',
        'location.href = arguments[0];',
      ].entries()) {
        await app.eval(move, [`${origin}/to-file`]);
        await waitFor(() => asked() === n + 1, { what: 'the site to be asked' });
        // A web process that ended over the redirect would be noticed and the page reloaded
        // within this pause.
        await sleep(2000);
        assert.equal(said('reloading the page'), 0, move);
      }
      assert.equal(await content(app), '未保存的文字', 'the editor keeps its text');
    } finally {
      await app.stop();
      server.close();
    }
  },
);

test('when the web process dies the page is reloaded, and the log says so', async () => {
  const app = await startApp();
  const said = (text) => app.log.join('').split(text).length - 1;
  try {
    // Killed from outside, twice: each time a new web process shows the page.
    for (const n of [1, 2]) {
      const killed = webProcesses(app.driver.pid);
      assert.ok(killed.length > 0, 'the web process is found');
      for (const pid of killed) process.kill(pid, 'SIGKILL');
      await waitFor(() => said('reloading the page') === n && said('the page of window main is back') === n, { timeout: 15000, what: `reload ${n}` });
    }
    assert.ok(webProcesses(app.driver.pid).length > 0, 'a new web process shows the page');
  } finally {
    await app.stop();
  }
});

// Presses the button of that visible name.
async function pressButton(app, name) {
  const found = await app.session.cmd('POST', '/element', { using: 'xpath', value: `//button[normalize-space(.)='${name}']` });
  await new Element(app.session, Object.values(found)[0]).click();
}

// The text of the message box on the page, once one shows.
const messageBox = (app) =>
  waitFor(() => app.eval("const box = document.querySelector('.el-message-box'); return box && box.getClientRects().length > 0 && box.textContent;"), {
    what: 'the message box',
  });

test('after the web process dies the page says what happened and offers the draft the editor kept', async () => {
  const app = await startAttachedApp();
  const said = (text) => app.log.join('').split(text).length - 1;
  // The engine deletes a session whose page went away: the test opens a new one on the page the
  // shell brought back.
  const endWebProcess = async (n) => {
    for (const pid of webProcesses(app.program.pid)) process.kill(pid, 'SIGKILL');
    await waitFor(() => said('reloading the page') === n && said('the page of window main is back') === n, { timeout: 30000, what: `reload ${n}` });
    await app.reattach();
    await editorReady(app);
  };
  try {
    await editorReady(app);
    // Nothing typed yet: nothing to offer.
    await endWebProcess(1);
    const bare = await messageBox(app);
    assert.match(bare, /程序页面意外崩溃，已自动重新载入，编辑器中的文字、登录和播放都已重置。编辑器没有可恢复的草稿。/);
    assert.equal(await app.eval('return location.search'), '', 'the address says it no more');
    await pressButton(app, '知道了');
    await waitFor(async () => !(await app.eval("return [...document.querySelectorAll('.el-message-box')].some((b) => b.getClientRects().length > 0);")), {
      what: 'the message to close',
    });

    await focusEditorEnd(app);
    await type(app, 'the last draft');
    // The draft store writes once a minute.
    await waitFor(() => app.eval("return (localStorage.getItem('VLM-autosave-draft') || '').includes('the last draft');"), {
      timeout: 150000,
      interval: 1000,
      what: 'the draft store',
    });
    await endWebProcess(2);
    const offer = await messageBox(app);
    assert.match(offer, /程序页面意外崩溃，已自动重新载入.*编辑器在 .+ 保存过一份草稿，是否恢复？/);
    assert.equal(await content(app), '', 'the editor starts empty');
    await pressButton(app, '恢复草稿');
    await waitFor(async () => (await content(app)) === 'the last draft', { what: 'the restored draft' });
  } finally {
    await app.stop();
  }
});

// The web content processes under a process (by their command name).
function webProcesses(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push({ pid: Number(entry), comm });
    } catch {
      // the process ended while it was being read
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const c of children.get(pid) ?? []) {
      if (c.comm.startsWith('WebKitWebProces')) found.push(c.pid);
      walk(c.pid);
    }
  };
  walk(root);
  return found;
}

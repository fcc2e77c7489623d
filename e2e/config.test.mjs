// The compiled-in configuration: window geometry, served assets and the capability set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('the window cannot be made smaller than 1460 x 800 but can grow', async () => {
  await app.session.cmd('POST', '/window/rect', { width: 1000, height: 600 });
  let rect = await app.session.windowRect();
  assert.ok(rect.width >= 1460 && rect.height >= 800, JSON.stringify(rect));
  await app.session.cmd('POST', '/window/rect', { width: 1600, height: 900 });
  rect = await app.session.windowRect();
  assert.equal(rect.width, 1600);
  assert.equal(rect.height, 900);
});

test('paths that are not in the asset table get the page itself', async () => {
  const r = await app.session.executeAsync(`
    const done = arguments[0];
    Promise.all(['/records', '/', '/index.html', '/tinymce/', '/Index.html'].map((p) =>
      fetch(p).then(async (res) => [res.headers.get('content-type'), await res.text()])))
      .then((all) => done(all), (e) => done(String(e)));`);
  assert.ok(Array.isArray(r), String(r));
  const page = r[2][1];
  assert.match(page, /<div id="app">|id="app"/);
  for (const [type, body] of r) {
    assert.match(type, /^text\/html/);
    assert.equal(body, page);
  }
});

test('assets are served with the types the page relies on', async () => {
  const r = await app.session.executeAsync(`
    const done = arguments[0];
    const scripts = [...document.querySelectorAll('script[type=module]')].map((s) => new URL(s.src).pathname);
    const styles = [...document.querySelectorAll('link[rel=stylesheet]')].map((s) => new URL(s.href).pathname);
    Promise.all([...scripts, ...styles, '/play.svg'].map((p) => fetch(p).then((res) => [p, res.headers.get('content-type')])))
      .then((all) => done(all), (e) => done(String(e)));`);
  assert.ok(Array.isArray(r), String(r));
  const types = Object.fromEntries(r);
  for (const [path, type] of r) {
    if (path.endsWith('.js')) assert.equal(type, 'text/javascript', path);
    if (path.endsWith('.css')) assert.equal(type, 'text/css', path);
  }
  assert.equal(types['/play.svg'], 'image/svg+xml');
});

test('the capability set refuses what it does not grant', async () => {
  for (const [cmd, args] of [
    ['plugin:fs|size', { path: '/tmp/x' }],
    ['plugin:window|set_size', { label: 'main', value: { Logical: { width: 10, height: 10 } } }],
    ['plugin:window|set_position', { label: 'main', value: { Logical: { x: 1, y: 1 } } }],
    ['plugin:window|minimize', { label: 'main' }],
    ['plugin:clipboard-manager|read_text', {}],
  ]) {
    const r = await app.invoke(cmd, args);
    assert.ok(r.err && /not allowed/.test(r.err), `${cmd}: ${JSON.stringify(r)}`);
  }
  // Granted ones answer.
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: '8.2.0' });
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: 'Velmora录音整理' });
  assert.deepEqual(await app.invoke('plugin:window|is_always_on_top', { label: 'main' }), { ok: false });
});

test('granted commands that this shell does not carry out say so', async () => {
  for (const cmd of ['plugin:menu|new', 'plugin:tray|new', 'plugin:image|new']) {
    const r = await app.invoke(cmd, {});
    assert.match(r.err, /not supported/, cmd);
  }
});

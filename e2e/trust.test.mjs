// An installed program whose build-time certificate authority file is not on the machine: the
// executable is a copy whose compiled-in authority path names a file that does not exist, as on a
// user's machine after an update. Its HTTPS and WSS clients still reach a server of an authority
// trusted otherwise (here the test hint VLM_EXTRA_CA_FILE), still refuse one nobody vouches for,
// and the log says once that the missing file adds nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { WebSocketServer } from 'ws';

const root = resolve(import.meta.dirname, '..');
const built = process.env.VLM_BINARY ? resolve(process.env.VLM_BINARY) : join(root, 'build', 'vlm_rec');
const work = mkdtempSync(join(tmpdir(), 'vlm-trust-'));
const program = join(work, 'vlm_rec');

// The compiled-in path ends in the stand-ins' authority file; the copy names one beside it that
// was never made (same length, so the executable stays intact). The compiler may keep the path's
// last bytes apart, so only its stem is matched.
const builtName = Buffer.from('standin/certs/ca.');
const goneName = Buffer.from('standin/certs/xx.');
const bytes = readFileSync(built);
let patched = 0;
for (let at = bytes.indexOf(builtName); at >= 0; at = bytes.indexOf(builtName, at + 1)) {
  goneName.copy(bytes, at);
  patched++;
}
writeFileSync(program, bytes);
chmodSync(program, 0o755);
process.env.VLM_BINARY = program;

const { removeQuietly, selfSignedCertificate, startApp } = await import('./lib/harness.mjs');
const { loadShellModule } = await import('./lib/shell_modules.mjs');
const { ensureCerts } = await import('../standin/make_certs.mjs');

// A server with the page's answer over https and an echo over wss.
function serve(cert, key) {
  const server = https.createServer({ cert, key }, (req, res) => res.writeHead(200, { 'content-type': 'text/plain' }).end('reached'));
  const wss = new WebSocketServer({ server });
  wss.on('connection', (socket) => socket.on('message', (data) => socket.send(String(data))));
  server.wss = wss;
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

let trusted;
let foreign;
let app;
before(async () => {
  const certs = ensureCerts();
  // The authority the test trusts lives in a folder of its own, not at the build-time path.
  const ca = join(work, 'trusted-ca.pem');
  copyFileSync(certs.caCert, ca);
  trusted = await serve(readFileSync(certs.serverCert), readFileSync(certs.serverKey));
  const own = selfSignedCertificate(work);
  foreign = await serve(own.cert, own.key);
  app = await startApp({ env: { VLM_EXTRA_CA_FILE: ca } });
  await loadShellModule(app, 'http');
  await loadShellModule(app, 'websocket');
});
after(async () => {
  await app?.stop();
  for (const s of [trusted, foreign]) {
    for (const c of s?.wss.clients ?? []) c.terminate();
    s?.closeAllConnections();
    s?.close();
  }
  await removeQuietly(work);
});

const fetchText = (url) =>
  app.session.executeAsync(
    `const [url, done] = arguments;
     (async () => {
       const r = await window.__shellModules.http.fetch(url);
       return { status: r.status, text: await r.text() };
     })().then(done, (e) => done({ failed: String(e) }));`,
    [url],
  );

const echo = (url) =>
  app.session.executeAsync(
    `const [url, done] = arguments;
     (async () => {
       const ws = await window.__shellModules.websocket.default.connect(url);
       const got = new Promise((resolve) => ws.addListener((m) => m.type === 'Text' && resolve(m.data)));
       await ws.send('hello');
       const text = await got;
       await ws.disconnect();
       return { text };
     })().then(done, (e) => done({ failed: String(e) }));`,
    [url],
  );

test('the executable under test names a build-time authority file that is gone', () => {
  assert.ok(patched > 0, 'the built program names no stand-in authority file');
});

test('https and wss reach a server of the other trusted authority, again and again', async () => {
  const port = trusted.address().port;
  for (let round = 0; round < 2; round++) {
    assert.deepEqual(await fetchText(`https://127.0.0.1:${port}/`), { status: 200, text: 'reached' });
    assert.deepEqual(await echo(`wss://127.0.0.1:${port}/`), { text: 'hello' });
  }
  const note = 'cannot be read; only the system';
  assert.equal(app.log.join('').split(note).length - 1, 1, app.log.join(''));
  assert.match(app.log.join(''), /authority \S*standin\/certs\/xx\.pem cannot be read/);
});

test('a server no trusted authority signed is still refused', async () => {
  const port = foreign.address().port;
  const fetched = await fetchText(`https://127.0.0.1:${port}/`);
  assert.match(fetched.failed ?? '', /certificate/i);
  const echoed = await echo(`wss://127.0.0.1:${port}/`);
  assert.match(echoed.failed ?? '', /certificate verify failed/);
});

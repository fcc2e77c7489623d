// An installed program whose build-time certificate authority file is not on the machine, as on a
// user's machine after an update: the file the build names (the stand-ins' authority in this
// checkout) is taken away while the program runs. Its HTTPS and WSS clients still reach a server
// of an authority trusted otherwise (here the test hint VLM_EXTRA_CA_FILE), still refuse one
// nobody vouches for, and the log says once that the missing file adds nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';
import { removeQuietly, root, selfSignedCertificate, startApp } from './lib/harness.mjs';
import { loadShellModule } from './lib/shell_modules.mjs';
import { ensureCerts } from '../standin/make_certs.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-trust-'));
// The authority file the default settings name, as the build made it absolute.
const buildTimeCa = join(root, 'standin', 'certs', 'ca.pem');
const hiddenCa = join(work, 'build-time-ca.pem');

// Puts the build-time file back, whatever ended the test.
function restoreBuildTimeCa() {
  if (existsSync(hiddenCa) && !existsSync(buildTimeCa)) renameSync(hiddenCa, buildTimeCa);
}
process.on('exit', restoreBuildTimeCa);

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
  renameSync(buildTimeCa, hiddenCa);
  const own = selfSignedCertificate(work);
  foreign = await serve(own.cert, own.key);
  app = await startApp({ env: { VLM_EXTRA_CA_FILE: ca } });
  await loadShellModule(app, 'http');
  await loadShellModule(app, 'websocket');
});
after(async () => {
  await app?.stop();
  restoreBuildTimeCa();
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

test('the build-time authority file the program names is gone while it runs', () => {
  assert.ok(!existsSync(buildTimeCa) && existsSync(hiddenCa));
});

test('https and wss reach a server of the other trusted authority, again and again', async () => {
  const port = trusted.address().port;
  for (let round = 0; round < 2; round++) {
    assert.deepEqual(await fetchText(`https://127.0.0.1:${port}/`), { status: 200, text: 'reached' });
    assert.deepEqual(await echo(`wss://127.0.0.1:${port}/`), { text: 'hello' });
  }
  const note = 'cannot be read; only the system';
  assert.equal(app.log.join('').split(note).length - 1, 1, app.log.join(''));
  assert.match(app.log.join(''), /authority \S*standin\/certs\/ca\.pem cannot be read/);
});

test('a server no trusted authority signed is still refused', async () => {
  const port = foreign.address().port;
  const fetched = await fetchText(`https://127.0.0.1:${port}/`);
  assert.match(fetched.failed ?? '', /certificate/i);
  const echoed = await echo(`wss://127.0.0.1:${port}/`);
  assert.match(echoed.failed ?? '', /certificate verify failed/);
});

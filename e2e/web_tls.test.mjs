// The web view trusts the installation's extra certificate authority (the stand-in services'),
// and only it: a frame from a stand-in over https loads, one from a server whose certificate
// another authority signed does not.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { removeQuietly, root, selfSignedCertificate, startApp, waitFor } from './lib/harness.mjs';

const certs = join(root, 'standin', 'certs');
const work = mkdtempSync(join(tmpdir(), 'vlm-web-tls-'));
const page = (marker) => `<!doctype html><html><body><p id="marker">${marker}</p></body></html>`;

// The server counts the handshakes a client broke off: a web view that refuses its certificate.
function serve(cert, key, marker) {
  const server = https.createServer({ cert, key }, (req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(page(marker)));
  server.refused = 0;
  server.on('tlsClientError', () => server.refused++);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let trusted;
let foreign;
let app;
before(async () => {
  trusted = await serve(readFileSync(join(certs, 'server.pem')), readFileSync(join(certs, 'server-key.pem')), 'trusted');
  const own = selfSignedCertificate(work);
  foreign = await serve(own.cert, own.key, 'foreign');
  app = await startApp();
});
after(async () => {
  await app?.stop();
  trusted?.close();
  foreign?.close();
  await removeQuietly(work);
});

// Adds a frame for the server's page and gives the marker text its document shows, or null, once
// the frame has loaded or the web view has refused the server's certificate.
async function frameMarker(server, id) {
  const s = app.session;
  const refused = server.refused;
  await s.execute(
    `const f = document.createElement('iframe'); f.id = arguments[1]; f.src = arguments[0];
     f.style.cssText = 'position:fixed;top:0;left:0;width:300px;height:100px;z-index:99999';
     f.addEventListener('load', () => (f.dataset.loaded = 'yes'));
     document.body.appendChild(f);`,
    [`https://127.0.0.1:${server.address().port}/`, id],
  );
  const frame = await s.find(`#${id}`);
  await waitFor(async () => server.refused > refused || (await s.execute('return !!document.getElementById(arguments[0]).dataset.loaded;', [id])), {
    what: `the frame ${id} to load or be refused`,
  });
  await s.cmd('POST', '/frame', { id: frame.ref });
  try {
    return await s.execute("const m = document.getElementById('marker'); return m ? m.textContent : null;");
  } finally {
    await s.cmd('POST', '/frame/parent', {});
  }
}

test('a frame from a server of the extra authority loads over https', async () => {
  const marker = await waitFor(() => frameMarker(trusted, 'trusted-frame'), { timeout: 10000, what: 'the trusted frame' });
  assert.equal(marker, 'trusted');
});

test('a frame from a server of another authority does not', async () => {
  assert.equal(await frameMarker(foreign, 'foreign-frame'), null);
});

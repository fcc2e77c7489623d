// The web view trusts the installation's extra certificate authority (the stand-in services'),
// and only it: a frame from a stand-in over https loads, one from a server whose certificate
// another authority signed does not.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { removeQuietly, root, startApp, waitFor } from './lib/harness.mjs';

const certs = join(root, 'standin', 'certs');
const work = mkdtempSync(join(tmpdir(), 'vlm-web-tls-'));
const page = (marker) => `<!doctype html><html><body><p id="marker">${marker}</p></body></html>`;

function serve(cert, key, marker) {
  const server = https.createServer({ cert, key }, (req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end(page(marker)));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let trusted;
let foreign;
let app;
before(async () => {
  trusted = await serve(readFileSync(join(certs, 'server.pem')), readFileSync(join(certs, 'server-key.pem')), 'trusted');
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      join(work, 'key.pem'),
      '-out',
      join(work, 'cert.pem'),
    ],
    { stdio: 'ignore' },
  );
  foreign = await serve(readFileSync(join(work, 'cert.pem')), readFileSync(join(work, 'key.pem')), 'foreign');
  app = await startApp();
});
after(async () => {
  await app?.stop();
  trusted?.close();
  foreign?.close();
  await removeQuietly(work);
});

// Adds a frame for the address to the page and gives the marker text its document shows, or null.
async function frameMarker(url, id) {
  const s = app.session;
  await s.execute(
    `const f = document.createElement('iframe'); f.id = arguments[1]; f.src = arguments[0];
     f.style.cssText = 'position:fixed;top:0;left:0;width:300px;height:100px;z-index:99999';
     document.body.appendChild(f);`,
    [url, id],
  );
  const frame = await s.find(`#${id}`);
  await new Promise((r) => setTimeout(r, 1500));
  await s.cmd('POST', '/frame', { id: frame.ref });
  try {
    return await s.execute("const m = document.getElementById('marker'); return m ? m.textContent : null;");
  } finally {
    await s.cmd('POST', '/frame/parent', {});
  }
}

test('a frame from a server of the extra authority loads over https', async () => {
  const port = trusted.address().port;
  const marker = await waitFor(() => frameMarker(`https://127.0.0.1:${port}/`, 'trusted-frame'), { timeout: 10000, what: 'the trusted frame' });
  assert.equal(marker, 'trusted');
});

test('a frame from a server of another authority does not', async () => {
  const port = foreign.address().port;
  assert.equal(await frameMarker(`https://127.0.0.1:${port}/`, 'foreign-frame'), null);
});

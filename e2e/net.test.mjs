// The page-side WebSocket and fetch modules in the real window, against servers on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import zlib from 'node:zlib';
import { WebSocketServer } from 'ws';
import { startApp } from './lib/harness.mjs';
import { loadShellModule } from './lib/shell_modules.mjs';

let app;
let wss;
let wsPort;
let httpServer;
let httpPort;
const upgrades = [];
const received = [];

const compressible = Array.from({ length: 3000 }, (_, i) => `line ${i} of a compressible body`).join('\n');

before(async () => {
  wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  wss.on('connection', (socket, request) => {
    upgrades.push({ url: request.url, headers: request.headers });
    socket.on('message', (data, isBinary) => {
      received.push({ isBinary, length: data.length });
      socket.send(data, { binary: isBinary });
    });
  });
  await new Promise((r) => wss.on('listening', r));
  wsPort = wss.address().port;

  httpServer = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      if (req.url === '/api/vlm_rec') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ code: 200, method: req.method, contentType: req.headers['content-type'], got: JSON.parse(body) }));
      } else if (req.url === '/moved') {
        res.writeHead(302, { Location: '/compressed' });
        res.end();
      } else if (req.url === '/compressed') {
        res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Encoding': 'gzip' });
        res.end(zlib.gzipSync(compressible));
      } else if (req.url === '/slow') {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        res.write('start');
        const timer = setInterval(() => res.write('tick'), 50);
        res.on('close', () => clearInterval(timer));
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('no such thing');
      }
    });
  });
  await new Promise((r) => httpServer.listen(0, '127.0.0.1', r));
  httpPort = httpServer.address().port;

  app = await startApp();
  await loadShellModule(app, 'websocket');
  await loadShellModule(app, 'http');
});

after(async () => {
  await app?.stop();
  for (const c of wss?.clients ?? []) c.terminate();
  wss?.close();
  httpServer?.closeAllConnections?.();
  httpServer?.close();
});

test('a WebSocket round trip of binary frames, with the request headers, ended by a close', async () => {
  const result = await app.session.executeAsync(
    `const [url, done] = arguments;
     (async () => {
       const WebSocket = window.__shellModules.websocket.default;
       const ws = await WebSocket.connect(url, { headers: { Authorization: 'bearer e2e-key', 'X-DashScope-DataInspection': 'enable' } });
       const got = [];
       let closed;
       const finished = new Promise((resolve) => {
         ws.addListener((m) => {
           if (m.type === 'Close') { closed = m.data; resolve(); } else got.push(m);
         });
       });
       const frames = [];
       for (let i = 0; i < 40; i++) {
         const f = new Uint8Array(6400);
         for (let j = 0; j < f.length; j++) f[j] = (i * 13 + j) & 0xff;
         frames.push(f);
       }
       // Handed over without waiting, as the send controller does.
       await Promise.all(frames.map((f) => ws.send(f)));
       await ws.send('{"header":{"action":"finish-task"}}');
       while (got.length < 41) await new Promise((r) => setTimeout(r, 10));
       const echoed = got.slice(0, 40).every((m, i) => m.type === 'Binary' && m.data instanceof Uint8Array
         && m.data.length === 6400 && m.data.every((b, j) => b === frames[i][j]));
       await ws.disconnect();
       await finished;
       return { echoed, text: got[40], closed };
     })().then(done, (e) => done({ error: String(e) }));`,
    [`ws://127.0.0.1:${wsPort}/api-ws/v1/inference`],
  );
  assert.equal(result.error, undefined);
  assert.equal(result.echoed, true);
  assert.deepEqual(result.text, { type: 'Text', data: '{"header":{"action":"finish-task"}}' });
  assert.equal(result.closed.code, 1000);
  assert.equal(upgrades.at(-1).url, '/api-ws/v1/inference');
  assert.equal(upgrades.at(-1).headers.authorization, 'bearer e2e-key');
  assert.equal(upgrades.at(-1).headers['x-dashscope-datainspection'], 'enable');
  assert.equal(received.length, 41);
  assert.ok(received.slice(0, 40).every((r) => r.isBinary && r.length === 6400));
});

test('a refused WebSocket connection rejects with the reason', async () => {
  const result = await app.session.executeAsync(
    `const [url, done] = arguments;
     window.__shellModules.websocket.default.connect(url).then(() => done('connected'), (e) => done(String(e)));`,
    [`ws://127.0.0.1:${httpPort}/not-a-websocket`],
  );
  assert.equal(result, 'WebSocket protocol error: Handshake not finished: server responded with 404');
});

test('fetch posts JSON and reads the JSON reply', async () => {
  const result = await app.session.executeAsync(
    `const [url, done] = arguments;
     (async () => {
       const { fetch } = window.__shellModules.http;
       const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ action: 'LOGIN', data: {} }) });
       return { status: r.status, ok: r.ok, type: r.headers.get('content-type'), url: r.url, json: await r.json() };
     })().then(done, (e) => done({ error: String(e) }));`,
    [`http://127.0.0.1:${httpPort}/api/vlm_rec`],
  );
  assert.equal(result.error, undefined);
  assert.equal(result.status, 200);
  assert.equal(result.ok, true);
  assert.equal(result.type, 'application/json');
  assert.equal(result.url, `http://127.0.0.1:${httpPort}/api/vlm_rec`);
  assert.deepEqual(result.json, { code: 200, method: 'POST', contentType: 'application/json', got: { action: 'LOGIN', data: {} } });
});

test('fetch follows a redirect to a compressed body and gives error statuses as responses', async () => {
  const result = await app.session.executeAsync(
    `const [base, done] = arguments;
     (async () => {
       const { fetch } = window.__shellModules.http;
       const moved = await fetch(base + '/moved');
       const missing = await fetch(base + '/missing');
       return { url: moved.url, redirected: moved.redirected, text: await moved.text(),
                missing: { status: missing.status, statusText: missing.statusText, text: await missing.text() } };
     })().then(done, (e) => done({ error: String(e) }));`,
    [`http://127.0.0.1:${httpPort}`],
  );
  assert.equal(result.error, undefined);
  assert.equal(result.url, `http://127.0.0.1:${httpPort}/compressed`);
  assert.equal(result.redirected, true);
  assert.equal(result.text, compressible);
  assert.deepEqual(result.missing, { status: 404, statusText: 'Not Found', text: 'no such thing' });
});

test('aborting a fetch while its body streams rejects the read with an AbortError', async () => {
  const result = await app.session.executeAsync(
    `const [url, done] = arguments;
     (async () => {
       const { fetch } = window.__shellModules.http;
       const c = new AbortController();
       const r = await fetch(url, { signal: c.signal });
       const reader = r.body.getReader();
       const first = new TextDecoder().decode((await reader.read()).value);
       c.abort();
       try { await reader.read(); return { first, abort: 'none' }; } catch (e) { return { first, abort: e.name }; }
     })().then(done, (e) => done({ failed: String(e) }));`,
    [`http://127.0.0.1:${httpPort}/slow`],
  );
  assert.equal(result.failed, undefined);
  assert.match(result.first, /^start/);
  assert.equal(result.abort, 'AbortError');
});

// WebSocket binary throughput from the page to a loopback server, in 6,400-byte frames (200 ms
// of 16 kHz mono PCM each): the page's WebSocket module in the real window, through the bridge
// and the WebSocket plugin. Live recognition needs 10 frames per second; the goal is three orders
// of magnitude of headroom. Prints figures only.
import { existsSync } from 'node:fs';
import { WebSocketServer } from 'ws';
import { startApp, binary } from '../e2e/lib/harness.mjs';
import { loadShellModule } from '../e2e/lib/shell_modules.mjs';

const frameBytes = 6400;
const pipelinedFrames = Number(process.env.FRAMES || 20000);
const awaitedFrames = Number(process.env.AWAITED_FRAMES || 1000);
const needed = 10;

if (!existsSync(binary)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
let count = 0;
let bytes = 0;
let waiter = null;
server.on('connection', (socket) => {
  socket.on('message', (data, isBinary) => {
    if (!isBinary) return;
    count++;
    bytes += data.length;
    if (waiter && count >= waiter.n) waiter.resolve(process.hrtime.bigint());
  });
});
await new Promise((r) => server.on('listening', r));
const url = `ws://127.0.0.1:${server.address().port}/bench`;
const arrivals = (n) => new Promise((resolve) => (waiter = { n, resolve }));

const app = await startApp();
try {
  await loadShellModule(app, 'websocket');
  await app.session.setTimeouts({ script: 300000 });
  const opened = await app.session.executeAsync(
    `const [url, size, done] = arguments;
     window.__shellModules.websocket.default.connect(url).then((ws) => {
       window.__benchWs = ws;
       window.__benchFrame = new Uint8Array(size).map((_, i) => i & 0xff);
       done(true);
     }, (e) => done(String(e)));`,
    [url, frameBytes],
  );
  if (opened !== true) throw new Error(`could not connect: ${opened}`);

  // As the send controller hands frames over: without waiting for one another.
  const report = async (label, n, script) => {
    count = 0;
    bytes = 0;
    const arrived = arrivals(n);
    const t0 = process.hrtime.bigint();
    const page = await app.session.executeAsync(script, [n]);
    if (typeof page !== 'number') throw new Error(String(page));
    const t1 = await arrived;
    const seconds = Number(t1 - t0) / 1e9;
    const fps = n / seconds;
    if (!label) return;
    console.log(
      `${label.padEnd(34)} ${n} frames in ${(seconds * 1000).toFixed(0)} ms: ${fps.toFixed(0)} frames/s, ` +
        `${(bytes / 1e6 / seconds).toFixed(1)} MB/s, ${(fps / needed).toFixed(0)}x the ${needed} frames/s live recognition needs`,
    );
  };

  const pipelined = `const [n, done] = arguments;
     const t0 = performance.now();
     const sends = [];
     for (let i = 0; i < n; i++) sends.push(window.__benchWs.send(window.__benchFrame));
     Promise.all(sends).then(() => done(performance.now() - t0), (e) => done(String(e)));`;
  // A first round warms the page's and the program's code paths up; its figures are not printed.
  await report(null, 2000, pipelined);
  await report('handed over without waiting', pipelinedFrames, pipelined);
  await report(
    'each send awaited before the next',
    awaitedFrames,
    `const [n, done] = arguments;
     (async () => {
       const t0 = performance.now();
       for (let i = 0; i < n; i++) await window.__benchWs.send(window.__benchFrame);
       return performance.now() - t0;
     })().then(done, (e) => done(String(e)));`,
  );
  await app.session.executeAsync(`const done = arguments[0]; window.__benchWs.disconnect().then(() => done(true), () => done(true));`);
} finally {
  await app.stop();
  for (const c of server.clients) c.terminate();
  server.close();
}

// A test run of the program points it at its own stand-in services.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freePort, root, startApp } from './lib/harness.mjs';

test("the page and the updater take a run's own service addresses under automation", async () => {
  const asked = [];
  const certs = join(root, 'standin', 'certs');
  const server = https.createServer({ cert: readFileSync(join(certs, 'server.pem')), key: readFileSync(join(certs, 'server-key.pem')) }, (req, res) => {
    asked.push(req.url);
    res.writeHead(204).end();
  });
  const port = await freePort();
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  const services = { vendor: `https://127.0.0.1:${port}`, updater_endpoints: [`https://127.0.0.1:${port}/own/updater.json`] };
  const app = await startApp({ env: { VLM_SERVICES: JSON.stringify(services) } });
  try {
    assert.deepEqual(await app.eval('return window.__VLM_SERVICES__;'), services);
    // The page cannot replace them afterwards.
    await app.eval('try { window.__VLM_SERVICES__ = {}; } catch (_) {} return 0;');
    assert.deepEqual(await app.eval('return window.__VLM_SERVICES__;'), services);
    // The updater asks the run's own feed (whose empty reply is no manifest).
    const check = await app.invoke('plugin:updater|check', {});
    assert.match(check.err ?? '', new RegExp(`127\\.0\\.0\\.1:${port}/own/updater\\.json`));
    // (The root view checks for an update at start as well.)
    assert.ok(asked.length >= 1 && asked.every((u) => u === '/own/updater.json'), JSON.stringify(asked));
  } finally {
    await app.stop();
    server.close();
  }
});

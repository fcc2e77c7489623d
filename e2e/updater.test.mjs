// The updater in the real window against the stand-in update feeds: the check over https with
// the stand-in certificate authority, the download with its progress channel, the signature
// check and the replacement of the running executable.
//
// The program runs from a copy in a temporary folder, so that an install replaces the copy and
// never the build itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import https from 'node:https';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const built = process.env.VLM_BINARY ? resolve(process.env.VLM_BINARY) : join(root, 'build', 'vlm_rec');
const work = mkdtempSync(join(tmpdir(), 'vlm-updater-'));
const binDir = join(work, 'bin');
const program = join(binDir, 'vlm_rec');
mkdirSync(binDir);
if (existsSync(built)) {
  copyFileSync(built, program);
  chmodSync(program, 0o755);
}
process.env.VLM_BINARY = program;
const { startApp, waitFor, freePort, selfSignedCertificate } = await import('./lib/harness.mjs');
const feedService = await import('../standin/services/update_feed.mjs');

// The published "new executable": small, but long enough to arrive in several pieces.
const packageFile = join(work, 'package');
const packageBytes = Buffer.from(`#!/bin/sh\n# vlm_rec 9.0.0, stand-in release\n${'#'.repeat(300_000)}\nexit 0\n`);
writeFileSync(packageFile, packageBytes);

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const insecureText = 'The configured updater endpoint must use a secure protocol like `https`.';

let feed;
let app;
before(async () => {
  // Feeds of its own on free ports, so that a running `make run` and its feeds are no concern.
  feed = await feedService.start({ package: packageFile, scenario: 'none', ports: [await freePort(), await freePort()] });
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify({ feeds: feed.urls.feeds, updater_endpoints: feed.urls.updater }) } });
  // The front end checks once at start; let that request pass before the tests read the log.
  await waitFor(() => feed.requests().some((r) => r.path.endsWith('/updater.json')), { timeout: 5000 }).catch(() => {});
});
after(async () => {
  await app?.stop();
  await feed?.stop();
  await (await import('./lib/harness.mjs')).removeQuietly(work);
});

async function check(scenario, args = {}) {
  feed.setScenario(scenario);
  feed.clearRequests();
  return app.invoke('plugin:updater|check', args);
}

const manifestRequests = () =>
  feed
    .requests()
    .filter((r) => r.path.endsWith('/updater.json'))
    .map((r) => r.feed);

// Runs a download command with a channel; gives the reply, the channel's messages in order and
// whether the channel had ended by the time the reply arrived.
async function withChannel(cmd, rid) {
  const r = await app.session.executeAsync(
    `const [cmd, rid, done] = arguments;
     const i = window.__SHELL_INTERNALS__;
     const packets = [];
     const id = i.transformCallback((p) => packets.push(p));
     const finish = (reply) => done({ ...reply, packets: packets.slice() });
     i.invoke(cmd, { rid, onEvent: '__CHANNEL__:' + id }).then((v) => finish({ ok: v === undefined ? null : v }), (e) => finish({ err: String(e) }));`,
    [cmd, rid],
  );
  const packets = [...r.packets].sort((a, b) => a.index - b.index);
  assert.deepEqual(
    packets.map((p) => p.index),
    packets.map((_, i) => i),
    'channel messages have no gaps',
  );
  const ended = packets.at(-1)?.end === true;
  return { ...r, messages: packets.filter((p) => !p.end).map((p) => p.message), ended };
}

function assertProgress(messages) {
  assert.equal(messages[0].event, 'Started');
  assert.equal(messages[0].data.contentLength, packageBytes.length);
  assert.equal(messages.at(-1).event, 'Finished');
  const progress = messages.slice(1, -1);
  assert.ok(progress.length > 1, 'the package arrives in several pieces');
  assert.ok(progress.every((m) => m.event === 'Progress' && m.data.chunkLength > 0));
  assert.equal(
    progress.reduce((n, m) => n + m.data.chunkLength, 0),
    packageBytes.length,
  );
}

test('the first configured feed offers 9.0.0 with its notes', async () => {
  const r = await check('update');
  assert.ok(r.ok, r.err);
  assert.equal(typeof r.ok.rid, 'number');
  assert.deepEqual(
    { currentVersion: r.ok.currentVersion, version: r.ok.version, date: r.ok.date, body: r.ok.body },
    { currentVersion: '8.2.0', version: '9.0.0', date: '2026-01-15T08:00:00Z', body: feedService.releaseNotes },
  );
  assert.equal(r.ok.rawJson.version, '9.0.0');
  assert.ok(r.ok.rawJson.platforms['linux-x86_64'].signature);
  assert.deepEqual(manifestRequests(), [1]);
  await app.invoke('plugin:resources|close', { rid: r.ok.rid });
});

test('no newer version published gives null', async () => {
  assert.deepEqual(await check('none'), { ok: null });
});

test('a failing first feed falls back to the second; both failing rejects', async () => {
  const second = await check('server-error');
  assert.equal(second.ok?.version, '9.0.0', second.err);
  assert.deepEqual(manifestRequests(), [1, 2]);

  const none = await check('server-error-both');
  assert.match(none.err, /^Could not fetch a valid release JSON from the remote \(/);
  assert.match(none.err, /status 500.*status 500/);
  assert.deepEqual(manifestRequests(), [1, 2]);
});

test('an http endpoint is refused with the secure-protocol message before anything is fetched', async () => {
  const [first, secondFeed] = feed.urls.updater;
  try {
    const set = await app.invoke('plugin:automation|updater_endpoints', {
      endpoints: [first, secondFeed.replace('https:', 'http:')],
    });
    assert.deepEqual(set, { ok: null });
    assert.deepEqual(await check('update'), { err: insecureText });
    assert.deepEqual(feed.requests(), []);
  } finally {
    await app.invoke('plugin:automation|updater_endpoints', { endpoints: feed.urls.updater });
  }
  assert.equal((await check('none')).ok, null);
});

test('a feed whose certificate no trusted authority signed is refused', async () => {
  // Same address and content as a real feed, but a certificate of its own making.
  const rogueCertificate = selfSignedCertificate(work, 'rogue');
  const served = [];
  const rogue = https.createServer(rogueCertificate, (req, res) => {
    served.push(req.url);
    res.end(JSON.stringify({ version: '9.0.0', platforms: {} }));
  });
  const port = await freePort();
  await new Promise((r) => rogue.listen(port, '127.0.0.1', r));
  try {
    await app.invoke('plugin:automation|updater_endpoints', { endpoints: [`https://127.0.0.1:${port}/feed/updater.json`] });
    const r = await app.invoke('plugin:updater|check', {});
    assert.match(r.err, /^Could not fetch a valid release JSON from the remote \(.*SSL certificate problem/);
    assert.deepEqual(served, []);
  } finally {
    await app.invoke('plugin:automation|updater_endpoints', { endpoints: feed.urls.updater });
    rogue.closeAllConnections();
    await new Promise((r) => rogue.close(r));
  }
});

test('a package whose signature does not hold is refused and the program stays as it was', async () => {
  const before = sha256(readFileSync(program));
  const found = await check('bad-signature');
  assert.equal(found.ok?.version, '9.0.0', found.err);
  const r = await withChannel('plugin:updater|download_and_install', found.ok.rid);
  assert.equal(r.err, 'the signature of the update does not match the configured public key');
  assertProgress(r.messages);
  assert.equal(sha256(readFileSync(program)), before);
  assert.deepEqual(readdirSync(binDir), ['vlm_rec']);
});

test('an older release signed in its day, served under a newer manifest, is refused and the program stays as it was', async () => {
  const before = sha256(readFileSync(program));
  const found = await check('rollback');
  assert.equal(found.ok?.version, '9.0.0', found.err);
  const r = await withChannel('plugin:updater|download_and_install', found.ok.rid);
  assert.equal(r.err, "the update's signature was made for version 7.0.0, not for 9.0.0 that the manifest names");
  assert.equal(sha256(readFileSync(program)), before);
  assert.deepEqual(readdirSync(binDir), ['vlm_rec']);
});

// These wait out the updater's own bounds (15 s for a manifest, 20 s without progress for a
// package), longer than a script call may take by default.
async function withLongCalls(body) {
  await app.session.setTimeouts({ script: 120000 });
  try {
    return await body();
  } finally {
    await app.session.setTimeouts({ script: 30000 });
  }
}

test('a feed that sends its manifest a byte at a time is given up, and the second feed answers', async () => {
  const r = await withLongCalls(() => check('slow-first'));
  assert.equal(r.ok?.version, '9.0.0', r.err);
  assert.deepEqual(manifestRequests(), [1, 2]);
  await app.invoke('plugin:resources|close', { rid: r.ok.rid });
});

test('a package that stops arriving fails with a message and the program stays as it was', async () => {
  const before = sha256(readFileSync(program));
  const found = await check('stalled-package');
  assert.ok(found.ok, found.err);
  const r = await withLongCalls(() => withChannel('plugin:updater|download_and_install', found.ok.rid));
  assert.match(r.err, /^the download from https:\/\/127\.0\.0\.1:\d+\/.*vlm_rec-9\.0\.0 made no progress for 20 seconds$/);
  assert.equal(sha256(readFileSync(program)), before);
  assert.deepEqual(readdirSync(binDir), ['vlm_rec']);
});

test('download_and_install reports progress and replaces the running executable', async () => {
  const found = await check('update');
  assert.ok(found.ok, found.err);
  const r = await withChannel('plugin:updater|download_and_install', found.ok.rid);
  assert.deepEqual(r.ok, null, r.err);
  assert.ok(r.ended, 'every progress message reached the page before the reply');
  assertProgress(r.messages);
  assert.equal(sha256(readFileSync(program)), sha256(packageBytes));
  assert.equal(statSync(program).mode & 0o7777, 0o755);
  assert.deepEqual(readdirSync(binDir), ['vlm_rec']);
  // The program keeps running from the replaced file.
  assert.match((await app.invoke('greet', { name: 'x' })).ok, /^Hello, x!/);
});

test('download and install as separate calls, again after an earlier install in this run', async () => {
  const inode = statSync(program).ino;
  const found = await check('update');
  assert.ok(found.ok, found.err);
  const rid = found.ok.rid;
  assert.deepEqual(await app.invoke('plugin:updater|install', { rid }), { err: 'the update has not been downloaded yet' });

  const downloaded = await withChannel('plugin:updater|download', rid);
  assert.deepEqual(downloaded.ok, null, downloaded.err);
  assertProgress(downloaded.messages);
  assert.equal(statSync(program).ino, inode, 'downloading alone installs nothing');

  assert.deepEqual(await app.invoke('plugin:updater|install', { rid }), { ok: null });
  assert.notEqual(statSync(program).ino, inode);
  assert.equal(sha256(readFileSync(program)), sha256(packageBytes));
  assert.deepEqual(readdirSync(binDir), ['vlm_rec']);

  await app.invoke('plugin:resources|close', { rid });
  assert.deepEqual(await app.invoke('plugin:updater|install', { rid }), { err: `no pending update with resource id ${rid}` });
});

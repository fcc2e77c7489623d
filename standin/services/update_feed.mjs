// Stand-in update feeds: the two static file hosts of the installation settings, over https
// with the stand-in certificate authority. Each serves "updater.json" (the release manifest),
// "config.json" (the remote configuration) and the signed package of the published release.
//
// Scenarios, chosen with start({scenario}), setScenario(name), POST /__control {"scenario"} or
// the environment variable VLM_FEED_SCENARIO for `make run`:
//   "none"              the published version is the running 8.2.0: no update
//   "update"            9.0.0 with release notes and a package signed by the stand-in key
//   "bad-signature"     9.0.0 whose signature belongs to other bytes
//   "server-error"      the first feed answers 500, the second serves "update"
//   "server-error-both" both feeds answer 500
//   "rollback"          9.0.0 whose package is an older release, 7.0.0, signed by the stand-in
//                       key in its day: the signature holds, but vouches for 7.0.0
//   "slow-first"        the first feed sends its manifest one byte every two seconds, the
//                       second serves "update"
//   "stalled-package"   "update" whose package stops arriving halfway
//
// A release is signed as the README says: the signature's trusted comment names the package's
// file and version ("timestamp:…\tfile:vlm_rec-9.0.0\tversion:9.0.0").
//
// The package is the file start({package}) names, else the program `make run` starts
// (start({program})), else the repository's build/vlm_rec: installing the stand-in release
// thus puts the same program back in place.
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { closeServer, listenHttps, readBody, sendJson } from '../lib/http.mjs';
import { repositoryRoot as root, settings } from '../lib/settings.mjs';
import { sign } from '../make_keys.mjs';

export const scenarios = ['none', 'update', 'bad-signature', 'server-error', 'server-error-both', 'rollback', 'slow-first', 'stalled-package'];

export const releaseNotes = ['fa-rocket|识别更快|实时转写的速度提升一倍', 'fa-magic|智能断句|字幕按语义自动分行', 'fa-bug|问题修复|修复了若干已知问题'].join(
  '&',
);

const vendorSite = settings.services?.vendor_site ?? 'https://127.0.0.1:18600/';

export const remoteConfig = {
  noticeMoreUrl: new URL('notice/', vendorSite).href,
  studyMoreUrl: new URL('study/', vendorSite).href,
  srtStudyUrl: new URL('study/srt.html', vendorSite).href,
  notice: [
    { title: 'Velmora录音整理 9.0.0 发布', url: new URL('notice/9.0.0.html', vendorSite).href },
    { title: '转写时长优惠活动', url: new URL('notice/offer.html', vendorSite).href },
  ],
  study: [
    { title: '三分钟上手键盘听打', url: new URL('study/typing.html', vendorSite).href },
    { title: '实时录音转写入门', url: new URL('study/live.html', vendorSite).href },
    { title: '字幕文件的制作与校对', url: new URL('study/srt.html', vendorSite).href },
  ],
};

// The feeds of the settings: host, port and folder of each.
function configuredFeeds() {
  return (settings.services?.feeds ?? []).map((f) => new URL(f));
}

function defaultPackage(options) {
  if (options.package) return resolve(options.package);
  if (options.program && existsSync(options.program)) return resolve(options.program);
  const built = join(root, 'build', 'vlm_rec');
  if (existsSync(built)) return built;
  return null;
}

// The trusted comment a release is signed with.
const trustedComment = (version) => `timestamp:${Math.floor(Date.now() / 1000)}\tfile:vlm_rec-${version}\tversion:${version}`;

// Signs the package (and, for "bad-signature", other bytes; for "rollback", an older release)
// into a private folder.
function preparePackage(source) {
  const dir = mkdtempSync(join(tmpdir(), 'vlm-feed-'));
  let file = source;
  if (!file) {
    file = join(dir, 'vlm_rec');
    writeFileSync(file, '#!/bin/sh\n# stand-in release 9.0.0 of vlm_rec\nexit 0\n', { mode: 0o755 });
  }
  const bytes = readFileSync(file);
  const signature = sign(file, { out: join(dir, 'package.minisig'), trustedComment: trustedComment('9.0.0') });
  const other = join(dir, 'other');
  writeFileSync(other, 'bytes other than the package');
  const badSignature = sign(other);
  const old = join(dir, 'vlm_rec-7.0.0');
  writeFileSync(old, '#!/bin/sh\n# stand-in release 7.0.0 of vlm_rec\nexit 0\n', { mode: 0o755 });
  const oldRelease = { bytes: readFileSync(old), signature: sign(old, { trustedComment: trustedComment('7.0.0') }) };
  return { dir, bytes, signature, badSignature, oldRelease };
}

function manifest(scenario, feedBase, pkg) {
  const published = scenario === 'none' ? '8.2.0' : '9.0.0';
  const rollback = scenario === 'rollback';
  const entry = {
    url: new URL(`packages/vlm_rec-${rollback ? '7.0.0' : published}`, feedBase).href,
    signature: rollback ? pkg.oldRelease.signature : scenario === 'bad-signature' ? pkg.badSignature : pkg.signature,
  };
  return {
    version: published,
    notes: scenario === 'none' ? '' : releaseNotes,
    pub_date: '2026-01-15T08:00:00Z',
    platforms: {
      'linux-x86_64': entry,
      'linux-aarch64': entry,
      'windows-x86_64': entry,
    },
  };
}

// A reply that arrives one byte every two seconds, for as long as the client waits.
function trickle(res, text) {
  res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  const bytes = Buffer.from(text);
  let sent = 0;
  const timer = setInterval(() => {
    if (sent >= bytes.length) return res.end();
    res.write(bytes.subarray(sent, sent + 1));
    sent += 1;
  }, 2000);
  res.on('close', () => clearInterval(timer));
}

// The feeds' answers carry no cache header.
const sendFeedJson = (res, status, value) => sendJson(res, status, value, { 'cache-control': null });

// A control request is a line of JSON; a body over this many bytes is refused, its connection cut.
const CONTROL_LIMIT = 64 * 1024;

export async function start(options = {}) {
  let scenario = options.scenario ?? process.env.VLM_FEED_SCENARIO ?? 'none';
  if (!scenarios.includes(scenario)) throw new Error(`unknown update feed scenario: ${scenario}`);
  const pkg = preparePackage(defaultPackage(options));
  const log = [];

  const feeds = configuredFeeds().map((url, i) => {
    const port = options.ports?.[i] ?? Number(url.port);
    const host = options.host ?? url.hostname;
    return { index: i + 1, host, port, folder: url.pathname.endsWith('/') ? url.pathname : `${url.pathname}/` };
  });

  const setScenario = (name) => {
    if (!scenarios.includes(name)) throw new Error(`unknown update feed scenario: ${name}`);
    scenario = name;
  };

  const handler = (feed) => async (req, res) => {
    const path = new URL(req.url, 'https://feed').pathname;
    if (path === '/__control') {
      if (req.method === 'POST') {
        try {
          const { scenario: name } = JSON.parse((await readBody(req, CONTROL_LIMIT)) || '{}');
          setScenario(name);
          return sendFeedJson(res, 200, { scenario });
        } catch (e) {
          return sendFeedJson(res, 400, { error: e.message });
        }
      }
      return sendFeedJson(res, 200, { scenario, requests: log });
    }
    log.push({ feed: feed.index, method: req.method, path });
    if (!path.startsWith(feed.folder)) return sendFeedJson(res, 404, { error: 'not found' });
    const failing = scenario === 'server-error-both' || (scenario === 'server-error' && feed.index === 1);
    if (failing) return sendFeedJson(res, 500, { error: 'stand-in server error' });
    const name = path.slice(feed.folder.length);
    const base = `https://${feed.host}:${feed.port}${feed.folder}`;
    if (name === 'updater.json' && scenario === 'slow-first' && feed.index === 1) {
      return trickle(res, JSON.stringify(manifest('update', base, pkg)));
    }
    if (name === 'updater.json') return sendFeedJson(res, 200, manifest(scenario === 'slow-first' ? 'update' : scenario, base, pkg));
    if (name === 'config.json') return sendFeedJson(res, 200, remoteConfig);
    if (name.startsWith('packages/vlm_rec-')) {
      const bytes = name === 'packages/vlm_rec-7.0.0' ? pkg.oldRelease.bytes : pkg.bytes;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
      // Half the package, then nothing more until the client gives up (or the feed stops).
      if (scenario === 'stalled-package') return res.write(bytes.subarray(0, bytes.length >> 1));
      return res.end(bytes);
    }
    return sendFeedJson(res, 404, { error: 'not found' });
  };

  const servers = [];
  try {
    for (const feed of feeds) {
      const server = await listenHttps(handler(feed), { host: feed.host, port: feed.port });
      // Port 0 picks a free port: the feed's addresses name the one it got.
      feed.port = server.address().port;
      servers.push(server);
    }
  } catch (e) {
    for (const s of servers) s.close();
    rmSync(pkg.dir, { recursive: true, force: true });
    throw new Error(`the stand-in update feed could not listen: ${e.message}`);
  }

  const bases = feeds.map((f) => `https://${f.host}:${f.port}${f.folder}`);
  return {
    urls: {
      feeds: bases,
      updater: bases.map((b) => `${b}updater.json`),
      config: bases.map((b) => `${b}config.json`),
    },
    package: pkg.bytes,
    setScenario,
    requests: () => log.slice(),
    clearRequests: () => {
      log.length = 0;
    },
    async stop() {
      await Promise.all(servers.map(closeServer));
      rmSync(pkg.dir, { recursive: true, force: true });
    },
  };
}

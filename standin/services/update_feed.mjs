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

export const scenarios = ['none', 'update', 'bad-signature', 'server-error', 'server-error-both'];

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

// Signs the package (and, for "bad-signature", other bytes) into a private folder.
function preparePackage(source) {
  const dir = mkdtempSync(join(tmpdir(), 'vlm-feed-'));
  let file = source;
  if (!file) {
    file = join(dir, 'vlm_rec');
    writeFileSync(file, '#!/bin/sh\n# stand-in release 9.0.0 of vlm_rec\nexit 0\n', { mode: 0o755 });
  }
  const bytes = readFileSync(file);
  const signature = sign(file, {
    out: join(dir, 'package.minisig'),
    trustedComment: `timestamp:${Math.floor(Date.now() / 1000)}\tfile:vlm_rec`,
  });
  const other = join(dir, 'other');
  writeFileSync(other, 'bytes other than the package');
  const badSignature = sign(other);
  return { dir, bytes, signature, badSignature };
}

function manifest(scenario, feedBase, pkg) {
  const published = scenario === 'none' ? '8.2.0' : '9.0.0';
  const entry = {
    url: new URL(`packages/vlm_rec-${published}`, feedBase).href,
    signature: scenario === 'bad-signature' ? pkg.badSignature : pkg.signature,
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
    if (name === 'updater.json') return sendFeedJson(res, 200, manifest(scenario, base, pkg));
    if (name === 'config.json') return sendFeedJson(res, 200, remoteConfig);
    if (name.startsWith('packages/vlm_rec-')) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.bytes.length });
      return res.end(pkg.bytes);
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

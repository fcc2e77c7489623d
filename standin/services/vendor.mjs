// Stand-in vendor web service, over https with the stand-in certificate authority, on two
// servers: the vendor's own (action API, login callback page, upload tokens, web site) and the
// login partner's QR-connect pages.
//
// Vendor server (settings `services.vendor`, default port 18600):
//   POST /api/vlm_rec          {action, data, token} -> {code, data, error}; actions LOGIN,
//                              CHAT_ADD, GET_APIKEY, UPDATE_SECONDS
//   GET  /wxlogin-callback     trades the one-time code for a login token and posts the login
//                              message {type, vlmtoken, data {unionid, nickname, headimgurl}}
//                              to the window holding the frame
//   POST /api/qiniu_upload     "Authorization: Bearer <token>" -> {success, data {token, bucket, region}, error};
//                              the token's policy has the storage answer {key, hash, fsize, url}
//   GET  /static/qrconnect.css the stylesheet the program hands to the QR-connect page
//   GET  /, /notice/..., /study/...  the vendor's web site
//   /__admin/...               scenario switches and state for tests (loopback, no browser origin)
// Login server (settings `services.login_page`, default port 18606):
//   GET  /connect/qrconnect    the QR code of a one-time confirmation address
//   GET|POST /connect/confirm?ticket=..[&nickname=..]  confirms that QR code once (a phone, a
//                              test, or the page's own "本机确认登录" button)
//   GET  /connect/poll?ticket=..  the QR page waits here for the confirmation
//   GET  /avatar/<id>.svg      profile pictures
//
// Users (uid, name, seconds, chat, createdAt, updatedAt), login sessions and the usage log
// persist atomically in <dataDir>/users.json. A new user starts with `startingSeconds`.
// Recognition keys live `keyTtlMs` and upload tokens an hour, in memory.
//
// Peers in the same process ask, for any running instance:
//   isValidApiKey(key)      -> true for a recognition key granted here and not yet expired
//   apiKeyOwner(key)        -> {uid, expiresAt} of such a key, else null
//   verifyUploadToken(tok)  -> {bucket, scope, deadline, uid} for an upload token issued here
//                              and not expired, else null
//   uploadBucket            the bucket the upload tokens are for
//
// Scenarios (start({scenario}), setScenario(name, {actions, delayMs}), POST /__admin/scenario,
// or VLM_VENDOR_SCENARIO for `make run`); `actions` limits one to some action names
// ("UPLOAD_TOKEN" names the upload-token endpoint):
//   "normal"          every request answered as above
//   "key-refused"     GET_APIKEY answers success false with a message
//   "quota-exhausted" every user counts as having no seconds left
//   "error-code"      code 500 with an error text
//   "http-error"      HTTP status 502 with a text body
//   "slow"            the reply comes after delayMs (30 s unless given); a request whose
//                     client has given up by then is carried out all the same, as a real
//                     server does (a usage report is deducted)
//   "slow-dropped"    as "slow", but a request whose client has given up is not carried out
//   "malformed-json"  a truncated JSON body
//   "drop"            the connection closes without a reply
//   "upload-reply-without-url"  upload tokens whose policy has the storage answer {key, hash,
//                     fsize} only, without the bucket's address
import { homedir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import QRCode from 'qrcode';
import { BodyTooLarge, closeServer, listenHttps, readBody, sendHtml, sendJson, sendText } from '../lib/http.mjs';
import { settings } from '../lib/settings.mjs';
import { Accounts, usageTypes } from './vendor/accounts.mjs';
import { ApiKeys, UploadTokens } from './vendor/credentials.mjs';
import { QrLogin } from './vendor/qr_login.mjs';
import * as pages from './vendor/pages.mjs';

export const scenarios = [
  'normal',
  'key-refused',
  'quota-exhausted',
  'error-code',
  'http-error',
  'slow',
  'slow-dropped',
  'malformed-json',
  'drop',
  'upload-reply-without-url',
];
export const uploadBucket = 'vlm-standin-media';
export const uploadRegion = 'z0';
// The program's own page, the only window the callback page posts the login token to.
export const programOrigin = 'corvane://localhost';

export const texts = {
  badRequest: '请求格式错误',
  unknownAction: '不支持的操作',
  loginExpired: '登录已失效，请重新登录',
  keyRefused: '语音识别服务维护中，暂时无法获取密钥',
  quotaExhausted: '剩余转写时长不足，请充值后使用',
  wrongTarget: '不支持的识别服务类型',
  badSeconds: '消费时长不合法',
  badUsageType: 'usage_type不合法',
  emptyChat: '留言内容不能为空',
  longChat: '留言内容不能超过1000字',
  serverBusy: '服务器繁忙，请稍后再试',
  badCode: '登录凭证无效或已过期',
};

const running = new Set();

export function isValidApiKey(key) {
  return apiKeyOwner(key) !== null;
}

export function apiKeyOwner(key) {
  for (const service of running) {
    const owner = service.apiKeys.lookup(key);
    if (owner) return owner;
  }
  return null;
}

export function verifyUploadToken(token) {
  for (const service of running) {
    const policy = service.uploadTokens.verify(token);
    if (policy) return policy;
  }
  return null;
}

function defaultDataDir() {
  const base = process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  return join(base, 'vlm-standin', 'vendor');
}

const nonce = () => randomBytes(16).toString('base64');

// The public base address of a bucket of the stand-in storage at `storageUrl`.
export function storagePublicBase(storageUrl, bucket) {
  return `${String(storageUrl).replace(/\/+$/, '')}/files/${encodeURIComponent(bucket)}/`;
}
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export async function start(options = {}) {
  const vendorUrl = new URL(settings.services?.vendor ?? 'https://127.0.0.1:18600');
  const loginUrl = new URL(settings.services?.login_page ?? 'https://127.0.0.1:18606/connect/qrconnect');
  const host = options.host ?? vendorUrl.hostname;
  const appid = options.appid ?? settings.services?.login_appid ?? 'wx-standin';
  const keyTtlMs = options.keyTtlMs ?? 10 * 60 * 1000;
  const dataDir = options.dataDir ?? process.env.VLM_VENDOR_DATA ?? defaultDataDir();

  const accounts = new Accounts({ dataDir, startingSeconds: options.startingSeconds ?? 3600 });
  const apiKeys = new ApiKeys({ ttlMs: keyTtlMs });
  // The storage the upload tokens are for: its address from the settings unless a test names the
  // one it started (options.storageUrl, or useStorage() once it is listening).
  let storageUrl = options.storageUrl ?? settings.services?.upload ?? 'https://127.0.0.1:18603';
  const uploadTokens = new UploadTokens({ bucket: uploadBucket, publicBase: () => storagePublicBase(storageUrl, uploadBucket) });
  const qr = new QrLogin();
  const requests = [];
  // Replies held back by the slow scenarios: timer -> its release, so stop() lets them go, and
  // nothing held is carried out once the service stops.
  const pendingTimers = new Map();
  let stopping = false;

  let scenario = { name: 'normal', actions: null, delayMs: 30000 };
  const setScenario = (name, { actions = null, delayMs = 30000 } = {}) => {
    if (!scenarios.includes(name)) throw new Error(`unknown vendor scenario: ${name}`);
    scenario = { name, actions: Array.isArray(actions) ? actions.map(String) : null, delayMs: Number(delayMs) || 30000 };
    return { ...scenario };
  };
  setScenario(options.scenario ?? process.env.VLM_VENDOR_SCENARIO ?? 'normal', options);
  const scenarioFor = (action) => (!scenario.actions || scenario.actions.includes(action) ? scenario.name : 'normal');

  let vendorBase;
  let loginBase;
  const callbackUrl = () => `${vendorBase}/wxlogin-callback`;
  const confirmUrl = (ticket) => `${loginBase}/connect/confirm?ticket=${encodeURIComponent(ticket)}`;
  const avatarUrl = ({ unionid, nickname }) => `${loginBase}/avatar/${encodeURIComponent(unionid)}.svg?name=${encodeURIComponent(nickname)}`;

  // Faults that stand in front of a request; true when the request has been answered by one.
  async function fault(action, res) {
    const name = scenarioFor(action);
    if (name === 'slow' || name === 'slow-dropped') {
      await new Promise((r) => {
        const t = setTimeout(() => {
          pendingTimers.delete(t);
          r();
        }, scenario.delayMs);
        pendingTimers.set(t, r);
      });
      return stopping || (name === 'slow-dropped' && res.destroyed);
    }
    if (name === 'drop') {
      res.socket?.destroy();
      return true;
    }
    if (name === 'http-error') {
      sendText(res, 502, 'text/plain; charset=utf-8', 'Bad Gateway');
      return true;
    }
    if (name === 'malformed-json') {
      sendText(res, 200, 'application/json; charset=utf-8', '{"code":200,"data":{"uid":');
      return true;
    }
    if (name === 'error-code') {
      sendJson(res, 200, { code: 500, data: null, error: texts.serverBusy });
      return true;
    }
    return false;
  }

  const actions = {
    LOGIN: (user) => Accounts.record(user),
    CHAT_ADD: (user, data) => {
      const chat = isRecord(data.chatdata) ? data.chatdata : {};
      const content = typeof chat.content === 'string' ? chat.content.trim() : '';
      if (!content) throw new ActionError(400, texts.emptyChat);
      if (content.length > 1000) throw new ActionError(400, texts.longChat);
      const time = Number.isFinite(chat.time) && chat.time > 0 ? chat.time : Date.now();
      return Accounts.record(accounts.addChat(user, { content, type: 'user', time }));
    },
    GET_APIKEY: (user, data) => {
      if (data.api_target !== 'aliyun' || data.api_type !== 'realtime') return { success: false, message: texts.wrongTarget };
      if (scenarioFor('GET_APIKEY') === 'key-refused') return { success: false, message: texts.keyRefused };
      const remaining = scenarioFor('GET_APIKEY') === 'quota-exhausted' ? 0 : user.seconds;
      if (!(remaining > 0)) return { success: false, message: texts.quotaExhausted };
      if (Number.isFinite(data.audio_duration) && data.audio_duration > remaining) return { success: false, message: texts.quotaExhausted };
      const { key, expiresAt } = apiKeys.grant(user.uid);
      return { success: true, message: '获取成功', api_key: key, expires_at: expiresAt };
    },
    UPDATE_SECONDS: (user, data) => {
      const seconds = data.usage_seconds;
      if (!Number.isInteger(seconds) || seconds < 0) return { success: false, message: texts.badSeconds };
      const type = data.usage_type;
      if (type !== undefined && !usageTypes.includes(type)) return { success: false, message: texts.badUsageType };
      let result;
      if (scenarioFor('UPDATE_SECONDS') === 'quota-exhausted') result = { consumed: 0, remaining: 0 };
      else result = accounts.consume(user, seconds, type);
      return {
        success: true,
        message: '消费成功',
        data: {
          requested_seconds: seconds,
          actual_consumed_seconds: result.consumed,
          remaining_seconds: result.remaining,
          usage_type: type ?? '未指定',
          log_status: '已记录',
        },
      };
    },
  };

  async function handleAction(req, res) {
    if (req.method !== 'POST') return sendJson(res, 405, { code: 405, data: null, error: texts.badRequest });
    let request;
    try {
      request = JSON.parse(await readBody(req));
    } catch (e) {
      if (e instanceof BodyTooLarge) return sendJson(res, 413, { code: 413, data: null, error: texts.badRequest });
      return sendJson(res, 400, { code: 400, data: null, error: texts.badRequest });
    }
    if (!isRecord(request)) return sendJson(res, 400, { code: 400, data: null, error: texts.badRequest });
    const { action, token } = request;
    const data = request.data === undefined ? {} : request.data;
    // The log notes whether a token came, never the token.
    requests.push({ path: '/api/vlm_rec', action, hasToken: 'token' in request, data: isRecord(data) ? structuredClone(data) : data, time: Date.now() });
    if (await fault(action, res)) return;
    if (!Object.hasOwn(actions, action)) return sendJson(res, 200, { code: 400, data: null, error: texts.unknownAction });
    if (!isRecord(data)) return sendJson(res, 200, { code: 400, data: null, error: texts.badRequest });
    const user = accounts.userOfToken(token);
    if (!user) return sendJson(res, 200, { code: 401, data: null, error: texts.loginExpired });
    try {
      return sendJson(res, 200, { code: 200, data: actions[action](user, data) });
    } catch (e) {
      if (e instanceof ActionError) return sendJson(res, 200, { code: e.code, data: null, error: e.message });
      throw e;
    }
  }

  async function handleUploadToken(req, res) {
    if (req.method !== 'POST') return sendJson(res, 405, { success: false, error: texts.badRequest });
    const auth = String(req.headers.authorization ?? '');
    requests.push({ path: '/api/qiniu_upload', action: 'UPLOAD_TOKEN', hasToken: auth.startsWith('Bearer '), time: Date.now() });
    if (await fault('UPLOAD_TOKEN', res)) return;
    const user = auth.startsWith('Bearer ') ? accounts.userOfToken(auth.slice(7)) : null;
    if (!user) return sendJson(res, 401, { success: false, error: texts.loginExpired });
    const token = uploadTokens.issue(user.uid, { withUrl: scenarioFor('UPLOAD_TOKEN') !== 'upload-reply-without-url' });
    return sendJson(res, 200, { success: true, data: { token, bucket: uploadBucket, region: uploadRegion } });
  }

  function handleCallback(url, res) {
    const profile = qr.exchange(url.searchParams.get('code'));
    let message;
    if (profile) {
      const user = accounts.upsertWechatUser(profile);
      message = { type: 'wx_login_success', vlmtoken: accounts.openSession(user.uid), data: profile };
    } else {
      message = { type: 'wx_login_error', error: texts.badCode };
    }
    const n = nonce();
    return sendHtml(
      res,
      profile ? 200 : 400,
      pages.callbackPage({ nonce: n, message, targetOrigin: options.programOrigin ?? programOrigin }),
      pages.pageHeaders(n),
    );
  }

  // Which user an admin request means: {uid} or {unionid}.
  const userOf = (who) => (who?.uid !== undefined ? accounts.byUid(who.uid) : accounts.byUnionid(who?.unionid));

  const admin = {
    addSupportReply(who, content) {
      const user = userOf(who);
      if (!user) throw new Error('no such user');
      return Accounts.record(accounts.addChat(user, { content: String(content), type: 'support', time: Date.now() }));
    },
    setSeconds(who, seconds) {
      const user = userOf(who);
      if (!user) throw new Error('no such user');
      if (!Number.isFinite(seconds)) throw new Error('seconds must be a number');
      return Accounts.record(accounts.setSeconds(user, seconds));
    },
    user: (who) => {
      const user = userOf(who);
      return user ? { ...Accounts.record(user), unionid: user.unionid } : null;
    },
    users: () => accounts.users().map((u) => ({ ...Accounts.record(u), unionid: u.unionid })),
    usage: () => accounts.usage(),
    pendingLogins: () => qr.pending().map((t) => ({ ticket: t.id, confirmUrl: confirmUrl(t.id), createdAt: t.createdAt })),
    // Confirms the given ticket, or the newest pending one.
    confirmLogin({ ticket, nickname, unionid } = {}) {
      const id = ticket ?? qr.pending().at(-1)?.id;
      if (!id) return { error: 'no pending login' };
      return qr.confirm(id, { nickname, unionid, headimgurl: avatarUrl });
    },
    expireKeys: () => apiKeys.expireAll(),
  };

  async function handleAdmin(req, res, path) {
    // A page in a browser never gets here: such requests carry an Origin.
    if (req.headers.origin) return sendJson(res, 403, { error: 'forbidden' });
    try {
      const body = req.method === 'POST' ? JSON.parse((await readBody(req)) || '{}') : {};
      switch (`${req.method} ${path}`) {
        case 'GET /__admin/state':
          return sendJson(res, 200, { scenario, users: admin.users(), usage: admin.usage(), pendingLogins: admin.pendingLogins(), requests });
        case 'POST /__admin/scenario':
          return sendJson(res, 200, setScenario(body.scenario ?? body.name, body));
        case 'POST /__admin/support-reply':
          return sendJson(res, 200, admin.addSupportReply(body, body.content));
        case 'POST /__admin/seconds':
          return sendJson(res, 200, admin.setSeconds(body, body.seconds));
        case 'POST /__admin/confirm':
          return sendJson(res, 200, admin.confirmLogin(body));
        case 'POST /__admin/expire-keys':
          admin.expireKeys();
          return sendJson(res, 200, { ok: true });
        default:
          return sendJson(res, 404, { error: 'not found' });
      }
    } catch (e) {
      return sendJson(res, 400, { error: e.message });
    }
  }

  const guard = (handler) => async (req, res) => {
    try {
      await handler(req, res);
    } catch (e) {
      if (!res.headersSent) sendJson(res, 500, { code: 500, data: null, error: texts.serverBusy });
      else res.destroy();
      console.error(`stand-in vendor: ${e.stack ?? e}`);
    }
  };

  const vendorHandler = guard(async (req, res) => {
    const url = new URL(req.url, 'https://vendor');
    const path = url.pathname;
    if (path === '/api/vlm_rec') return handleAction(req, res);
    if (path === '/api/qiniu_upload') return handleUploadToken(req, res);
    if (path.startsWith('/__admin/')) return handleAdmin(req, res, path);
    if (req.method !== 'GET' && req.method !== 'HEAD') return sendJson(res, 405, { error: 'method not allowed' });
    if (path === '/wxlogin-callback') return handleCallback(url, res);
    if (path === '/static/qrconnect.css') return sendText(res, 200, 'text/css; charset=utf-8', pages.qrConnectStylesheet);
    const n = nonce();
    const html = pages.sitePage({ nonce: n, path });
    if (html) return sendHtml(res, 200, html, pages.pageHeaders(n));
    return sendHtml(res, 404, pages.errorPage({ nonce: n, title: '页面不存在', message: path }), pages.pageHeaders(n));
  });

  async function handleQrConnect(url, res) {
    const q = url.searchParams;
    const n = nonce();
    const refuse = (message) => sendHtml(res, 400, pages.errorPage({ nonce: n, title: '参数错误', message }), pages.pageHeaders(n));
    if (q.get('appid') !== appid) return refuse('appid 参数错误');
    let redirect;
    try {
      redirect = new URL(q.get('redirect_uri') ?? '');
    } catch (_) {
      return refuse('redirect_uri 参数错误');
    }
    // Only the vendor's own callback page may receive a login code.
    if (redirect.origin !== vendorBase || redirect.pathname !== '/wxlogin-callback') return refuse('redirect_uri 参数错误');
    if (q.get('response_type') !== 'code') return refuse('response_type 参数错误');
    if (!(q.get('scope') ?? '').split(',').includes('snsapi_login')) return refuse('scope 参数错误');
    let stylesheet = '';
    try {
      const sheet = new URL(q.get('href') ?? '');
      if (sheet.protocol === 'https:') stylesheet = sheet.href;
    } catch (_) {
      // no restyling
    }
    const ticket = qr.open({ redirectUri: redirect.href, state: q.get('state') ?? '', appid });
    const confirm = confirmUrl(ticket);
    const qrSvg = await QRCode.toString(confirm, { type: 'svg', margin: 1, errorCorrectionLevel: 'M' });
    return sendHtml(
      res,
      200,
      pages.qrConnectPage({
        nonce: n,
        qrSvg,
        confirmUrl: confirm,
        pollUrl: `${loginBase}/connect/poll?ticket=${encodeURIComponent(ticket)}`,
        stylesheet,
        selfRedirect: q.get('self_redirect') === 'true',
      }),
      pages.pageHeaders(n),
    );
  }

  const loginHandler = guard(async (req, res) => {
    const url = new URL(req.url, 'https://login');
    const path = url.pathname;
    const n = nonce();
    if (path === '/connect/confirm' && (req.method === 'GET' || req.method === 'POST')) {
      const result = qr.confirm(url.searchParams.get('ticket'), {
        nickname: url.searchParams.get('nickname') ?? '',
        unionid: url.searchParams.get('unionid') ?? '',
        headimgurl: avatarUrl,
      });
      if (req.method === 'POST') return sendJson(res, result.error ? 410 : 200, result.error ? { error: result.error } : { ok: true });
      if (result.error) return sendHtml(res, 410, pages.errorPage({ nonce: n, title: '无法确认登录', message: result.error }), pages.pageHeaders(n));
      return sendHtml(res, 200, pages.confirmedPage({ nonce: n, nickname: result.identity.nickname }), pages.pageHeaders(n));
    }
    if (req.method !== 'GET') return sendJson(res, 405, { error: 'method not allowed' });
    if (path === '/connect/qrconnect') return handleQrConnect(url, res);
    if (path === '/connect/poll') return sendJson(res, 200, qr.poll(url.searchParams.get('ticket')));
    const avatar = /^\/avatar\/([^/]+)\.svg$/.exec(path);
    if (avatar) return sendText(res, 200, 'image/svg+xml', pages.avatarSvg(url.searchParams.get('name') ?? '', decodeURIComponent(avatar[1])));
    return sendHtml(res, 404, pages.errorPage({ nonce: n, title: '页面不存在', message: path }), pages.pageHeaders(n));
  });

  const vendorPort = options.ports?.vendor ?? options.port ?? Number(vendorUrl.port);
  const loginPort = options.ports?.login ?? options.loginPort ?? Number(loginUrl.port);
  let vendorServer;
  let loginServer;
  try {
    vendorServer = await listenHttps(vendorHandler, { host, port: vendorPort });
    loginServer = await listenHttps(loginHandler, { host, port: loginPort });
  } catch (e) {
    if (vendorServer) await closeServer(vendorServer);
    throw new Error(`the stand-in vendor service could not listen: ${e.message}`);
  }
  vendorBase = `https://${host}:${vendorServer.address().port}`;
  loginBase = `https://${host}:${loginServer.address().port}`;

  const service = {
    apiKeys,
    uploadTokens,
    // The installation-settings addresses of this instance, to hand to the program.
    services: {
      vendor: vendorBase,
      vendor_site: `${vendorBase}/`,
      login_page: `${loginBase}/connect/qrconnect`,
      login_callback_origin: vendorBase,
      login_stylesheet: `${vendorBase}/static/qrconnect.css`,
      login_appid: appid,
    },
    urls: { vendor: vendorBase, login: loginBase, action: `${vendorBase}/api/vlm_rec`, callback: callbackUrl(), upload: `${vendorBase}/api/qiniu_upload` },
    dataDir,
    setScenario,
    scenario: () => ({ ...scenario }),
    requests: () => requests.slice(),
    clearRequests: () => {
      requests.length = 0;
    },
    isValidApiKey: (key) => apiKeys.lookup(key) !== null,
    apiKeyOwner: (key) => apiKeys.lookup(key),
    verifyUploadToken: (token) => uploadTokens.verify(token),
    useStorage(url) {
      storageUrl = url;
    },
    ...admin,
    async stop() {
      stopping = true;
      running.delete(service);
      for (const [t, release] of pendingTimers) {
        clearTimeout(t);
        release();
      }
      pendingTimers.clear();
      await Promise.all([closeServer(vendorServer), closeServer(loginServer)]);
    },
  };
  running.add(service);
  return service;
}

class ActionError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

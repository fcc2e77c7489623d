// The stand-in vendor service over real https on loopback: the QR login from the page to the
// login message, the four actions with their quotas, persistence across a restart, the
// credentials its peers check, and the scenario switches.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureCerts } from '../make_certs.mjs';
import * as vendor from './vendor.mjs';

const ca = readFileSync(ensureCerts().caCert);
const folders = [];
const freshDir = () => {
  const dir = mkdtempSync(join(tmpdir(), 'vlm-vendor-test-'));
  folders.push(dir);
  return dir;
};
after(() => {
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
});

// One https request; resolves {status, headers, text, json} or rejects on a transport error.
function request(url, { method = 'GET', body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca, headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => {
        const text = Buffer.concat(parts).toString('utf8');
        let json;
        try {
          json = JSON.parse(text);
        } catch (_) {
          json = undefined;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (body !== undefined) req.end(typeof body === 'string' ? body : JSON.stringify(body));
    else req.end();
  });
}

const call = (service, action, data, token) =>
  request(service.urls.action, { method: 'POST', headers: { 'content-type': 'application/json' }, body: { action, data, ...(token ? { token } : {}) } });

function qrConnectAddress(service, overrides = {}) {
  const params = {
    appid: service.services.login_appid,
    redirect_uri: service.urls.callback,
    response_type: 'code',
    state: '12345',
    href: service.services.login_stylesheet,
    self_redirect: 'true',
    scope: 'snsapi_login',
    ...overrides,
  };
  return `${service.services.login_page}?${new URLSearchParams(params)}#wechat_redirect`;
}

// The login message the callback page posts, read from its script.
function postedMessage(html) {
  const m = /postMessage\((\{.*?\}), ("[^"]*")\)/s.exec(html);
  assert.ok(m, 'the callback page posts a message');
  return { message: JSON.parse(m[1]), targetOrigin: JSON.parse(m[2]) };
}

// A whole QR login as the page and a phone go through it; gives the login message.
async function qrLogin(service, confirmQuery = '') {
  const page = await request(qrConnectAddress(service));
  assert.equal(page.status, 200);
  const confirm = /data-confirm="([^"]+)"/.exec(page.text)[1].replace(/&amp;/g, '&');
  const poll = JSON.parse(/const pollUrl = ("[^"]+")/.exec(page.text)[1]);
  assert.deepEqual((await request(poll)).json, { status: 'pending' });
  assert.equal((await request(confirm + confirmQuery)).status, 200);
  const polled = (await request(poll)).json;
  assert.equal(polled.status, 'confirmed');
  const callback = await request(polled.redirect);
  return { ...postedMessage(callback.text), confirm, poll, redirect: polled.redirect, page };
}

describe('QR login', () => {
  let service;
  before(async () => {
    service = await vendor.start({ port: 0, loginPort: 0, dataDir: freshDir() });
  });
  after(() => service.stop());

  test('the QR page shows a real code of a one-time confirmation address and leads to the login message', async () => {
    const { message, targetOrigin, page, redirect } = await qrLogin(service);
    assert.match(page.text, /<svg[^>]*viewBox="0 0 \d+ \d+"/);
    assert.match(page.text, /<link rel="stylesheet" href="https:\/\/127\.0\.0\.1:\d+\/static\/qrconnect\.css">/);
    assert.match(page.headers['content-security-policy'], /script-src 'nonce-/);
    assert.equal(new URL(redirect).searchParams.get('state'), '12345');
    assert.equal(targetOrigin, vendor.programOrigin);
    assert.equal(message.type, 'wx_login_success');
    assert.ok(message.vlmtoken.length >= 32);
    assert.match(message.data.unionid, /^o/);
    assert.equal(message.data.nickname, 'Velmora体验用户');
    const avatar = await request(message.data.headimgurl);
    assert.equal(avatar.headers['content-type'], 'image/svg+xml');

    const login = await call(service, 'LOGIN', {}, message.vlmtoken);
    assert.equal(login.json.code, 200);
    assert.deepEqual(Object.keys(login.json.data).sort(), ['chat', 'createdAt', 'name', 'seconds', 'uid', 'updatedAt']);
    assert.equal(login.json.data.seconds, 3600);
    assert.deepEqual(login.json.data.chat, []);
  });

  test('a confirmation, a redirect and a code each work once', async () => {
    const { confirm, poll, redirect } = await qrLogin(service, '&nickname=张三');
    const again = await request(confirm);
    assert.equal(again.status, 410);
    assert.match(again.text, /二维码已使用/);
    assert.deepEqual((await request(poll)).json, { status: 'expired' });
    const replay = postedMessage((await request(redirect)).text);
    assert.deepEqual(replay.message, { type: 'wx_login_error', error: vendor.texts.badCode });
  });

  test('the same nickname is the same user; another is another', async () => {
    const a1 = await qrLogin(service, '&nickname=李四');
    const a2 = await qrLogin(service, '&nickname=李四');
    const b = await qrLogin(service, '&nickname=王五');
    assert.equal(a1.message.data.unionid, a2.message.data.unionid);
    assert.notEqual(a1.message.data.unionid, b.message.data.unionid);
    assert.notEqual(a1.message.vlmtoken, a2.message.vlmtoken);
    const uid = (t) => call(service, 'LOGIN', {}, t).then((r) => r.json.data.uid);
    assert.equal(await uid(a1.message.vlmtoken), await uid(a2.message.vlmtoken));
    assert.notEqual(await uid(a1.message.vlmtoken), await uid(b.message.vlmtoken));
  });

  test('the QR page refuses a foreign callback, a wrong app id and a wrong scope', async () => {
    for (const [overrides, text] of [
      [{ redirect_uri: 'https://evil.example/wxlogin-callback' }, 'redirect_uri'],
      [{ redirect_uri: `${service.urls.vendor}/elsewhere` }, 'redirect_uri'],
      [{ redirect_uri: 'not a url' }, 'redirect_uri'],
      [{ appid: 'wx-other' }, 'appid'],
      [{ scope: 'snsapi_userinfo' }, 'scope'],
      [{ response_type: 'token' }, 'response_type'],
    ]) {
      const page = await request(qrConnectAddress(service, overrides));
      assert.equal(page.status, 400, JSON.stringify(overrides));
      assert.ok(page.text.includes(text));
      assert.ok(!page.text.includes('data-confirm'));
    }
    assert.equal(service.pendingLogins().length, 0);
  });

  test("the page's own button confirms by POST; an unknown ticket is refused", async () => {
    const page = await request(qrConnectAddress(service));
    const confirm = /data-confirm="([^"]+)"/.exec(page.text)[1];
    assert.equal((await request(confirm, { method: 'POST' })).status, 200);
    assert.equal((await request(`${service.urls.login}/connect/confirm?ticket=nope`, { method: 'POST' })).status, 410);
  });

  test("profile texts cannot break out of the callback page's script", async () => {
    const { message } = await qrLogin(service, `&nickname=${encodeURIComponent('</script><img src=x onerror=alert(1)>')}`);
    assert.equal(message.data.nickname, '</script><img src=x onerror=alert(1)>');
    const callback = await qrLogin(service, `&nickname=${encodeURIComponent('</script>')}`);
    assert.equal(callback.message.data.nickname, '</script>');
  });
});

describe('actions', () => {
  let service;
  let token;
  let unionid;
  before(async () => {
    service = await vendor.start({ port: 0, loginPort: 0, dataDir: freshDir(), startingSeconds: 100, keyTtlMs: 300 });
    const { message } = await qrLogin(service);
    token = message.vlmtoken;
    unionid = message.data.unionid;
  });
  after(() => service.stop());

  test('refused requests: no token, an unknown token, an unknown action, bad JSON, the wrong method', async () => {
    assert.deepEqual((await call(service, 'LOGIN', {})).json, { code: 401, data: null, error: vendor.texts.loginExpired });
    assert.equal((await call(service, 'LOGIN', {}, 'forged')).json.code, 401);
    assert.equal((await call(service, 'DELETE_ALL', {}, token)).json.error, vendor.texts.unknownAction);
    const bad = await request(service.urls.action, { method: 'POST', body: '{"action":' });
    assert.equal(bad.status, 400);
    assert.equal(bad.json.code, 400);
    assert.equal((await request(service.urls.action, { method: 'POST', body: '[1]' })).json.code, 400);
    assert.equal((await call(service, 'LOGIN', 'text', token)).json.code, 400);
    assert.equal((await request(service.urls.action)).status, 405);
    const huge = await request(service.urls.action, { method: 'POST', body: `{"a":"${'x'.repeat(100_000)}"}` }).catch((e) => ({ error: e }));
    assert.ok(huge.error || huge.status === 413);
  });

  test('the request log says whether a token came, never what it was', async () => {
    service.clearRequests();
    await call(service, 'LOGIN', {}, token);
    await call(service, 'LOGIN', {});
    const log = service.requests();
    assert.deepEqual(
      log.map((r) => r.hasToken),
      [true, false],
    );
    assert.ok(!JSON.stringify(log).includes(token));
  });

  test('keys are granted while seconds remain, live a short time, and are refused once the quota is spent', async () => {
    const apikey = (data = { api_target: 'aliyun', api_type: 'realtime' }) => call(service, 'GET_APIKEY', data, token).then((r) => r.json);
    const granted = await apikey();
    assert.equal(granted.code, 200);
    assert.equal(granted.data.success, true);
    assert.match(granted.data.api_key, /^sk-standin-/);
    assert.ok(vendor.isValidApiKey(granted.data.api_key));
    assert.equal(vendor.apiKeyOwner(granted.data.api_key).uid, service.user({ unionid }).uid);
    assert.ok(!vendor.isValidApiKey('sk-standin-made-up'));
    assert.notEqual((await apikey()).data.api_key, granted.data.api_key);
    assert.deepEqual((await apikey({ api_target: 'other', api_type: 'realtime' })).data, { success: false, message: vendor.texts.wrongTarget });
    await new Promise((r) => setTimeout(r, 350));
    assert.ok(!vendor.isValidApiKey(granted.data.api_key), 'a key expires');

    const spend = (usage_seconds, usage_type) => call(service, 'UPDATE_SECONDS', { usage_seconds, usage_type }, token).then((r) => r.json.data);
    assert.deepEqual(await spend(30, 'record'), {
      success: true,
      message: '消费成功',
      data: { requested_seconds: 30, actual_consumed_seconds: 30, remaining_seconds: 70, usage_type: 'record', log_status: '已记录' },
    });
    assert.equal((await spend(0)).data.usage_type, '未指定');
    // More than is left: only what is left is taken.
    const last = await spend(500, 'list');
    assert.equal(last.data.actual_consumed_seconds, 70);
    assert.equal(last.data.remaining_seconds, 0);
    assert.deepEqual((await apikey()).data, { success: false, message: vendor.texts.quotaExhausted });
    assert.deepEqual(
      service.usage().map((u) => [u.requested, u.consumed, u.type]),
      [
        [30, 30, 'record'],
        [0, 0, ''],
        [500, 70, 'list'],
      ],
    );
    service.setSeconds({ unionid }, 50);
    assert.equal((await apikey()).data.success, true);
    assert.equal((await apikey({ api_target: 'aliyun', api_type: 'realtime', audio_duration: 60 })).data.success, false);
  });

  test('invalid usage reports change nothing', async () => {
    const before = service.user({ unionid }).seconds;
    for (const [data, message] of [
      [{ usage_seconds: 1.5, usage_type: 'record' }, vendor.texts.badSeconds],
      [{ usage_seconds: -1 }, vendor.texts.badSeconds],
      [{ usage_seconds: '10' }, vendor.texts.badSeconds],
      [{ usage_seconds: 10, usage_type: 'live' }, vendor.texts.badUsageType],
    ]) {
      assert.deepEqual((await call(service, 'UPDATE_SECONDS', data, token)).json.data, { success: false, message });
    }
    assert.equal(service.user({ unionid }).seconds, before);
  });

  test("the support conversation: the user's messages, the staff's replies, and bad messages refused", async () => {
    const sent = await call(service, 'CHAT_ADD', { chatdata: { content: '  你好，想要导出字幕  ', time: 1700000000000, type: 'support' } }, token);
    assert.equal(sent.json.code, 200);
    assert.deepEqual(sent.json.data.chat, [{ content: '你好，想要导出字幕', type: 'user', time: 1700000000000 }]);
    service.addSupportReply({ unionid }, '您好，保存时选择 SRT 即可');
    const chat = (await call(service, 'LOGIN', {}, token)).json.data.chat;
    assert.deepEqual(
      chat.map((m) => m.type),
      ['user', 'support'],
    );
    assert.equal(chat[1].content, '您好，保存时选择 SRT 即可');
    for (const [chatdata, error] of [
      [{ content: '   ' }, vendor.texts.emptyChat],
      [undefined, vendor.texts.emptyChat],
      [{ content: 'x'.repeat(1001) }, vendor.texts.longChat],
    ]) {
      assert.deepEqual((await call(service, 'CHAT_ADD', { chatdata }, token)).json, { code: 400, data: null, error });
    }
    assert.equal((await call(service, 'LOGIN', {}, token)).json.data.chat.length, 2);
  });

  test('upload tokens: issued for a login token, verified by the storage, forgeries refused', async () => {
    const issue = (auth) => request(service.urls.upload, { method: 'POST', headers: auth ? { authorization: auth } : {} });
    service.useStorage('https://storage.test:9');
    const reply = await issue(`Bearer ${token}`);
    assert.equal(reply.status, 200);
    assert.equal(reply.json.success, true);
    assert.equal(reply.json.data.bucket, vendor.uploadBucket);
    assert.equal(reply.json.data.region, 'z0');
    const uploadToken = reply.json.data.token;
    const [, , policy] = uploadToken.split(':');
    const decoded = JSON.parse(Buffer.from(policy, 'base64').toString());
    assert.equal(decoded.scope, vendor.uploadBucket);
    // The storage answers a finished upload with the key and the bucket's base address.
    const reply0 = JSON.parse(decoded.returnBody.replace('$(key)', '"k 1"').replace('$(etag)', '"h"').replace('$(fsize)', '3'));
    assert.deepEqual(reply0, { key: 'k 1', hash: 'h', fsize: 3, url: `https://storage.test:9/files/${vendor.uploadBucket}/` });
    const verified = vendor.verifyUploadToken(uploadToken);
    assert.equal(verified.bucket, vendor.uploadBucket);
    assert.equal(verified.uid, service.user({ unionid }).uid);
    const forged = Buffer.from(JSON.stringify({ scope: 'other', deadline: 4102444800 })).toString('base64');
    assert.equal(vendor.verifyUploadToken(uploadToken.replace(policy, forged)), null);
    assert.equal(vendor.verifyUploadToken('a:b'), null);
    for (const auth of [undefined, 'Bearer nope', token]) {
      const refused = await issue(auth);
      assert.equal(refused.status, 401);
      assert.deepEqual(refused.json, { success: false, error: vendor.texts.loginExpired });
    }
    // A vendor whose policy leaves the bucket's address out of the storage's reply.
    service.setScenario('upload-reply-without-url', { actions: ['UPLOAD_TOKEN'] });
    const bare = (await issue(`Bearer ${token}`)).json.data.token.split(':')[2];
    assert.equal(JSON.parse(Buffer.from(bare, 'base64').toString()).returnBody, '{"key":$(key),"hash":$(etag),"fsize":$(fsize)}');
    service.setScenario('normal');
  });
});

describe('persistence', () => {
  test('users, balances, conversations and sessions survive a restart; the file is replaced whole', async () => {
    const dataDir = freshDir();
    let service = await vendor.start({ port: 0, loginPort: 0, dataDir });
    const { message } = await qrLogin(service);
    await call(service, 'UPDATE_SECONDS', { usage_seconds: 600, usage_type: 'file' }, message.vlmtoken);
    await call(service, 'CHAT_ADD', { chatdata: { content: '重启前的留言', time: 1, type: 'user' } }, message.vlmtoken);
    const key = (await call(service, 'GET_APIKEY', { api_target: 'aliyun', api_type: 'realtime' }, message.vlmtoken)).json.data.api_key;
    await service.stop();
    assert.ok(!vendor.isValidApiKey(key), 'a stopped service grants nothing');

    const stored = readFileSync(join(dataDir, 'users.json'), 'utf8');
    assert.ok(!stored.includes(message.vlmtoken), 'tokens are stored as digests only');
    assert.deepEqual(readdirSync(dataDir), ['users.json']);

    service = await vendor.start({ port: 0, loginPort: 0, dataDir });
    try {
      const login = (await call(service, 'LOGIN', {}, message.vlmtoken)).json;
      assert.equal(login.code, 200);
      assert.equal(login.data.seconds, 3000);
      assert.deepEqual(
        login.data.chat.map((m) => m.content),
        ['重启前的留言'],
      );
      assert.ok(Date.parse(login.data.updatedAt) >= Date.parse(login.data.createdAt));
    } finally {
      await service.stop();
    }
  });

  test('a damaged data file is kept aside and the service starts empty', async () => {
    const dataDir = freshDir();
    const { writeFileSync } = await import('node:fs');
    writeFileSync(join(dataDir, 'users.json'), '{"users": {');
    const warn = console.warn;
    console.warn = () => {};
    const service = await vendor.start({ port: 0, loginPort: 0, dataDir }).finally(() => {
      console.warn = warn;
    });
    try {
      assert.deepEqual(service.users(), []);
      assert.ok(readdirSync(dataDir).some((f) => f.startsWith('users.json.damaged-')));
    } finally {
      await service.stop();
    }
  });
});

describe('scenarios', () => {
  let service;
  let token;
  before(async () => {
    service = await vendor.start({ port: 0, loginPort: 0, dataDir: freshDir() });
    token = (await qrLogin(service)).message.vlmtoken;
  });
  after(() => service.stop());

  const apikey = () => call(service, 'GET_APIKEY', { api_target: 'aliyun', api_type: 'realtime' }, token);

  test('each fault as the client meets it', async () => {
    const cases = [
      ['key-refused', (r) => assert.deepEqual(r.json.data, { success: false, message: vendor.texts.keyRefused })],
      ['quota-exhausted', (r) => assert.deepEqual(r.json.data, { success: false, message: vendor.texts.quotaExhausted })],
      ['error-code', (r) => assert.deepEqual(r.json, { code: 500, data: null, error: vendor.texts.serverBusy })],
      ['http-error', (r) => assert.deepEqual([r.status, r.text], [502, 'Bad Gateway'])],
      ['malformed-json', (r) => assert.equal(r.json, undefined)],
      ['drop', (r) => assert.ok(r.error)],
    ];
    for (const [name, check] of cases) {
      service.setScenario(name);
      check(await apikey().catch((error) => ({ error })));
    }
    service.setScenario('normal');
    assert.equal((await apikey()).json.data.success, true);
  });

  test('a scenario can be limited to some actions, and switched over the admin endpoint', async () => {
    const admin = (body, headers = {}) => request(`${service.urls.vendor}/__admin/scenario`, { method: 'POST', body, headers });
    assert.equal((await admin({ scenario: 'error-code', actions: ['GET_APIKEY'] })).status, 200);
    assert.equal((await apikey()).json.code, 500);
    assert.equal((await call(service, 'LOGIN', {}, token)).json.code, 200);
    assert.equal((await admin({ scenario: 'no-such' })).status, 400);
    assert.equal((await admin({ scenario: 'normal' }, { origin: 'corvane://localhost' })).status, 403, 'pages cannot switch scenarios');
    assert.equal(service.scenario().name, 'error-code');
    await admin({ scenario: 'normal' });
    assert.equal((await apikey()).json.code, 200);
  });

  test('a slow usage report whose client gave up is deducted all the same, unless the kind form is asked for', async () => {
    const given = service.usage().length;
    for (const [scenario, deducted] of [
      ['slow', true],
      ['slow-dropped', false],
    ]) {
      service.setScenario(scenario, { actions: ['UPDATE_SECONDS'], delayMs: 400 });
      const before = service.usage().length;
      // The client gives up long before the reply.
      const req = https.request(service.urls.action, { method: 'POST', ca, headers: { 'content-type': 'application/json' } });
      req.on('error', () => {});
      req.end(JSON.stringify({ action: 'UPDATE_SECONDS', data: { usage_seconds: 7, usage_type: 'list' }, token }));
      await new Promise((r) => setTimeout(r, 100));
      req.destroy();
      await new Promise((r) => setTimeout(r, 900));
      assert.equal(service.usage().length - before, deducted ? 1 : 0, scenario);
    }
    assert.equal(service.usage().length - given, 1);
    assert.equal(service.usage().at(-1).requested, 7);
    service.setScenario('normal');
  });

  test('a slow reply comes late but whole, and stopping does not wait for it', async () => {
    service.setScenario('slow', { delayMs: 300 });
    const t0 = Date.now();
    const reply = await apikey();
    assert.ok(Date.now() - t0 >= 290);
    assert.equal(reply.json.data.success, true);
    service.setScenario('slow', { delayMs: 60_000 });
    const other = await vendor.start({ port: 0, loginPort: 0, dataDir: freshDir(), scenario: 'slow', delayMs: 60_000 });
    const pending = request(other.urls.action, { method: 'POST', body: '{}' }).catch((e) => e);
    await new Promise((r) => setTimeout(r, 100));
    const s0 = Date.now();
    await other.stop();
    // Well before the reply's minute: the stop did not wait for it, however busy the machine.
    assert.ok(Date.now() - s0 < 30_000);
    await pending;
    service.setScenario('normal');
  });
});

// The account in the real window against the stand-in vendor service on its own ports: the QR
// login through the login partner's page in the overlay's frame (over https with the stand-in
// authority), the user centre with the profile and the remaining time, a support message round
// trip, a forged login message that changes nothing, a refused recognition key shown in the
// service's words, and a run's seconds deducted at the stand-in and shown in the user centre.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor, sleep, freePort, freshDataDir, removeQuietly } from './lib/harness.mjs';
import { httpsGet, taskRecords } from './lib/account_login.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import { pcmToWav, speakPcm } from '../standin/lib/speech.mjs';
import { formatDuration } from '../web/shared/formatDuration.js';

const vendorService = await import('../standin/services/vendor.mjs');
const feedService = await import('../standin/services/update_feed.mjs');
const nickname = '测试用户甲';

let vendor;
let feed;
let recognition;
let app;
const vendorData = freshDataDir();
const appData = freshDataDir();

before(async () => {
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  feed = await feedService.start({ ports: [await freePort(), await freePort()], scenario: 'none' });
  recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
  const services = { ...vendor.services, feeds: feed.urls.feeds, updater_endpoints: feed.urls.updater, recognition_ws: recognition.url };
  app = await startApp({ dataDir: appData, env: { VLM_SERVICES: JSON.stringify(services) } });
});
after(async () => {
  await app?.stop();
  await vendor?.stop();
  await feed?.stop();
  await recognition?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(appData);
});

const s = () => app.session;
// The rendered text (innerText): the driver's own text call gave '' for a name in CJK alone.
const textOf = (selector) => s().execute('const e = document.querySelector(arguments[0]); return e ? e.innerText : null', [selector]);
const exists = (selector) => s().execute('return !!document.querySelector(arguments[0])', [selector]);

async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  writeFileSync(join(process.env.VLM_E2E_SHOTS, `${name}.png`), Buffer.from(await s().screenshot(), 'base64'));
}

// Posts a login message to the page as a foreign window would.
async function forge(origin) {
  await s().execute(
    `window.dispatchEvent(new MessageEvent('message', { origin: arguments[0], source: window, data: {
       type: 'wx_login_success', vlmtoken: 'forged-token', data: { unionid: 'o-forged', nickname: '冒充者', headimgurl: '' } } }));`,
    [origin],
  );
}

test('a forged login message changes nothing', async () => {
  await (await s().find('#btn-account')).click();
  await waitFor(() => exists('#wxFrame'), { what: 'the login overlay' });
  await forge(vendor.services.login_callback_origin);
  await forge('https://evil.example');
  // Nothing is to happen: give a wrongly accepted message time to log in before looking.
  await sleep(300);
  assert.equal(await exists('#wxFrame'), true, 'the overlay stays');
  assert.equal(await s().execute("return localStorage.getItem('vlmtoken')"), null);
  assert.ok(!vendor.requests().some((r) => r.action === 'LOGIN'));
});

test('the QR page loads in the overlay over https and a confirmed scan logs in', async () => {
  // The frame shows the partner's page with a real code: the web view trusts the stand-in authority.
  const pending = await waitFor(() => vendor.pendingLogins().at(-1), { timeout: 15000, what: 'the QR page to be requested' });
  const frame = await s().find('#wxFrame');
  await s().cmd('POST', '/frame', { id: frame.ref });
  try {
    await waitFor(() => s().execute("return !!document.querySelector('.qrcode svg')"), { timeout: 10000, what: 'the QR code in the frame' });
  } finally {
    await s().cmd('POST', '/frame/parent', {});
  }
  await screenshot('login-overlay');

  // A phone opens the confirmation address.
  assert.equal(await httpsGet(`${pending.confirmUrl}&nickname=${encodeURIComponent(nickname)}`), 200);
  await waitFor(() => exists('.member-left .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  assert.equal(await exists('#wxFrame'), false, 'the overlay closed');
  const user = vendor.users().find((u) => u.name === nickname);
  assert.ok(user, 'the stand-in made the user');
  assert.ok(await s().execute("return localStorage.getItem('vlmtoken')"), 'the token is stored');
  await waitFor(async () => (await textOf('.profile-remaining')) === '剩余转写时长: 1小时0分0秒', { what: 'the remaining time' });
  assert.equal(await textOf('.user-center .profile-name'), nickname);
  assert.equal(await textOf('.sidebar .profile-name'), nickname);
  assert.match(await textOf('.user-center .profile-uid'), new RegExp(`用户编号: ${user.unionid}`));
  await screenshot('user-centre');
});

test("a support message goes to the stand-in, and the staff's reply comes back with the next one", async () => {
  const field = await s().find('.chat-field');
  await field.sendKeys('导出字幕时找不到按钮');
  await (await s().find('.chat-send')).click();
  await waitFor(() => exists('.awaiting-reply'), { what: 'the waiting note' });
  const user = vendor.users().find((u) => u.name === nickname);
  assert.deepEqual(
    vendor.user({ uid: user.uid }).chat.map((m) => [m.type, m.content]),
    [['user', '导出字幕时找不到按钮']],
  );

  vendor.addSupportReply({ uid: user.uid }, '在播放栏的保存按钮里选择字幕');
  await field.sendKeys('好的，谢谢');
  await (await s().find('.chat-send')).click();
  await waitFor(async () => (await s().execute("return [...document.querySelectorAll('.chat-bubble')].map((b) => b.textContent)")).length === 3, {
    what: 'three messages',
  });
  const bubbles = await s().execute(
    "return [...document.querySelectorAll('.chat-message')].map((m) => [m.classList.contains('from-user') ? 'user' : 'support', m.querySelector('.chat-bubble').textContent])",
  );
  assert.deepEqual(bubbles, [
    ['user', '导出字幕时找不到按钮'],
    ['support', '在播放栏的保存按钮里选择字幕'],
    ['user', '好的，谢谢'],
  ]);
  await screenshot('support-chat');
});

const toasts = () => s().execute("return [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim());");

test('a recognition key the service refuses is shown in its words, and nothing starts', async () => {
  await (await s().find('.member-close')).click();
  const known = (await taskRecords(app)).length;
  const runs = recognition.runs().length;
  const cases = [
    ['key-refused', vendorService.texts.keyRefused],
    ['quota-exhausted', vendorService.texts.quotaExhausted],
  ];
  try {
    for (const [scenario, text] of cases) {
      vendor.setScenario(scenario, { actions: ['GET_APIKEY'] });
      await s().execute("document.querySelectorAll('.el-message').forEach((m) => m.remove());");
      await (await s().find('.record-btn')).click();
      await waitFor(async () => (await toasts()).includes(text), { what: `the ${scenario} message` });
      assert.equal(await exists('.record-btn .recording-dot'), false, scenario);
    }
  } finally {
    vendor.setScenario('normal');
  }
  assert.equal((await taskRecords(app)).length, known, 'no task record');
  assert.equal(recognition.runs().length, runs, 'no connection');
});

test("a run's seconds are deducted at the stand-in, and the user centre shows what remains", async () => {
  const user = vendor.users().find((u) => u.name === nickname);
  const before = vendor.user({ uid: user.uid }).seconds;
  const wav = join(vendorData, 'note.wav');
  writeFileSync(wav, pcmToWav(speakPcm('we will meet at the station at noon', { gapMs: 500, tailMs: 500 })));
  await s().execute("document.querySelector('#audio_ai').value = '';");
  await (await s().find('#audio_ai')).sendKeys(wav);
  const bill = await waitFor(() => vendor.usage().find((u) => u.uid === user.uid && u.type === 'file'), { timeout: 60000, what: 'the usage report' });
  assert.ok(bill.consumed > 0);
  const remaining = vendor.user({ uid: user.uid }).seconds;
  assert.equal(remaining, before - bill.consumed);
  await waitFor(async () => (await toasts()).some((t) => t === `消费成功，实际扣减${formatDuration(bill.consumed)}，剩余时长${formatDuration(remaining)}`), {
    what: 'the deduction toast',
  });
  // The prompt to save the subtitles is not what this test is about.
  const promptOpen = () => s().execute("return [...document.querySelectorAll('.el-message-box')].some((b) => b.offsetParent !== null);");
  await waitFor(promptOpen, { what: 'the subtitle prompt' });
  await (await s().find('.el-message-box__btns button:not(.el-button--primary)')).click();
  await waitFor(async () => !(await promptOpen()) && !(await exists('.el-overlay-message-box')), { what: 'the prompt to close' });
  await (await s().find('#btn-account')).click();
  await waitFor(async () => (await textOf('.profile-remaining')) === `剩余转写时长: ${formatDuration(remaining)}`, { what: 'the remaining time' });
  await screenshot('user-centre-after-run');
});

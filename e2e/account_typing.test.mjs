// The login overlay and the support chat as a user meets them, against the stand-in vendor on
// its own ports: "刷新二维码" requests the login page again; a message typed with blanks is
// sent with them; Enter pressed again while a message is on its way sends it once; the Enter
// that commits an input method's composition sends nothing. (How far the field lags behind a
// quick typist is a figure of bench/chat_typing_bench.mjs.)
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { K, type } from './lib/editor_page.mjs';

const USER = { unionid: 'chat-e2e-user', nickname: 'chat' };

let vendor;
let app;
const vendorData = freshDataDir();
const appData = freshDataDir();

const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);
const chatAdds = () => vendor.requests().filter((r) => r.action === 'CHAT_ADD');
const fieldValue = () => app.eval("return document.querySelector('.member-overlay .chat-field').value;");

// With VLM_E2E_SHOTS naming a folder, the whole screen is saved there as <name>.png.
async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  const display = await ensureDisplay();
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
}

// Keys as a typist presses them: each held for a moment, `gap` ms from one press to the next.
const typeKeys = (text, gap = 0) => type(app, text, { gap });

before(async () => {
  const vendorService = await import('../standin/services/vendor.mjs');
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  app = await startApp({ dataDir: appData, env: { VLM_SERVICES: JSON.stringify(vendor.services) } });
});

after(async () => {
  await app?.stop();
  await vendor?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(appData);
});

describe('the login overlay and the support chat', () => {
  test('"刷新二维码" requests the login page again, and the new code can be scanned', async () => {
    await (await app.session.find('#btn-account')).click();
    await waitFor(() => vendor.pendingLogins().length === 1, { timeout: 15000, what: 'the QR page' });
    await waitFor(async () => (await app.eval("return document.querySelector('.login-status').textContent.trim();")) === '请使用微信扫描二维码', {
      what: 'the ready status',
    });
    await (await app.session.find('.refresh-btn')).click();
    await waitFor(() => vendor.pendingLogins().length === 2, { timeout: 15000, what: 'the login page to be requested again' });
    await screenshot('qr-refreshed');
    // The code now shown is the newest: confirming it logs in.
    vendor.confirmLogin(USER);
    await waitFor(() => shown('.member-overlay .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  });

  test('a message typed with blanks is sent once with them, Enter pressed again while it is on its way', async () => {
    await waitFor(() => shown('.member-overlay .chat-field'), { what: 'the chat field' });
    await (await app.session.find('.member-overlay .chat-field')).click();
    vendor.setScenario('slow', { actions: ['CHAT_ADD'], delayMs: 1500 });
    try {
      await typeKeys('the city was founded');
      assert.equal(await fieldValue(), 'the city was founded');
      await typeKeys(`${K.enter}${K.enter}`, 100);
      await waitFor(() => chatAdds().length > 0, { what: 'the message on its way' });
      await typeKeys(K.enter);
      await waitFor(async () => (await fieldValue()) === '', { timeout: 10000, what: 'the input to empty after the send' });
    } finally {
      vendor.setScenario('normal');
    }
    // The message is to go once: a second send would reach the vendor within this pause.
    await sleep(500);
    assert.deepEqual(
      chatAdds().map((r) => r.data?.chatdata?.content),
      ['the city was founded'],
    );
    await waitFor(
      async () => (await app.eval("return [...document.querySelectorAll('.chat-bubble')].map((b) => b.textContent);")).includes('the city was founded'),
      {
        what: 'the message in the thread',
      },
    );
    await screenshot('chat-sent');
  });

  test("the Enter that commits an input method's composition does not send", async () => {
    const before = chatAdds().length;
    await typeKeys('nihao');
    // The input method's commit, as the engine reports it: an Enter keydown during composition.
    await app.eval(
      `const f = document.querySelector('.member-overlay .chat-field');
       f.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
       f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', isComposing: true, bubbles: true, cancelable: true }));
       f.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '你好' }));`,
    );
    // Nothing is to be sent: a send would reach the vendor within this pause.
    await sleep(500);
    assert.equal(chatAdds().length, before);
    assert.equal(await fieldValue(), 'nihao');
    await app.eval("const f = document.querySelector('.member-overlay .chat-field'); f.value = ''; f.dispatchEvent(new Event('input'));");
  });
});

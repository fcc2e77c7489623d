// Typing into the support chat in the real window, logged in through the stand-in vendor: prints
// the time from each key press to the frame after it (measured in the page) for the chat's field
// and, for comparison, for a bare field laid over the page outside the member centre, with keys
// sent 60 ms apart as a quick typist presses them.
//   node bench/chat_typing_bench.mjs   (VLM_BINARY picks another build)
import { freshDataDir, removeQuietly, startApp, waitFor } from '../e2e/lib/harness.mjs';

const TEXT = 'the city was founded on the river bank long ago';
const GAP_MS = 60;

const vendorService = await import('../standin/services/vendor.mjs');
const vendorData = freshDataDir();
const vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
const app = await startApp({ env: { VLM_SERVICES: JSON.stringify(vendor.services) } });
const shown = (s) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [s]);

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${s.at(-1).toFixed(1)} ms (n=${s.length})`;
};

async function typeInto(selector) {
  await app.eval(
    `window.__lat = [];
     const f = document.querySelector(arguments[0]);
     f.addEventListener('keydown', () => {
       const t0 = performance.now();
       requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0));
     });`,
    [selector],
  );
  await (await app.session.find(selector)).click();
  const started = Date.now();
  const actions = [...TEXT].flatMap((value) => [
    { type: 'keyDown', value },
    { type: 'keyUp', value },
    { type: 'pause', duration: GAP_MS },
  ]);
  await app.session.actions([{ type: 'key', id: 'kb', actions }]);
  await waitFor(() => app.eval('return window.__lat.length;').then((n) => n >= TEXT.length), { what: 'the frames' });
  const took = Date.now() - started;
  return `${stats(await app.eval('return window.__lat.slice();'))}; ${TEXT.length} keys sent in ${took} ms (${TEXT.length * GAP_MS} ms of gaps)`;
}

try {
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => vendor.pendingLogins().length > 0, { timeout: 15000, what: 'the QR page' });
  vendor.confirmLogin({ unionid: 'bench-chat', nickname: 'bench' });
  await waitFor(() => shown('.member-overlay .chat-field'), { timeout: 15000, what: 'the chat' });
  await app.eval(
    "const i = document.createElement('input'); i.id = 'bench-bare'; i.style.cssText = 'position:fixed;top:0;left:0;z-index:99999'; document.body.appendChild(i);",
  );
  console.log(`chat field, key to frame: ${await typeInto('.member-overlay .chat-field')}`);
  console.log(`bare field, key to frame: ${await typeInto('#bench-bare')}`);
} finally {
  await app.stop();
  await vendor.stop();
  await removeQuietly(vendorData);
}

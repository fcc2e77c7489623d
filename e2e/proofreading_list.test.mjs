// Proofreading a record from the proofreading list in the real window, as a logged-in user
// does: the list shows the record, its send button puts the text and subtitles into the
// editor, and as the medium plays each cue is highlighted, also where the subtitles lost the
// marks and blanks that the record's text keeps (punctuation stripped by default, Latin words
// run together); a correction typed there reaches the cue without bringing those marks back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureDisplay, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { silentMp3, type } from './lib/editor_page.mjs';

const text = '今天天气很好，我们一起去公园、动物园：还有博物馆。Then we walked home, and the city was quiet.';
const cues = [
  ['00:00:00,000 --> 00:00:02,500', '今天天气很好'],
  ['00:00:02,500 --> 00:00:05,000', '我们一起去公园动物园还有博物馆'],
  ['00:00:05,000 --> 00:00:30,000', 'Thenwewalkedhomeandthecitywasquiet'],
];
const srt = cues.map(([times, t], i) => `${i + 1}\n${times}\n${t}\n`).join('\n');
const user = { unionid: 'proof-list-user', nickname: '校对员' };

const work = mkdtempSync(join(tmpdir(), 'vlm-proof-list-'));
let vendor;
let app;

// The real window as the screen shows it, when screenshots are asked for.
async function shot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: await ensureDisplay() } });
}

// The page's own database (made here as the page's schema makes it when the page has not
// opened it yet): records are written and read there.
const db = (script, args) =>
  app.session.executeAsync(
    `const args = [...arguments]; const done = args.pop();
     const open = indexedDB.open('Vlm_Database', 10);
     open.onupgradeneeded = () => {
       const tasks = open.result.createObjectStore('tasks', { keyPath: 'id', autoIncrement: true });
       tasks.createIndex('unionid', 'unionid');
       tasks.createIndex('taskId', 'taskId');
     };
     open.onerror = () => done(String(open.error));
     open.onsuccess = () => {
       try {
         const store = open.result.transaction('tasks', 'readwrite').objectStore('tasks');
         const req = (${script})(store, ...args);
         req.onsuccess = () => { done(req.result ?? null); open.result.close(); };
         req.onerror = () => { done(String(req.error)); open.result.close(); };
       } catch (e) { done(String(e)); }
     };`,
    args,
  );
const addTaskRecord = (record) => db('(store, record) => store.add(record)', [record]);
const taskRecord = (id) => db('(store, id) => store.get(id)', [id]);

const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);
const marked = () => app.eval('return [...tinymce.activeEditor.getBody().querySelectorAll(\'[data-highlight="true"]\')].map((s) => s.textContent);');

before(async () => {
  const { start: startVendor } = await import('../standin/services/vendor.mjs');
  vendor = await startVendor({ port: 0, loginPort: 0, dataDir: join(work, 'vendor') });
  app = await startApp({ env: { VLM_SERVICES: JSON.stringify(vendor.services) } });
  await waitFor(() => app.eval('return !!(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized && tinymce.editorComponent)'), {
    timeout: 20000,
    what: 'the editor and its facade',
  });
});
after(async () => {
  await app?.stop();
  await vendor?.stop();
  await removeQuietly(work);
});

test('a record sent from the proofreading list is highlighted cue by cue, stripped marks and all', async () => {
  // Log in: the account button, the stand-in's QR login, then the member centre closed.
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => vendor.pendingLogins().length > 0, { timeout: 15000, what: 'a pending login' });
  vendor.confirmLogin(user);
  await waitFor(() => shown('.member-overlay .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(async () => !(await shown('.member-overlay')), { what: 'the member centre to close' });

  const id = await addTaskRecord({
    unionid: user.unionid,
    taskId: 'proof-list-1',
    fileName: '🎵 walk.mp3',
    status: 'completed',
    createdAt: Date.now(),
    usageSec: 30,
    results_text: text,
    srt,
  });

  // Nothing loaded yet: the strip's proofreading button opens the list.
  await waitFor(() => shown('#KeyBoard .jiaodui-btn'), { timeout: 15000, what: 'the status strip' });
  await (await app.session.find('#KeyBoard .jiaodui-btn')).click();
  await waitFor(() => app.eval("return [...document.querySelectorAll('.jiaodui-list tbody tr')].some((r) => r.textContent.includes('walk.mp3'));"), {
    what: 'the record in the proofreading list',
  });
  // Open, and done loading: the list's loading mask fades out over the send buttons.
  await waitFor(
    () =>
      app.eval(`return !document.querySelector('[class*="-enter-active"]') &&
        ![...document.querySelectorAll('.jiaodui-list .el-loading-mask')].some((m) => m.getClientRects().length > 0);`),
    {
      what: 'the dialog to open and its list to load',
    },
  );
  await shot('proofreading-list');
  // The list's own look reaches the table and its tags, and the send button fits its column.
  const look = await app.eval(`const list = document.querySelector('.jiaodui-list');
    const cell = list.querySelector('tbody .cell'); const tag = list.querySelector('tbody .el-tag');
    const send = list.querySelector('.jiaodui-send'); const column = send.closest('.cell');
    return { padding: getComputedStyle(cell).paddingLeft, radius: getComputedStyle(tag).borderTopLeftRadius,
      fits: column.scrollWidth <= column.clientWidth, text: send.textContent.trim() };`);
  assert.deepEqual(look, { padding: '8px', radius: '4px', fits: true, text: '发送编辑器校对' });

  await (await app.session.find('.jiaodui-list .jiaodui-send')).click();
  await waitFor(() => app.eval("return document.body.textContent.includes('高亮校对：开 已加载字幕 3 条');"), { what: 'proofreading on' });
  assert.equal(await app.eval("return tinymce.activeEditor.getContent({ format: 'text' });"), text);

  const path = join(work, 'walk.mp3');
  writeFileSync(path, silentMp3(30));
  await (await app.session.find('#open_sound')).sendKeys(path);
  // Each cue is marked over the text's own characters, its inner marks and blanks included.
  for (const want of ['今天天气很好', '我们一起去公园、动物园：还有博物馆', 'Then we walked home, and the city was quiet']) {
    await waitFor(async () => (await marked()).join('|') === want, { timeout: 15000, what: `the highlight on "${want}"` });
  }
  await shot('proofreading-stripped-cue');
  assert.equal(await app.eval("return tinymce.activeEditor.getContent({ format: 'text' });"), text);

  // Pause and type a correction inside the Latin cue's highlight.
  await app.eval("document.querySelector('#btn-play').click();");
  await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-play');"), { what: 'pause' });
  await app.eval(`const ed = tinymce.activeEditor; const span = ed.getBody().querySelector('[data-highlight="true"]');
    ed.focus(); const r = ed.dom.createRng(); r.setStart(span.firstChild, 'Then we walked home'.length); r.collapse(true); ed.selection.setRng(r);`);
  await type(app, 'ward');
  await waitFor(async () => (await marked()).join() === 'Then we walked homeward, and the city was quiet', { what: 'the typed correction' });

  await app.eval("document.querySelector('.editor-task-info').click();");
  await waitFor(async () => (await taskRecord(id))?.srt?.includes('homeward'), { timeout: 10000, what: 'the saved record' });
  const saved = await taskRecord(id);
  assert.equal(saved.srt, srt.replace('Thenwewalkedhomeandthecitywasquiet', 'Thenwewalkedhomewardandthecitywasquiet'));
  assert.equal(saved.results_text, text.replace('home,', 'homeward,'));
});

// The SRT editor as a user reaches it: logged in through the stand-in vendor, the records page
// opened from the account button, a record chosen in its table, the subtitle view switched on,
// and every change made by the real pointer and keyboard: double-click a cue's text, type a
// sentence with blanks, Enter to keep it, Escape to drop it, split and delete from the buttons
// that show under the pointer, nudge a time, merge, save. Unsaved changes are not lost without
// a question when the user switches records or closes the page.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, sleep, startApp, waitFor } from './lib/harness.mjs';
import { addTaskRecord, taskRecord } from './lib/taskdb.mjs';
import { clickText, openRecordsPage } from './lib/batch_flow.mjs';
import { K, overlaps, pointAt, rects, silentMp3, type } from './lib/editor_page.mjs';

const RIGHT = '\uE014';
const ESCAPE = '\uE00C';
const SPACE = '\uE00D';
const USER = { unionid: 'srt-e2e-user', nickname: 'srt' };

const cue = (n, start, end, text) => `${n}\n${start} --> ${end}\n${text}\n\n`;
const FIRST = [
  cue(1, '00:00:01,000', '00:00:03,000', 'the city was old'),
  cue(2, '00:00:03,000', '00:00:05,000', '今天我们聊一聊'),
  cue(3, '00:00:05,500', '00:00:07,000', 'and then'),
  cue(4, '00:00:07,000', '00:00:09,000', 'it rained'),
].join('');
const SECOND = cue(1, '00:00:00,500', '00:00:02,000', '第二条记录');

let vendor;
let app;
const vendorData = freshDataDir();
const appData = freshDataDir();
let firstId;
let secondId;

const playing = () => app.eval("return !!document.querySelector('#btn-play .fa-pause');");
const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);
const toasts = () => app.eval("return [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim());");
const blocks = () =>
  app.eval(`return [...document.querySelectorAll('.records-result .srt-block')].map((b) => [
    b.querySelector('.srt-number').textContent.trim(),
    b.querySelector('.srt-start').textContent.trim(),
    b.querySelector('.srt-end').textContent.trim(),
    (b.querySelector('.srt-text') || b.querySelector('.srt-text-field')).textContent.trim() || b.querySelector('.srt-text-field')?.value]);`);
const block = (i) => `.records-result .srt-block[data-index="${i}"]`;

const keys = (...values) => type(app, values);

async function doubleClick(selector) {
  const el = await app.session.find(selector);
  const down = { type: 'pointerDown', button: 0 };
  const up = { type: 'pointerUp', button: 0 };
  await app.session.actions([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', duration: 0, origin: el.ref, x: 0, y: 0 }, down, up, down, up],
    },
  ]);
}

// With VLM_E2E_SHOTS naming a folder, the whole screen is saved there as <name>.png.
// Opens a cue's text for editing by a double-click, as often as a busy machine needs: two clicks
// that reach the engine too far apart are two clicks.
async function openCue(i) {
  await waitFor(
    async () => {
      if (await shown(`${block(i)} .srt-text-field`)) return true;
      await doubleClick(`${block(i)} .srt-text`);
      // A double-click that came through opens the field at once; one that did not is tried again.
      return waitFor(() => shown(`${block(i)} .srt-text-field`), { timeout: 1000 }).catch(() => false);
    },
    { timeout: 15000, interval: 0, what: `the text field of cue ${i + 1}` },
  );
}

async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  const display = await ensureDisplay();
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
}

// Clicks the table row of a record, once the page has loaded its records.
async function recordRow(name) {
  const rows = '.records-table .el-table__body-wrapper tbody tr';
  await waitFor(() => app.eval('return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes(arguments[1]));', [rows, name]), {
    what: `the row of ${name}`,
  });
  await clickText(app, rows, name);
}
const messageBox = () => app.eval("const b = document.querySelector('.el-message-box'); return b && b.getClientRects().length ? b.textContent.trim() : null;");

async function answerBox(buttonText) {
  await waitFor(messageBox, { what: 'the question' });
  await clickText(app, '.el-message-box__btns button', buttonText);
  await waitFor(async () => !(await messageBox()), { what: 'the question to close' });
}

async function openSubtitles(name) {
  await recordRow(name);
  await clickText(app, '.records-result button', 'SRT字幕');
  await waitFor(() => shown('.records-result .srt-block'), { what: `the cues of ${name}` });
}

before(async () => {
  const vendorService = await import('../standin/services/vendor.mjs');
  vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
  app = await startApp({ dataDir: appData, env: { VLM_SERVICES: JSON.stringify(vendor.services) } });
  await waitFor(() => app.eval('return !!window.__vlmSubtitles'), { what: 'the page' });
  const now = Date.now();
  firstId = await addTaskRecord(app, {
    unionid: USER.unionid,
    fileName: '城市访谈',
    usageSec: 9,
    status: 'completed',
    results_text: 'x',
    srt: FIRST,
    createdAt: now,
  });
  secondId = await addTaskRecord(app, {
    unionid: USER.unionid,
    fileName: '第二场',
    usageSec: 2,
    status: 'completed',
    results_text: 'y',
    srt: SECOND,
    createdAt: now - 60000,
  });
  // A guest's account button opens the login overlay; the stand-in confirms the scan.
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => vendor.pendingLogins().length > 0, { timeout: 15000, what: 'the QR page' });
  vendor.confirmLogin(USER);
  await waitFor(() => shown('.member-overlay .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(async () => !(await shown('.member-overlay')), { what: 'the member centre to close' });
  // A long medium plays while the cues are edited, with Space switched on to play and pause:
  // keys typed into a cue must leave it playing.
  const medium = join(appData, 'long.mp3');
  writeFileSync(medium, silentMp3(600));
  await (await app.session.find('#open_sound')).sendKeys(medium);
  await waitFor(playing, { timeout: 15000, what: 'the medium to play' });
  await clickText(app, '.checkbox .el-checkbox', '空格暂停');
  await waitFor(() => app.eval("return JSON.parse(localStorage.getItem('app-settings')).useSpace === true;"), { what: 'Space to play and pause' });
});

after(async () => {
  await app?.stop();
  await vendor?.stop();
  await removeQuietly(vendorData);
  await removeQuietly(appData);
});

describe('the SRT editor in the records page', () => {
  test('cue texts are typed with blanks, kept by Enter, dropped by Escape; times nudged; cues split, deleted, merged and saved', async () => {
    await openRecordsPage(app);
    await openSubtitles('城市访谈');
    assert.deepEqual(await blocks(), [
      ['1', '00:00:01,000', '00:00:03,000', 'the city was old'],
      ['2', '00:00:03,000', '00:00:05,000', '今天我们聊一聊'],
      ['3', '00:00:05,500', '00:00:07,000', 'and then'],
      ['4', '00:00:07,000', '00:00:09,000', 'it rained'],
    ]);

    // The buttons that show under the pointer stand clear of the cue's text.
    await pointAt(app, `${block(0)} .srt-text`);
    await waitFor(() => shown(`${block(0)} .srt-split`), { what: 'the hover buttons' });
    await screenshot('srt-hover');
    const [text] = await rects(app, `${block(0)} .srt-text`);
    for (const b of await rects(app, `${block(0)} .srt-block-actions button`))
      assert.ok(!overlaps(text, b), `a button over the text: ${JSON.stringify([text, b])}`);

    // A double-click on the text opens it for editing, it does not split the cue.
    await openCue(0);
    assert.equal((await blocks()).length, 4);
    const [field] = await rects(app, `${block(0)} .srt-text-field`);
    for (const b of await rects(app, `${block(0)} .srt-block-actions button`)) assert.ok(!overlaps(field, b), 'a button over the field');
    // The whole text is selected: typing replaces it, blanks and all. Space plays and pauses
    // (switched on above); in the field it is the field's, as Enter and Escape are.
    await keys(...'the city was founded');
    await screenshot('srt-typing');
    await keys(K.enter);
    await waitFor(async () => !(await shown('.records-result .srt-text-field')), { what: 'Enter to close the field' });
    assert.equal((await blocks())[0][3], 'the city was founded');

    // Escape puts the text back and closes editing.
    await openCue(1);
    await keys(...'not this', SPACE, ...'one');
    await keys(ESCAPE);
    await waitFor(async () => !(await shown('.records-result .srt-text-field')), { what: 'Escape to close the field' });
    assert.equal((await blocks())[1][3], '今天我们聊一聊');
    assert.equal(await playing(), true, 'keys typed into the cues left the medium playing');

    // The pointer on the third cue's start and two presses of the right arrow: 5,500 -> 5,700.
    await pointAt(app, `${block(2)} .srt-start`);
    await keys(RIGHT, RIGHT);
    await waitFor(async () => (await blocks())[2][1] === '00:00:05,700', { what: 'the nudged start' });

    // Split the first cue and delete the second, from the buttons under the pointer.
    await pointAt(app, `${block(0)} .srt-text`);
    await (await app.session.find(`${block(0)} .srt-split`)).click();
    await waitFor(async () => (await blocks()).length === 5, { what: 'the split' });
    await pointAt(app, `${block(2)} .srt-text`);
    await (await app.session.find(`${block(2)} .srt-delete`)).click();
    await waitFor(async () => (await blocks()).length === 4, { what: 'the delete' });

    // Tick the last two and merge them.
    await (await app.session.find(`${block(2)} .srt-check`)).click();
    await (await app.session.find(`${block(3)} .srt-check`)).click();
    await (await app.session.find('.records-result .srt-merge')).click();
    await waitFor(async () => (await blocks()).length === 3, { what: 'the merge' });

    const expected = [
      // The cut is at the gap between words nearest the middle character.
      ['1', '00:00:01,000', '00:00:02,000', 'the city'],
      ['2', '00:00:02,000', '00:00:03,000', 'was founded'],
      ['3', '00:00:05,700', '00:00:09,000', 'and then it rained'],
    ];
    assert.deepEqual(await blocks(), expected);
    await (await app.session.find('.records-result .srt-save')).click();
    await waitFor(async () => (await toasts()).includes('字幕已保存'), { what: 'the save toast' });
    const saved = expected.map(([n, s, e, t]) => cue(n, s, e, t)).join('');
    await waitFor(async () => (await taskRecord(app, firstId))?.srt === saved, { what: 'the saved subtitles' });
    await screenshot('srt-saved');

    // Off the fields, on a button, Space still plays and pauses.
    await app.eval("document.querySelector('.records-refresh').focus();");
    await keys(SPACE);
    await waitFor(async () => !(await playing()), { what: 'Space on a button to pause' });
  });

  test('switching records or closing the page with unsaved cue changes asks first', async () => {
    if (!(await shown('.records-result .srt-block'))) {
      if (!(await shown('.member-overlay .records-table'))) await openRecordsPage(app);
      await openSubtitles('城市访谈');
    }
    await openCue(0);
    await keys(...'kept for now', K.enter);
    await waitFor(async () => (await blocks())[0][3] === 'kept for now', { what: 'the change' });

    // Another record: the question; "取 消" stays with the changes.
    await recordRow('第二场');
    assert.match(await waitFor(messageBox, { what: 'the question' }), /未保存/);
    await screenshot('srt-unsaved-question');
    await answerBox('取 消');
    assert.equal((await blocks())[0][3], 'kept for now');

    // Closing the member centre: the question again; staying keeps the page.
    await (await app.session.find('.member-overlay .member-close')).click();
    await answerBox('取 消');
    assert.equal(await shown('.member-overlay .records-table'), true);
    assert.equal((await blocks())[0][3], 'kept for now');

    // Another page of the side bar asks too.
    await clickText(app, '.member-overlay .sidebar .nav-item', '系统设置');
    await answerBox('取 消');
    assert.equal(await shown('.member-overlay .records-table'), true);

    // Confirming the switch drops the changes: the other record's cues show, and the first
    // record keeps what was saved.
    await recordRow('第二场');
    await answerBox('确 定');
    await waitFor(async () => JSON.stringify(await blocks()) === JSON.stringify([['1', '00:00:00,500', '00:00:02,000', '第二条记录']]), {
      what: 'the second record',
    });
    assert.equal((await taskRecord(app, firstId)).srt.includes('kept for now'), false);
    assert.equal((await taskRecord(app, secondId)).srt, SECOND);

    // A clean editor lets the page close without a word.
    await (await app.session.find('.member-overlay .member-close')).click();
    await waitFor(async () => !(await shown('.member-overlay')), { what: 'the member centre to close' });
    // No box is to ask anything: one wrongly shown would be up within this pause.
    await sleep(200);
    assert.equal(await messageBox(), null);
  });
});

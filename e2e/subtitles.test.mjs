// The SRT editor in the real window: a task record carrying subtitles is opened in the editor,
// a time is nudged with the real pointer and arrow key, cues are merged and split, the
// subtitles are saved into the record and downloaded through the scripted save dialog, and
// the file on disk is read back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { addTaskRecord, taskRecord } from './lib/taskdb.mjs';
import { type } from './lib/editor_page.mjs';

const RIGHT = '\uE014';

// As a person's file may come: CRLF line ends, no number on one cue, a two-line text.
const SUBTITLES = [
  '1',
  '00:00:01,000 --> 00:00:02,000',
  '大家好欢迎收听',
  '',
  '00:00:02,500 --> 00:00:04,000',
  '今天我们聊一聊',
  '',
  '3',
  '00:00:04,000 --> 00:00:05,500',
  'the first line',
  'and the second',
  '',
  '4',
  '00:00:06,000 --> 00:00:07,000',
  '谢谢大家',
  '',
].join('\r\n');

let app;
let dataDir;

const addRecord = (record) => addTaskRecord(app, record);
const recordSrt = async (id) => (await taskRecord(app, id))?.srt ?? null;

const blocks = () =>
  app.eval(`return [...document.querySelectorAll('.srt-block')].map((b) => [
    b.querySelector('.srt-number').textContent.trim(),
    b.querySelector('.srt-start').textContent.trim(),
    b.querySelector('.srt-end').textContent.trim(),
    b.querySelector('.srt-text').textContent.trim()]);`);

async function pointAt(selector) {
  const element = await app.session.find(selector);
  await app.session.actions([
    { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: element.ref, x: 0, y: 0 }] },
  ]);
  return element;
}

const press = (value) => type(app, value);

const toasts = () => app.eval("return [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim());");

before(async () => {
  dataDir = freshDataDir();
  app = await startApp({ dataDir });
  await waitFor(() => app.eval('return !!window.__vlmSubtitles'), { what: 'the subtitles seam' });
});

after(async () => {
  await app?.stop();
  await removeQuietly(dataDir);
});

test("a record's subtitles are edited in the SRT editor, saved into the record and to a file", async () => {
  const id = await addRecord({
    unionid: 'e2e',
    fileName: '🎤 实时录音转写',
    usageSec: 7,
    status: 'completed',
    results_text: '',
    srt: SUBTITLES,
    createdAt: Date.now(),
  });
  await app.eval('return window.__vlmSubtitles.openRecord(arguments[0]);', [id]);
  await waitFor(async () => (await blocks()).length === 4, { what: 'the cues' });
  assert.deepEqual(await blocks(), [
    ['1', '00:00:01,000', '00:00:02,000', '大家好欢迎收听'],
    ['2', '00:00:02,500', '00:00:04,000', '今天我们聊一聊'],
    ['3', '00:00:04,000', '00:00:05,500', 'the first line and the second'],
    ['4', '00:00:06,000', '00:00:07,000', '谢谢大家'],
  ]);
  assert.equal(await app.eval("return document.querySelector('.srt-save').disabled;"), true);

  // The records page is reached by clicks, which leave the keyboard with the page rather than
  // with the transcript editor's frame: a click on the hint line does the same here.
  await (await app.session.find('.srt-hint')).click();

  // The pointer on the second cue's start, then two arrow presses: 2,500 -> 2,700.
  await pointAt('.srt-block[data-index="1"] .srt-start');
  await press(RIGHT);
  await press(RIGHT);
  await waitFor(async () => (await blocks())[1][1] === '00:00:02,700', { what: 'the nudged start' });
  assert.equal(await app.eval("return document.querySelector('.srt-save').disabled;"), false);

  // Tick the third and fourth cues and merge them.
  await (await app.session.find('.srt-block[data-index="2"] .srt-check')).click();
  await (await app.session.find('.srt-block[data-index="3"] .srt-check')).click();
  await (await app.session.find('.srt-merge')).click();
  await waitFor(async () => (await blocks()).length === 3, { what: 'the merge' });

  // Split the first cue from the buttons shown under the pointer.
  await pointAt('.srt-block[data-index="0"] .srt-text');
  await (await app.session.find('.srt-block[data-index="0"] .srt-split')).click();
  await waitFor(async () => (await blocks()).length === 4, { what: 'the split' });

  const expected = [
    ['1', '00:00:01,000', '00:00:01,500', '大家好'],
    ['2', '00:00:01,500', '00:00:02,000', '欢迎收听'],
    ['3', '00:00:02,700', '00:00:04,000', '今天我们聊一聊'],
    ['4', '00:00:04,000', '00:00:07,000', 'the first line and the second 谢谢大家'],
  ];
  assert.deepEqual(await blocks(), expected);
  const text = expected.map(([n, s, e, t]) => `${n}\n${s} --> ${e}\n${t}\n\n`).join('');

  await (await app.session.find('.srt-save')).click();
  await waitFor(async () => (await toasts()).includes('字幕已保存'), { what: 'the save toast' });
  await waitFor(async () => (await recordSrt(id)) === text, { what: "the record's subtitles" });
  assert.equal(await app.eval("return document.querySelector('.srt-save').disabled;"), true);

  // E2E_SHOTS names a folder that keeps a screenshot of the real window.
  if (process.env.E2E_SHOTS) {
    const display = await ensureDisplay();
    execFileSync('import', ['-window', 'root', join(process.env.E2E_SHOTS, 'srt-editor.png')], { env: { ...process.env, DISPLAY: display } });
  }

  // Download through the scripted save dialog and read the file back from disk.
  const file = join(dataDir, 'out', '字幕.srt');
  mkdirSync(join(dataDir, 'out'), { recursive: true });
  await app.invoke('plugin:automation|dialog_reset');
  await app.invoke('plugin:automation|dialog_push', { answer: file });
  await (await app.session.find('.srt-editor-host-download')).click();
  await waitFor(() => existsSync(file) && readFileSync(file).length > 3, { what: 'the saved file' });
  const bytes = readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), text);

  // Saving again over the same file replaces it whole.
  await pointAt('.srt-block[data-index="3"] .srt-end');
  await press(RIGHT);
  await waitFor(async () => (await blocks())[3][2] === '00:00:07,100', { what: 'the second nudge' });
  await (await app.session.find('.srt-save')).click();
  await waitFor(async () => (await recordSrt(id))?.includes('00:00:07,100'), { what: 'the second save' });
  await app.invoke('plugin:automation|dialog_push', { answer: file });
  await (await app.session.find('.srt-editor-host-download')).click();
  await waitFor(() => readFileSync(file, 'utf8').includes('00:00:07,100'), { what: 'the replaced file' });
  assert.equal(readFileSync(file, 'utf8'), `\uFEFF${text.replace('00:00:07,000', '00:00:07,100')}`);
});

test('an unreadable record shows why, and its subtitles stay as they were', async () => {
  const broken = '1\n00:00:01,000 --> 00:00:0\nhalf a cue';
  const id = await addRecord({ unionid: 'e2e', fileName: 'broken', usageSec: 1, status: 'completed', srt: broken, createdAt: Date.now() + 1 });
  await app.eval('return window.__vlmSubtitles.openRecord(arguments[0]);', [id]);
  await waitFor(() => app.eval("return !!document.querySelector('.srt-read-error');"), { what: 'the read error' });
  assert.equal(await app.eval("return document.querySelector('.srt-read-error').textContent.trim();"), '第2行的时间无法识别：00:00:01,000 --> 00:00:0');
  assert.equal(await app.eval("return document.querySelector('.srt-add').disabled && document.querySelector('.srt-save').disabled;"), true);
  assert.equal(await recordSrt(id), broken);
  await app.eval('window.__vlmSubtitles.close();');
});

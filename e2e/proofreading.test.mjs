// Proofreading in the real window: a record's text and subtitles in the editor, the cue under
// the play position highlighted as a medium plays, a correction typed inside the highlight,
// and the corrected subtitles saved back into the record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { storeTaskRecord, storedTaskRecord } from './lib/taskdb.mjs';
import { type } from './lib/editor_page.mjs';

// An MP3 of silence (zeroed MPEG-1 Layer III frames at 128 kbit/s, 44.1 kHz).
function silentMp3(seconds) {
  const frameLength = Math.floor((144 * 128000) / 44100);
  const frames = Math.ceil((seconds * 44100) / 1152);
  const out = Buffer.alloc(frames * frameLength);
  for (let i = 0; i < frames; i++) out.set([0xff, 0xfb, 0x90, 0x00], i * frameLength);
  return out;
}

const srt = '1\n00:00:00,000 --> 00:00:02,500\n今天天气很好\n\n2\n00:00:02,500 --> 00:00:30,000\n我们一起去公园\n';
const text = '今天天气很好我们一起去公园';

let app;
let dir;
before(async () => {
  dir = freshDataDir();
  app = await startApp();
  await waitFor(() => app.eval('return !!(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized && tinymce.editorComponent)'), {
    timeout: 20000,
    what: 'the editor and its facade',
  });
});
after(async () => {
  await app?.stop();
  await removeQuietly(dir);
});

// The record as the page's database holds it.
const stored = (id) => storedTaskRecord(app, id);

// The caret's place as an offset of the editor's text.
const caret = () =>
  app.eval(`const ed = tinymce.activeEditor; const r = ed.getWin().getSelection().getRangeAt(0);
    const walker = ed.getDoc().createTreeWalker(ed.getBody(), 4); let at = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) { if (n === r.startContainer) return at + r.startOffset; at += n.data.length; }
    return null;`);

const marked = () => app.eval('return [...tinymce.activeEditor.getBody().querySelectorAll(\'[data-highlight="true"]\')].map((s) => s.textContent);');

test('a record is proofread against its audio and the correction reaches its subtitles', async () => {
  const id = await storeTaskRecord(app, {
    unionid: 'u-e2e',
    taskId: 't-1',
    fileName: '🎵 walk.mp3',
    status: 'completed',
    createdAt: Date.now(),
    usageSec: 30,
    results_text: `<b>${text}</b>`,
    srt,
  });
  const record = await stored(id);
  await app.eval('tinymce.editorComponent.setTaskToEditor(arguments[0]);', [record]);
  // Stored text is text: the tags show as characters, no element is made.
  assert.equal(await app.eval("return tinymce.activeEditor.getBody().querySelector('b');"), null);
  await waitFor(() => app.eval("return document.body.textContent.includes('高亮校对：开 已加载字幕 2 条');"), { what: 'proofreading on' });
  assert.equal(await app.eval("return !!document.querySelector('.editor-task-info');"), true);

  // The caret inside the first cue stays in its place in the text while the highlight comes and goes.
  await app.eval(`const ed = tinymce.activeEditor; const node = ed.getBody().querySelector('p').firstChild;
    ed.getWin().getSelection().setBaseAndExtent(node, 5, node, 5);`);
  const path = join(dir, 'walk.mp3');
  writeFileSync(path, silentMp3(30));
  await (await app.session.find('#open_sound')).sendKeys(path);
  await waitFor(async () => (await marked()).join() === '今天天气很好', { timeout: 15000, what: 'the first cue highlighted' });
  assert.equal(await caret(), 5);
  await waitFor(async () => (await marked()).join() === '我们一起去公园', { timeout: 15000, what: 'the highlight to follow playback' });
  assert.equal(await caret(), 5);
  assert.equal(await app.eval("return tinymce.activeEditor.getContent({ format: 'text' });"), `<b>${text}</b>`);

  // Pause, put the caret inside the highlight and type a correction there.
  await app.eval("document.querySelector('#btn-play').click();");
  await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-play');"), { what: 'pause' });
  await app.eval(`const ed = tinymce.activeEditor; const span = ed.getBody().querySelector('[data-highlight="true"]');
    ed.focus(); const r = ed.dom.createRng(); r.setStart(span.firstChild, 2); r.collapse(true); ed.selection.setRng(r);`);
  await type(app, '都');
  await waitFor(async () => (await marked()).join() === '我们都一起去公园', { what: 'the typed correction' });
  await waitFor(() => app.eval("return [...document.querySelectorAll('.el-message')].some((m) => m.textContent.includes('字幕已同步修改'));"), {
    what: 'the sync toast',
  });

  // The save bar writes the corrections into the record.
  await app.eval("document.querySelector('.editor-task-info').click();");
  await waitFor(async () => (await stored(id))?.srt?.includes('我们都一起去公园'), { timeout: 10000, what: 'the saved record' });
  const saved = await stored(id);
  assert.equal(saved.srt, srt.replace('我们一起去公园', '我们都一起去公园'));
  assert.match(saved.results_text, /我们都一起去公园/);
});

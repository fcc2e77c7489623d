// The program's own commands through the real window and bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, runProgram, freshDataDir, removeQuietly } from './lib/harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('the window opens at its size with the product name as title', async () => {
  const rect = await app.session.windowRect();
  assert.equal(rect.width, 1460);
  assert.equal(rect.height, 850);
  const title = await app.invoke('plugin:window|title', { label: 'main' });
  assert.ok(title.ok === 'Velmora录音整理' || title.ok.startsWith('Velmora录音整理'), title.ok);
});

test('greet answers with the name', async () => {
  const r = await app.invoke('greet', { name: 'Ada' });
  assert.match(r.ok, /^Hello, Ada! /);
});

test('editor calls arrive as corvane_playbar events in call order', async () => {
  assert.equal(await app.record('corvane_playbar'), true);
  // Sent without waiting, as the editor does.
  const result = await app.session.executeAsync(
    `const done = arguments[0];
     const i = window.__SHELL_INTERNALS__;
     Promise.all([
       i.invoke('editor', { msg: 'PP' }),
       i.invoke('editor', { msg: 'myAiButton', data: '' }),
       i.invoke('editor', { msg: 'PP', data: null }),
     ]).then((r) => done(r), (e) => done(String(e)));`,
  );
  assert.deepEqual(result, [null, null, null]);
  const events = await app.events('corvane_playbar');
  assert.deepEqual(
    events.map((e) => e.payload),
    [
      { data: null, msg: 'PP' },
      { data: '', msg: 'myAiButton' },
      { data: null, msg: 'PP' },
    ],
  );
  assert.ok(events.every((e) => e.event === 'corvane_playbar'));
});

test('argument errors and unknown commands give their texts', async () => {
  assert.deepEqual(await app.invoke('Greet', { name: 'x' }), { err: 'Command Greet not found' });
  assert.deepEqual(await app.invoke('editor', {}), {
    err: 'invalid args `msg` for command `editor`: command editor missing required key msg',
  });
  const typed = await app.invoke('editor', { msg: 'PP', data: 5 });
  assert.match(typed.err, /^invalid args `data` for command `editor`: type must be string, but is number$/);
  assert.deepEqual(await app.invoke('read_file', {}), {
    err: 'invalid args `path` for command `read_file`: command read_file missing required key path',
  });
});

test('read_file decodes GBK, UTF-16LE with a mark and windows-1252', async () => {
  const dir = join(app.dataDir, 'files');
  mkdirSync(dir, { recursive: true });
  const cases = [
    ['gbk.txt', Buffer.from([0xd6, 0xd0, 0xce, 0xc4]), '中文'],
    ['utf16.txt', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('字幕 ok', 'utf16le')]), '字幕 ok'],
    ['cp1252.txt', Buffer.from([0x63, 0x61, 0x66, 0xe9]), 'café'],
    ['bad-bom.txt', Buffer.from([0xff, 0xfe, 0x41]), null],
  ];
  for (const [name, bytes, text] of cases) {
    writeFileSync(join(dir, name), bytes);
    const r = await app.invoke('read_file', { path: join(dir, name) });
    assert.deepEqual(r, text === null ? { err: '无法识别文件编码格式' } : { ok: text }, name);
  }
  const missing = await app.invoke('read_file', { path: join(dir, 'nope.txt') });
  assert.equal(missing.err, 'No such file or directory (os error 2)');
});

test('write_file writes UTF-8 with a byte-order mark', async () => {
  const path = join(app.dataDir, 'out.srt');
  writeFileSync(path, 'an older and much longer content that must go away');
  const content = '1\n00:00:00,000 --> 00:00:01,000\n你好\n';
  assert.deepEqual(await app.invoke('write_file', { path, content }), { ok: null });
  assert.deepEqual(readFileSync(path), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(content)]));
  const r = await app.invoke('write_file', { path: join(app.dataDir, 'no', 'such', 'x.txt'), content: 'x' });
  assert.equal(r.err, 'No such file or directory (os error 2)');
});

test('start-up without a display fails with status 101 and the shell message', async () => {
  // Its own data folders, so that a copy of the program running on the user's own is not met.
  const folders = freshDataDir();
  const xdg = { XDG_DATA_HOME: join(folders, 'data'), XDG_CONFIG_HOME: join(folders, 'config'), XDG_CACHE_HOME: join(folders, 'cache') };
  const r = await runProgram({ env: { DISPLAY: '', WAYLAND_DISPLAY: '', ...xdg } });
  await removeQuietly(folders);
  assert.equal(r.code, 101);
  assert.match(r.stderr, /^error while running corvane application: /);
});

// Batch transcription in the real window against the stand-in vendor, storage and transcription
// services on free ports: two real audio files (a WAV with synthesized speech and an MP3 made
// from it) are uploaded through the page's upload library, transcribed and shown; a result's
// subtitles are saved and the result is sent to the editor; a job left running when the
// program quits is completed by the records page after a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, freePort, freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { addFile, clickText, loginAndOpenFileList, rows } from './lib/batch_flow.mjs';

const vendorModule = join(import.meta.dirname, '..', 'standin', 'services', 'vendor.mjs');
// The login in the page and the file task list in the window come with the account's client.
const accountClient = join(import.meta.dirname, '..', 'web', 'service', 'index.js');
const ready = existsSync(binary) && existsSync(vendorModule) && existsSync(accountClient) && /getApiKey/.test(readFileSync(accountClient, 'utf8'));
const skip = ready ? false : 'needs the built program, the stand-in vendor service and the login in the page';
// Written before the login in the page existed: it reports, but fails no run, until it has been
// seen to pass against the real login.
const todo = 'not yet run against the login in the page';

const work = mkdtempSync(join(tmpdir(), 'vlm-records-e2e-'));
let vendor;
let storage;
let transcription;
let vlmServices;
const dataDir = freshDataDir();

// Real speech: flite reads a sentence into a WAV; lame makes an MP3 of it.
function audioFixtures() {
  const wav = join(work, 'meeting notes.wav');
  const mp3 = join(work, 'short talk.mp3');
  execFileSync('flite', ['-t', 'the quick brown fox jumps over the lazy dog. we meet again on monday morning.', '-o', wav]);
  execFileSync('lame', ['--quiet', '-b', '64', wav, mp3]);
  return { wav, mp3 };
}

before(async () => {
  if (!ready) return;
  const { start: startVendor } = await import(vendorModule);
  const { start: startStorage } = await import('../standin/services/storage.mjs');
  const { start: startTranscription } = await import('../standin/services/transcription.mjs');
  vendor = await startVendor({ port: 0, loginPort: 0, dataDir: join(work, 'vendor') });
  storage = await startStorage({ port: 0, dataDir: join(work, 'storage'), checkToken: vendor.verifyUploadToken });
  transcription = await startTranscription({ port: 0, dataDir: join(work, 'transcription'), checkKey: vendor.apiKeyOwner });
  vlmServices = JSON.stringify({
    ...vendor.services,
    transcription: transcription.url,
    upload: storage.url,
    // The 30 s waits of the file jobs become 0.6 s.
    time_scale: 0.02,
  });
});

after(async () => {
  await transcription?.stop();
  await storage?.stop();
  await vendor?.stop();
  await removeQuietly(dataDir);
  await removeQuietly(work);
});

test('two files are uploaded, transcribed and shown; a result is saved and sent to the editor', { skip, todo, timeout: 240000 }, async () => {
  const { wav, mp3 } = audioFixtures();
  const app = await startApp({ dataDir, env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor);
    await addFile(app, mp3);
    await addFile(app, wav);
    // Progress and states as they come.
    const seen = new Set();
    await waitFor(async () => {
      const now = await rows(app);
      for (const r of now) seen.add(r.status);
      return now.length === 2 && now.every((r) => r.status === '已完成');
    }, { timeout: 180000, interval: 100, what: 'both jobs to complete' });
    assert.ok(seen.has('识别中'), [...seen].join(','));
    const [top, bottom] = await rows(app);
    assert.match(top.text, /^2/);
    assert.match(top.text, /meeting notes\.wav/);
    assert.match(bottom.text, /short talk\.mp3/);
    assert.match(bottom.text, /MP3/);

    // The result dialog of the WAV, its SRT saved through the save dialog.
    await clickText(app, '.file-list-asr .fl-view', '查看结果');
    await waitFor(() => app.eval('return document.querySelector(".fl-result")?.textContent.length > 0'), { what: 'the result text' });
    const text = await app.eval('return document.querySelector(".fl-result").textContent');
    assert.match(text.toLowerCase(), /fox|dog|monday|morning/);
    const srtPath = join(work, 'saved.srt');
    await app.invoke('plugin:automation|dialog_push', { answer: srtPath });
    await clickText(app, '.fl-save-srt', '下载字幕');
    await waitFor(() => existsSync(srtPath), { what: 'the saved SRT' });
    assert.match(readFileSync(srtPath, 'utf8'), /^\uFEFF?1\r?\n\d\d:\d\d:\d\d,\d{3} --> /);

    await clickText(app, '.fl-send', '发编辑器校对');
    await waitFor(() => app.eval('return document.querySelector(".file-list-asr").offsetParent === null'), { what: 'the editor to return' });
    const editorText = await app.eval('return window.tinymce?.activeEditor?.getContent({ format: "text" }) ?? ""');
    assert.match(editorText.toLowerCase(), /fox|dog|monday|morning/);
  } finally {
    await app.stop({ keepData: true });
  }
});

test('a job left running at quit is completed by the records page after a restart', { skip, todo, timeout: 240000 }, async () => {
  const { wav } = audioFixtures();
  transcription.setScenario('never-ending');
  let app = await startApp({ dataDir, env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor);
    await addFile(app, wav);
    await waitFor(async () => (await rows(app))[0]?.status === '识别中', { timeout: 60000, what: 'the job to be running' });
  } finally {
    await app.stop({ keepData: true });
  }
  // The service finishes the job while the program is away.
  transcription.setScenario('none');
  app = await startApp({ dataDir, env: { VLM_SERVICES: vlmServices } });
  try {
    await loginAndOpenFileList(app, vendor);
    await app.eval('document.querySelector(".bar-btn.member-btn, .member-btn")?.click()');
    await clickText(app, '.sidebar *', '转写记录');
    await waitFor(() => app.eval(`return [...document.querySelectorAll('.records-table tbody tr')].some((r) => r.textContent.includes('已完成'))`), {
      timeout: 60000, what: 'the resumed job to complete',
    });
  } finally {
    await app.stop();
  }
});

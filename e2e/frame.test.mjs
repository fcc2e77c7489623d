// The root view in the real window: title, skin, full screen, always on top, the member centre
// for a guest, settings that survive a restart, and an update found on the stand-in feed.
//
// The program runs from a copy, so that the update's install replaces the copy only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const built = process.env.VLM_BINARY ? resolve(process.env.VLM_BINARY) : join(root, 'build', 'vlm_rec');
const work = mkdtempSync(join(tmpdir(), 'vlm-frame-'));
const program = join(work, 'vlm_rec');
if (existsSync(built)) {
  copyFileSync(built, program);
  chmodSync(program, 0o755);
}
process.env.VLM_BINARY = program;
const { startApp, waitFor, freshDataDir, freePort } = await import('./lib/harness.mjs');
const feedService = await import('../standin/services/update_feed.mjs');

const packageFile = join(work, 'package');
const packageBytes = Buffer.from(`#!/bin/sh\n# stand-in release\n${'#'.repeat(200_000)}\nexit 0\n`);
writeFileSync(packageFile, packageBytes);

let feed;
// The program checks this run's own feeds, never those of a running `make run`.
const feedEnv = () => ({ VLM_SERVICES: JSON.stringify({ feeds: feed.urls.feeds, updater_endpoints: feed.urls.updater }) });
let app;
const dataDir = freshDataDir();

before(async () => {
  feed = await feedService.start({ package: packageFile, scenario: 'none', ports: [await freePort(), await freePort()] });
  app = await startApp({ dataDir, env: feedEnv() });
});
after(async () => {
  await app?.stop();
  await feed?.stop();
  const { removeQuietly } = await import('./lib/harness.mjs');
  await removeQuietly(work);
  await removeQuietly(dataDir);
});

const title = async () => (await app.invoke('plugin:window|title', { label: 'main' })).ok;
const hasClass = (selector, cls) =>
  app.eval('const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);', [selector, cls]);
const exists = (selector) => app.eval('return !!document.querySelector(arguments[0]);', [selector]);
const shown = (selector) => app.eval('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]);
const click = async (selector) => (await app.session.find(selector)).click();

test('the title carries the version once the root view is mounted', async () => {
  await waitFor(async () => (await title()) === 'Velmora录音整理 8.2.0', { what: 'the title with the version' });
});

test('the skin switches to dark and back', async () => {
  assert.equal(await hasClass('.PlayBar', 'PlayBar_Dark'), false);
  await click('#btn-skin');
  await waitFor(() => hasClass('.PlayBar', 'PlayBar_Dark'), { what: 'the dark skin' });
  await click('#btn-skin');
  await waitFor(async () => !(await hasClass('.PlayBar', 'PlayBar_Dark')), { what: 'the light skin' });
});

test('full screen and always on top reach the window', async () => {
  await click('#btn-fullscreen');
  await waitFor(async () => (await app.invoke('plugin:window|is_fullscreen', { label: 'main' })).ok === true, { what: 'full screen' });
  await click('#btn-fullscreen');
  await waitFor(async () => (await app.invoke('plugin:window|is_fullscreen', { label: 'main' })).ok === false, { what: 'windowed' });
  await click('#btn-ontop');
  await waitFor(async () => (await app.invoke('plugin:window|is_always_on_top', { label: 'main' })).ok === true, { what: 'on top' });
  assert.equal(await hasClass('#btn-ontop', 'istop'), true);
  await click('#btn-ontop');
  await waitFor(async () => (await app.invoke('plugin:window|is_always_on_top', { label: 'main' })).ok === false, { what: 'not on top' });
});

test('a guest opens settings and help, and is sent to the login for the records', async () => {
  await click('#btn-settings');
  await waitFor(() => exists('.member-overlay .system-settings'), { what: 'the settings page' });
  await click('.nav-item[data-nav="help-center"]');
  await waitFor(() => exists('#help-center'), { what: 'the help page' });
  assert.equal(await exists('.login-overlay'), false);
  await click('.nav-item[data-nav="transcribe-records"]');
  await waitFor(() => exists('.login-overlay'), { what: 'the login overlay' });
  // The member centre closes for the login: no records page is on screen.
  assert.equal(await shown('.transcribe-records'), false);
  await click('.login-overlay .login-close');
  await waitFor(async () => !(await exists('.login-overlay')), { what: 'the login overlay to close' });
});

test('settings survive a restart of the program', async () => {
  // Change the back step through the settings page's own input.
  await click('#btn-settings');
  await waitFor(() => shown('.set-backSetp .el-input-number__increase'), { what: 'the back-step control' });
  const stored = async () => JSON.parse((await app.eval('return localStorage.getItem("app-settings");')) || '{}').backSetp;
  const before = Number(await app.eval('return document.querySelector(".set-backSetp input").value;'));
  await click('.set-backSetp .el-input-number__increase');
  await waitFor(async () => (await stored()) === before + 1, { what: 'the stored back step' });
  await app.stop({ keepData: true });
  app = await startApp({ dataDir, env: feedEnv() });
  await waitFor(async () => (await title()) === 'Velmora录音整理 8.2.0', { what: 'the restarted page' });
  assert.equal(await stored(), before + 1);
  await click('#btn-settings');
  await waitFor(async () => Number(await app.eval('return document.querySelector(".set-backSetp input")?.value;')) === before + 1, {
    what: 'the settings page showing the stored value',
  });
});

test('an update on the feed is offered, downloaded, verified and installed', async () => {
  feed.setScenario('update');
  await app.stop({ keepData: true });
  app = await startApp({ dataDir, env: feedEnv() });
  await waitFor(() => exists('.updater-dialog .updater-button'), { what: 'the update dialog', timeout: 15000 });
  const version = await app.eval('return document.querySelector(".updater-version")?.textContent || "";');
  assert.match(version, /9\.0\.0/);
  const notes = await app.eval('return document.querySelectorAll(".updater-note").length;');
  assert.ok(notes >= 1);
  await click('.updater-button');
  // The install replaces the program's file, then the program relaunches (the package is a
  // script that exits at once).
  await waitFor(() => readFileSync(program).equals(packageBytes), { what: 'the installed package', timeout: 20000 });
});

test('a package with a bad signature shows the error and installs nothing', async () => {
  copyFileSync(built, program);
  chmodSync(program, 0o755);
  feed.setScenario('bad-signature');
  await app.stop({ keepData: true });
  app = await startApp({ dataDir, env: feedEnv() });
  await waitFor(() => exists('.updater-dialog .updater-button'), { what: 'the update dialog', timeout: 15000 });
  await click('.updater-button');
  await waitFor(async () => (await app.eval('return document.querySelector(".updater-error")?.textContent || "";')).length > 0, {
    what: 'the update error',
    timeout: 20000,
  });
  // In the system's own words, not the shell's English reason.
  assert.equal(await app.eval('return document.querySelector(".updater-error").textContent;'), '更新失败：更新包签名校验未通过，已停止安装');
  assert.ok(readFileSync(program).equals(readFileSync(built)));
});

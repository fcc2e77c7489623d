import { describe, it, expect, beforeEach, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { screen, within } from '@testing-library/vue';
import { nextTick } from 'vue';
import ElementPlus from 'element-plus';
import { installFakeShell, shownToasts } from '../../test/fakeShell.js';
import { parseReleaseNotes } from './releaseNotes.js';
import { createDownloadProgress } from './updateDownload.js';

// The size the progress counts against when the download does not tell its own.
const FALLBACK_PACKAGE_SIZE = 7324906;
import { relaunchFailureText, updateFailureText } from './updateErrors.js';
import { updateState, checkForUpdate } from './updateCheck.js';
import { check } from '@shell/updater';
import Updater from './Updater.vue';

const manifest = { rid: 3, currentVersion: '8.2.0', version: '8.3.0', date: '2025-03-01', body: 'fa-rocket|更快|启动提速&fa-bug|修复|问题修复' };

let shell;
beforeEach(() => {
  shell = installFakeShell();
  Object.assign(updateState, { isShow: false, version: '', versionNote: '', UPDATER: null });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('release notes', () => {
  it.each([
    [
      'two items',
      'fa-rocket|更快|启动提速&fa-bug|修复|问题修复',
      [
        { icon: 'fa-rocket', title: '更快', desc: '启动提速' },
        { icon: 'fa-bug', title: '修复', desc: '问题修复' },
      ],
    ],
    ['empty notes: one empty row', '', [{ icon: '', title: '', desc: '' }]],
    ['missing notes', undefined, [{ icon: '', title: '', desc: '' }]],
    ['an item without "|"', 'just text', [{ icon: 'just text', title: '', desc: '' }]],
    ['fields after the third are ignored', 'a|b|c|d', [{ icon: 'a', title: 'b', desc: 'c' }]],
    [
      'an empty item between two',
      'a|b|c&&x|y',
      [
        { icon: 'a', title: 'b', desc: 'c' },
        { icon: '', title: '', desc: '' },
        { icon: 'x', title: 'y', desc: '' },
      ],
    ],
  ])('%s', (_, notes, rows) => {
    expect(parseReleaseNotes(notes)).toEqual(rows);
  });
});

describe('download progress label', () => {
  function run(events) {
    const labels = [];
    const onEvent = createDownloadProgress((l) => labels.push(l));
    events.forEach(onEvent);
    return labels;
  }

  it('counts against the announced length', () => {
    expect(
      run([
        { event: 'Started', data: { contentLength: 400 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 300 } },
        { event: 'Finished' },
      ]),
    ).toEqual(['下载中...25%', '下载中...100%', '下载完成']);
  });

  it.each([[{}], [{ contentLength: 0 }], [{ contentLength: null }], [{ contentLength: '400' }]])(
    'falls back to the package size when Started carries %j',
    (data) => {
      const third = Math.floor(FALLBACK_PACKAGE_SIZE / 3);
      expect(
        run([
          { event: 'Started', data },
          { event: 'Progress', data: { chunkLength: third } },
        ]),
      ).toEqual(['下载中...33%']);
      expect(console.warn).toHaveBeenCalledWith('下载包大小未知');
    },
  );

  it('never shows more than 100 % when the real package is larger than the guess', () => {
    const labels = run([
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: FALLBACK_PACKAGE_SIZE * 2 } },
    ]);
    expect(labels).toEqual(['下载中...100%']);
  });
});

describe('checkForUpdate', () => {
  it('shows nothing when no update is published', async () => {
    shell.answer('plugin:updater|check', null);
    await checkForUpdate();
    expect(updateState).toMatchObject({ isShow: false, version: '', UPDATER: null });
  });

  it('keeps the update and shows the dialog with its version and notes', async () => {
    shell.answer('plugin:updater|check', manifest);
    await checkForUpdate();
    expect(updateState).toMatchObject({ isShow: true, version: '8.3.0', versionNote: manifest.body });
    expect(updateState.UPDATER.rid).toBe(3);
  });

  it('an update without notes shows empty notes', async () => {
    shell.answer('plugin:updater|check', { ...manifest, body: undefined });
    await checkForUpdate();
    expect(updateState.versionNote).toBe('');
  });

  it('a failed check only logs', async () => {
    shell.answer('plugin:updater|check', () => {
      throw 'network unreachable';
    });
    await checkForUpdate();
    expect(updateState.isShow).toBe(false);
    expect(console.error).toHaveBeenCalled();
    expect(shownToasts()).toEqual([]);
  });
});

describe('the update dialog', () => {
  async function mountDialog(props) {
    const wrapper = mount(Updater, { props: { isShow: true, version: '8.3.0', ...props }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    return wrapper;
  }
  // The dialog's one button, which says what it does next.
  const button = () => within(screen.getByRole('dialog', { name: '检测到更新!' })).getByRole('button');
  const label = () => button().textContent.trim();

  it('shows the version badge and one row per note, as text and class names only', async () => {
    const wrapper = await mountDialog({ versionNote: 'fa-rocket|<b>更快</b>|<img src=x onerror="alert(1)">&fa-bug|修复|' });
    expect(document.querySelector('.updater-version').textContent).toBe('v8.3.0');
    const rows = [...document.querySelectorAll('.updater-note')];
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelector('.note-icon i').className).toBe('fa fa-2x fa-rocket');
    expect(rows[0].querySelector('.note-title').textContent).toBe('<b>更快</b>');
    expect(rows[0].querySelector('.note-desc').textContent).toBe('<img src=x onerror="alert(1)">');
    expect(document.querySelector('.updater-notes img, .updater-notes b')).toBeNull();
    expect(rows[1].querySelector('.note-icon i').className).toBe('fa fa-2x fa-bug');
    expect(label()).toBe('立即升级');
    wrapper.unmount();
  });

  it('downloads with progress, then relaunches', async () => {
    shell.answer('plugin:updater|check', manifest);
    const labels = [];
    shell.answer('plugin:updater|download_and_install', async ({ onEvent }) => {
      shell.sendOnChannel(onEvent, [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
      ]);
      await flushPromises();
      labels.push(label());
      return null;
    });
    const wrapper = await mountDialog({ UPDATER: await check() });
    button().click();
    await flushPromises();
    expect(labels).toEqual(['下载中...25%']);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart']);
    wrapper.unmount();
  });

  it('shows the finished label when the download completes', async () => {
    const update = { downloadAndInstall: vi.fn(async (onEvent) => onEvent({ event: 'Finished' })) };
    const wrapper = await mountDialog({ UPDATER: update });
    button().click();
    await flushPromises();
    expect(label()).toBe('下载完成');
    wrapper.unmount();
  });

  it('a refused package shows the error, does not relaunch and lets the user try again', async () => {
    shell.answer('plugin:updater|check', manifest);
    shell.answer('plugin:updater|download_and_install', () => {
      throw 'the signature of the update does not match the configured public key';
    });
    const wrapper = await mountDialog({ UPDATER: await check() });
    button().click();
    await flushPromises();
    expect(shell.callsOf('plugin:process|restart')).toEqual([]);
    expect(document.querySelector('.updater-error').textContent).toBe('更新失败：更新包签名校验未通过，已停止安装');
    expect(shownToasts()).toContainEqual({ type: 'error', text: '更新失败：更新包签名校验未通过，已停止安装' });
    expect(label()).toBe('立即升级');
    expect(button().disabled).toBe(false);
    wrapper.unmount();
  });

  it.each([
    ['the update package could not be downloaded: the server answered with status 404', '更新包下载失败，请检查网络后重试'],
    ["the request to https://feed/x failed: Couldn't connect to server", '更新包下载失败，请检查网络后重试'],
    ['the download from https://feed/vlm_rec-9.0.0 made no progress for 20 seconds', '更新包下载失败，请检查网络后重试'],
    ["the update's signature was made for version 7.0.0, not for 9.0.0 that the manifest names", '更新包签名校验未通过，已停止安装'],
    ["the update's version 7.0.0 is not newer than the running version 8.2.0", '更新包签名校验未通过，已停止安装'],
    ['failed to install the update: Permission denied (os error 13)', '更新包安装失败，请确认程序所在文件夹可写后重试'],
    ['something else', '请稍后重试'],
  ])("the shell's reason %j is told in Chinese", (reason, text) => {
    expect(updateFailureText(reason)).toBe(`更新失败：${text}`);
  });

  it('a relaunch that fails after the install is shown, and the button then only restarts', async () => {
    shell.answer('plugin:process|restart', () => {
      throw 'not allowed';
    });
    const update = { downloadAndInstall: vi.fn(async (onEvent) => onEvent({ event: 'Finished' })) };
    const wrapper = await mountDialog({ UPDATER: update });
    button().click();
    await flushPromises();
    expect(document.querySelector('.updater-error').textContent).toBe(relaunchFailureText);
    expect(shownToasts()).toContainEqual({ type: 'error', text: relaunchFailureText });
    expect(button().classList.contains('is-loading')).toBe(false);
    expect(label()).toBe('立即重启');
    shell.answer('plugin:process|restart', null);
    button().click();
    await flushPromises();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(2);
    wrapper.unmount();
  });

  it('a second press while downloading starts nothing new', async () => {
    let finish;
    const update = { downloadAndInstall: vi.fn(() => new Promise((r) => (finish = r))) };
    const wrapper = await mountDialog({ UPDATER: update });
    button().click();
    await flushPromises();
    button().click();
    await nextTick();
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(label()).toBe('下载中...');
    finish();
    await flushPromises();
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(1);
    wrapper.unmount();
  });

  it('without an update object the button only logs', async () => {
    const wrapper = await mountDialog({ UPDATER: null });
    button().click();
    await flushPromises();
    expect(console.log).toHaveBeenCalledWith('更新对象为空');
    expect(shell.calls).toEqual([]);
    expect(label()).toBe('立即升级');
    wrapper.unmount();
  });
});

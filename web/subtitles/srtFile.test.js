import { afterEach, describe, expect, test, vi } from 'vitest';
import { flushPromises } from '@vue/test-utils';
import { installFakeShell, shownToasts } from '../test/fakeShell.js';
import { askSaveSrt, saveSrtFile } from './srtFile.js';
import { appSettings } from './shared.js';

const SRT = '1\n00:00:00,000 --> 00:00:01,000\n你好';

afterEach(() => {
  appSettings.askSrtSave = true;
  document.querySelectorAll('.el-message-box__wrapper, .el-overlay').forEach((el) => el.remove());
});

describe('saving SRT text', () => {
  test('the save dialog offers .srt only; the chosen path gets the text unchanged', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': '/tmp/x/out.srt' });
    expect(await saveSrtFile(SRT)).toBe(true);
    expect(shell.callsOf('plugin:dialog|save')).toEqual([{ options: { filters: [{ name: 'SRT字幕', extensions: ['srt'] }] } }]);
    expect(shell.callsOf('write_file')).toEqual([{ path: '/tmp/x/out.srt', content: SRT }]);
  });

  test('a cancelled dialog writes nothing', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': null });
    expect(await saveSrtFile(SRT)).toBe(false);
    expect(shell.callsOf('write_file')).toEqual([]);
  });

  test('a failed write fails with the system error text', async () => {
    installFakeShell({
      'plugin:dialog|save': '/nope/out.srt',
      write_file: () => {
        throw 'No such file or directory (os error 2)';
      },
    });
    await expect(saveSrtFile(SRT)).rejects.toBe('No such file or directory (os error 2)');
  });
});

const box = () => document.querySelector('.el-message-box');
async function answerBox(confirm) {
  await vi.waitFor(() => expect(box()).not.toBeNull());
  const buttons = [...box().querySelectorAll('.el-message-box__btns button')];
  buttons.find((b) => b.textContent.trim() === (confirm ? '下 载' : '取 消')).click();
  await vi.waitFor(async () => {
    await flushPromises();
    expect(box()?.closest('.el-overlay')?.style.display === 'none' || !box()).toBe(true);
  });
}

describe('the save prompt after a run', () => {
  test('with askSrtSave off no box is shown', async () => {
    const shell = installFakeShell();
    appSettings.askSrtSave = false;
    askSaveSrt(SRT);
    await flushPromises();
    expect(box()).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  test('the box returns at once; confirming saves the text given and reports success', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': '/tmp/a.srt' });
    expect(askSaveSrt(SRT)).toBeUndefined();
    await vi.waitFor(() => expect(box()).not.toBeNull());
    expect(box().querySelector('.el-message-box__title').textContent).toBe('现在下载SRT字幕文件?');
    expect(box().querySelector('.el-message-box__message').textContent).toBe('字幕已自动备份到转写记录，可在设置中心关闭下次弹窗。');
    await answerBox(true);
    await vi.waitFor(() => expect(shownToasts()).toEqual([{ type: 'success', text: 'SRT字幕已保存到本地文件' }]));
    expect(shell.callsOf('write_file')).toEqual([{ path: '/tmp/a.srt', content: SRT }]);
  });

  test('for a run whose record could not be stored the box says the subtitles are not in the record, even with askSrtSave off', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': '/tmp/a.srt' });
    appSettings.askSrtSave = false;
    askSaveSrt(SRT, { stored: false });
    await vi.waitFor(() => expect(box()).not.toBeNull());
    expect(box().querySelector('.el-message-box__title').textContent).toBe('现在下载SRT字幕文件?');
    expect(box().querySelector('.el-message-box__message').textContent).toBe('字幕未能保存到转写记录，请现在下载，以免丢失。');
    await answerBox(true);
    await vi.waitFor(() => expect(shell.callsOf('write_file')).toEqual([{ path: '/tmp/a.srt', content: SRT }]));
  });

  test('declining, or cancelling the save dialog, writes nothing and shows nothing', async () => {
    const shell = installFakeShell({ 'plugin:dialog|save': null });
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    askSaveSrt(SRT);
    await answerBox(false);
    askSaveSrt(SRT);
    await answerBox(true);
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith('用户取消了保存操作'));
    expect(shell.callsOf('plugin:dialog|save').length).toBe(1);
    expect(shell.callsOf('write_file')).toEqual([]);
    expect(shownToasts()).toEqual([]);
  });

  test('a failed write shows the error toast', async () => {
    installFakeShell({
      'plugin:dialog|save': '/tmp/a.srt',
      write_file: () => {
        throw 'Permission denied (os error 13)';
      },
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    askSaveSrt(SRT);
    await answerBox(true);
    await vi.waitFor(() => expect(shownToasts()).toEqual([{ type: 'error', text: 'SRT字幕保存失败，请重试' }]));
    expect(error).toHaveBeenCalledWith('保存SRT文件时发生错误:', 'Permission denied (os error 13)');
  });
});

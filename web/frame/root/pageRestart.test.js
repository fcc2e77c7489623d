import { describe, it, expect, vi } from 'vitest';
import { takeRestartReason, tellRestart } from './pageRestart.js';

function fakeWindow(href) {
  const win = { location: { href }, history: { state: { k: 1 }, replaceState: vi.fn() } };
  win.history.replaceState.mockImplementation((_, __, to) => (win.location.href = new URL(to, href).href));
  return win;
}

describe('the reason the shell gave for bringing the page back', () => {
  it.each([
    ['crashed', 'corvane://localhost/index.html?restarted=crashed', 'crashed', 'corvane://localhost/index.html'],
    [
      'out of memory, other parameters and the fragment kept',
      'corvane://localhost/index.html?x=1&restarted=memory#top',
      'memory',
      'corvane://localhost/index.html?x=1#top',
    ],
    ['a reason the page does not know', 'corvane://localhost/index.html?restarted=elsewise', 'ended', 'corvane://localhost/index.html'],
  ])('%s', (_, href, reason, after) => {
    const win = fakeWindow(href);
    expect(takeRestartReason(win)).toBe(reason);
    expect(win.location.href).toBe(after);
    expect(win.history.replaceState.mock.calls[0][0]).toEqual({ k: 1 });
  });

  it('is none on a usual load, and the address stays', () => {
    const win = fakeWindow('corvane://localhost/index.html');
    expect(takeRestartReason(win)).toBeNull();
    expect(win.history.replaceState).not.toHaveBeenCalled();
  });
});

describe('telling the user after a restart', () => {
  const editorWith = (time) => ({ whenReady: vi.fn(async () => {}), draftTime: () => time, restoreDraft: vi.fn(() => true) });
  const boxAnswering = (accept) => ({ alert: vi.fn(async () => {}), confirm: vi.fn(() => (accept ? Promise.resolve() : Promise.reject(new Error('cancel')))) });

  it('offers a draft and restores it when asked to', async () => {
    const editor = editorWith(new Date(2026, 0, 2, 3, 4, 5).getTime());
    const messageBox = boxAnswering(true);
    const notify = vi.fn();
    await tellRestart('memory', editor, { messageBox, notify });
    const [text, title, options] = messageBox.confirm.mock.calls[0];
    expect(title).toBe('页面已重新载入');
    expect(text).toBe(
      '程序页面占用的内存超出了限制，已自动重新载入，编辑器中的文字、登录和播放都已重置。编辑器在 2026/1/2 03:04:05 保存过一份草稿，是否恢复？',
    );
    expect(options).toMatchObject({ confirmButtonText: '恢复草稿', cancelButtonText: '不恢复' });
    expect(editor.restoreDraft).toHaveBeenCalledOnce();
    expect(notify).toHaveBeenCalledWith('success', '草稿已恢复');
  });

  it('keeps the draft where it is when the user declines', async () => {
    const editor = editorWith(1);
    await tellRestart('crashed', editor, { messageBox: boxAnswering(false), notify: vi.fn() });
    expect(editor.restoreDraft).not.toHaveBeenCalled();
  });

  it('says there is no draft when the store holds none, and waits for the editor first', async () => {
    const editor = editorWith(null);
    const messageBox = boxAnswering(true);
    await tellRestart('crashed', editor, { messageBox, notify: vi.fn() });
    expect(editor.whenReady).toHaveBeenCalled();
    expect(messageBox.confirm).not.toHaveBeenCalled();
    expect(messageBox.alert.mock.calls[0][0]).toBe('程序页面意外崩溃，已自动重新载入，编辑器中的文字、登录和播放都已重置。编辑器没有可恢复的草稿。');
    expect(messageBox.alert.mock.calls[0][2]).toMatchObject({ confirmButtonText: '知道了' });
  });
});

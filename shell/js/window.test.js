import { describe, it, expect, beforeEach, vi } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import { getCurrentWindow } from './window.js';

let shell;
beforeEach(() => {
  shell = installFakeShell();
});

describe('window commands', () => {
  it.each([
    ['setTitle', ['Velmora录音整理 8.2.0'], 'plugin:window|set_title', { label: 'main', value: 'Velmora录音整理 8.2.0' }],
    ['setFullscreen', [true], 'plugin:window|set_fullscreen', { label: 'main', value: true }],
    ['isFullscreen', [], 'plugin:window|is_fullscreen', { label: 'main' }],
    ['setAlwaysOnTop', [false], 'plugin:window|set_always_on_top', { label: 'main', value: false }],
    ['isAlwaysOnTop', [], 'plugin:window|is_always_on_top', { label: 'main' }],
    ['title', [], 'plugin:window|title', { label: 'main' }],
    ['innerSize', [], 'plugin:window|inner_size', { label: 'main' }],
    ['scaleFactor', [], 'plugin:window|scale_factor', { label: 'main' }],
    ['close', [], 'plugin:window|close', { label: 'main' }],
    ['destroy', [], 'plugin:window|destroy', { label: 'main' }],
  ])('%s sends %s', async (method, args, cmd, expected) => {
    await getCurrentWindow()[method](...args);
    expect(shell.calls).toEqual([{ cmd, args: expected }]);
  });

  it('returns the native answer and passes refusals on as rejections', async () => {
    shell.answer('plugin:window|inner_size', { width: 1460, height: 850 });
    shell.answer('plugin:window|set_fullscreen', () => {
      throw 'plugin:window|set_fullscreen not allowed';
    });
    const win = getCurrentWindow();
    expect(win.label).toBe('main');
    expect(await win.innerSize()).toEqual({ width: 1460, height: 850 });
    await expect(win.setFullscreen(true)).rejects.toBe('plugin:window|set_fullscreen not allowed');
  });
});

describe('close requests', () => {
  it('destroys the window when the handler lets the close go ahead', async () => {
    const seen = [];
    await getCurrentWindow().onCloseRequested(async (event) => {
      seen.push(event.isPreventDefault());
    });
    await shell.emit('corvane://close-requested', null);
    expect(seen).toEqual([false]);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([{ label: 'main' }]);
  });

  it('keeps the window when the handler prevents the close, also after awaiting', async () => {
    await getCurrentWindow().onCloseRequested(async (event) => {
      await new Promise((r) => setTimeout(r, 5));
      event.preventDefault();
    });
    await shell.emit('corvane://close-requested', null);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);
  });

  it('still closes when the handler fails without preventing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await getCurrentWindow().onCloseRequested(async () => {
      throw new Error('guard crashed');
    });
    await shell.emit('corvane://close-requested', null);
    expect(shell.callsOf('plugin:window|destroy')).toHaveLength(1);
  });

  it('keeps one request at a time: requests during a decision are answered by it', async () => {
    let decide;
    const asked = [];
    await getCurrentWindow().onCloseRequested(async (event) => {
      asked.push(event.id);
      // The handler closes the window itself, as a guard does once it is satisfied.
      await new Promise((r) => (decide = r)).then((prevent) => prevent && event.preventDefault());
    });
    const first = shell.emit('corvane://close-requested', null);
    await shell.emit('corvane://close-requested', null);
    await shell.emit('corvane://close-requested', null);
    expect(asked).toHaveLength(1);
    decide(true);
    await first;
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);

    // After the decision the next request reaches the handler again.
    const second = shell.emit('corvane://close-requested', null);
    expect(asked).toHaveLength(2);
    decide(false);
    await second;
    expect(shell.callsOf('plugin:window|destroy')).toHaveLength(1);
  });

  it('hears the next request after a failed destroy', async () => {
    let calls = 0;
    shell.answer('plugin:window|destroy', () => {
      throw 'window not found';
    });
    await getCurrentWindow().onCloseRequested(() => {
      calls++;
    });
    await shell.emit('corvane://close-requested', null).catch(() => {});
    await shell.emit('corvane://close-requested', null).catch(() => {});
    expect(calls).toBe(2);
  });

  it('stops listening after unlisten', async () => {
    const unlisten = await getCurrentWindow().onCloseRequested(() => {});
    await unlisten();
    expect(shell.listenerCount('corvane://close-requested')).toBe(0);
  });
});

describe('drag and drop', () => {
  it('maps the four native events to one handler and one unlisten', async () => {
    const got = [];
    const unlisten = await getCurrentWindow().onDragDropEvent((e) => got.push(e.payload));
    await shell.emit('corvane://drag-enter', { paths: ['/a.mp3'], position: { x: 1, y: 2 } });
    await shell.emit('corvane://drag-over', { position: { x: 3, y: 4 } });
    await shell.emit('corvane://drag-drop', { paths: ['/a.mp3', '/b.txt'], position: { x: 5, y: 6 } });
    await shell.emit('corvane://drag-leave', null);
    expect(got).toEqual([
      { type: 'enter', paths: ['/a.mp3'], position: { x: 1, y: 2 } },
      { type: 'over', paths: [], position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/a.mp3', '/b.txt'], position: { x: 5, y: 6 } },
      { type: 'leave', paths: [], position: { x: 0, y: 0 } },
    ]);

    await unlisten();
    for (const e of ['enter', 'over', 'drop', 'leave']) expect(shell.listenerCount(`corvane://drag-${e}`)).toBe(0);
  });
});

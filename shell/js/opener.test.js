import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import { openUrl, revealItemInDir } from './opener.js';
import * as shortcuts from './global-shortcut.js';

let shell;
beforeEach(() => {
  shell = installFakeShell();
});

describe('opener and global shortcuts', () => {
  it.each([
    ['openUrl', () => openUrl('https://example.com/'), 'plugin:opener|open_url', { url: 'https://example.com/', with: undefined }],
    ['openUrl with an application', () => openUrl('mailto:a@b.c', 'thunderbird'), 'plugin:opener|open_url', { url: 'mailto:a@b.c', with: 'thunderbird' }],
    ['revealItemInDir of one path', () => revealItemInDir('/tmp/a.srt'), 'plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.srt'] }],
    ['revealItemInDir of several', () => revealItemInDir(['/a', '/b']), 'plugin:opener|reveal_item_in_dir', { paths: ['/a', '/b'] }],
    ['unregister one', () => shortcuts.unregister('F10'), 'plugin:global-shortcut|unregister', { shortcuts: ['F10'] }],
    ['unregisterAll', () => shortcuts.unregisterAll(), 'plugin:global-shortcut|unregister_all', {}],
    ['isRegistered', () => shortcuts.isRegistered('Alt+F4'), 'plugin:global-shortcut|is_registered', { shortcut: 'Alt+F4' }],
  ])('%s', async (_, call, cmd, args) => {
    await call();
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it('register hands the native side a channel whose events reach the handler in order', async () => {
    const heard = [];
    await shortcuts.register('CommandOrControl+Shift+K', (e) => heard.push(e));
    const [{ cmd, args }] = shell.calls;
    expect(cmd).toBe('plugin:global-shortcut|register');
    expect(args.shortcuts).toEqual(['CommandOrControl+Shift+K']);
    const wire = JSON.parse(JSON.stringify(args.handler));
    expect(wire).toMatch(/^__CHANNEL__:\d+$/);
    const pressed = { shortcut: 'CommandOrControl+Shift+K', id: 7, state: 'Pressed' };
    const released = { ...pressed, state: 'Released' };
    // Delivered out of order on the wire; the channel puts them back in order.
    shell.internals.runCallback(args.handler.id, { index: 1, message: released });
    shell.internals.runCallback(args.handler.id, { index: 0, message: pressed });
    expect(heard).toEqual([pressed, released]);
  });
});

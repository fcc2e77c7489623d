import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import * as dialog from './dialog.js';
import * as processApi from './process.js';
import * as app from './app.js';

let shell;
beforeEach(() => {
  shell = installFakeShell();
});

const filters = [{ name: '文档', extensions: ['txt', 'doc'] }];

describe('plugin commands', () => {
  it.each([
    [
      'dialog.open',
      () => dialog.open({ multiple: false, directory: false, filters }),
      'plugin:dialog|open',
      { options: { multiple: false, directory: false, filters } },
    ],
    ['dialog.save', () => dialog.save({ filters, defaultPath: 'a.doc' }), 'plugin:dialog|save', { options: { filters, defaultPath: 'a.doc' } }],
    [
      'dialog.confirm',
      () => dialog.confirm('识别任务进行中，确认结束?', { title: 'Velmora', kind: 'warning', okLabel: '是', cancelLabel: '否' }),
      'plugin:dialog|confirm',
      { message: '识别任务进行中，确认结束?', title: 'Velmora', kind: 'warning', okLabel: '是', cancelLabel: '否' },
    ],
    [
      'dialog.ask with a title text',
      () => dialog.ask('保存字幕?', 'Velmora'),
      'plugin:dialog|ask',
      { message: '保存字幕?', title: 'Velmora', kind: undefined, okLabel: undefined, cancelLabel: undefined },
    ],
    [
      'dialog.message',
      () => dialog.message('完成', { title: 't', kind: 'info', okLabel: '好', cancelLabel: 'x' }),
      'plugin:dialog|message',
      { message: '完成', title: 't', kind: 'info', okLabel: '好' },
    ],
    ['process.exit', () => processApi.exit(3), 'plugin:process|exit', { code: 3 }],
    ['process.exit default', () => processApi.exit(), 'plugin:process|exit', { code: 0 }],
    ['process.relaunch', () => processApi.relaunch(), 'plugin:process|restart', {}],
    ['app.getName', () => app.getName(), 'plugin:app|name', {}],
    ['app.getVersion', () => app.getVersion(), 'plugin:app|version', {}],
    ['app.getIdentifier', () => app.getIdentifier(), 'plugin:app|identifier', {}],
  ])('%s', async (_, call, cmd, args) => {
    await call();
    expect(shell.calls).toEqual([{ cmd, args }]);
  });

  it('passes the native answers through', async () => {
    shell.answer('plugin:dialog|open', ['/home/u/a.txt']);
    shell.answer('plugin:dialog|save', null);
    shell.answer('plugin:dialog|confirm', true);
    shell.answer('plugin:app|version', '8.2.0');
    expect(await dialog.open({})).toEqual(['/home/u/a.txt']);
    expect(await dialog.save({})).toBeNull();
    expect(await dialog.confirm('?')).toBe(true);
    expect(await app.getVersion()).toBe('8.2.0');
  });
});

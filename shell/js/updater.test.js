import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeShell } from '../../web/test/fakeShell.js';
import { check } from './updater.js';

const metadata = { rid: 7, currentVersion: '8.2.0', version: '8.3.0', date: '2025-01-02T00:00:00Z', body: 'fa-rocket|快|更快', rawJson: { version: '8.3.0' } };

let shell;
beforeEach(() => {
  shell = installFakeShell();
});

describe('update check', () => {
  it('gives nothing when no update is published', async () => {
    shell.answer('plugin:updater|check', null);
    expect(await check()).toBeNull();
    expect(shell.calls).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });

  it('gives an update carrying the manifest metadata', async () => {
    shell.answer('plugin:updater|check', metadata);
    const update = await check();
    expect(update).toMatchObject({ rid: 7, currentVersion: '8.2.0', version: '8.3.0', date: metadata.date, body: metadata.body, rawJson: metadata.rawJson });
  });

  it('rejects with the native text when the check fails', async () => {
    shell.answer('plugin:updater|check', () => {
      throw 'Could not fetch a valid release JSON from the remote';
    });
    await expect(check()).rejects.toBe('Could not fetch a valid release JSON from the remote');
  });
});

describe('downloading', () => {
  it('delivers the progress events in order, even when the native side numbers them out of order', async () => {
    shell.answer('plugin:updater|check', metadata);
    const events = [];
    shell.answer('plugin:updater|download_and_install', ({ onEvent }) => {
      const run = (index, message) => shell.internals.runCallback(onEvent.id, { index, message });
      run(1, { event: 'Progress', data: { chunkLength: 10 } });
      run(0, { event: 'Started', data: { contentLength: 20 } });
      run(2, { event: 'Progress', data: { chunkLength: 10 } });
      run(3, { event: 'Finished' });
      shell.internals.runCallback(onEvent.id, { index: 4, end: true });
      return null;
    });
    const update = await check();
    await update.downloadAndInstall((e) => events.push(e.event));
    expect(events).toEqual(['Started', 'Progress', 'Progress', 'Finished']);
    const [args] = shell.callsOf('plugin:updater|download_and_install');
    expect(args.rid).toBe(7);
    expect(JSON.parse(JSON.stringify(args))).toEqual({ rid: 7, onEvent: `__CHANNEL__:${args.onEvent.id}` });
  });

  it('download, install and close address the same resource', async () => {
    shell.answer('plugin:updater|check', metadata);
    const update = await check();
    await update.download(() => {});
    await update.install();
    await update.close();
    expect(shell.calls.slice(1).map((c) => [c.cmd, c.args.rid])).toEqual([
      ['plugin:updater|download', 7],
      ['plugin:updater|install', 7],
      ['plugin:resources|close', 7],
    ]);
  });

  it('a refused signature rejects the call', async () => {
    shell.answer('plugin:updater|check', metadata);
    shell.answer('plugin:updater|download_and_install', () => {
      throw 'signature verification failed';
    });
    const update = await check();
    await expect(update.downloadAndInstall(() => {})).rejects.toBe('signature verification failed');
  });
});

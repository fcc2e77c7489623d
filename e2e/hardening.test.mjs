// Calls a hostile page could make: each is refused with a clear text, and the program goes on
// answering afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './lib/harness.mjs';

// Posts a message to the native side as it stands, past the page's bridge module.
const rawPost = `const [message, done] = arguments;
  window.webkit.messageHandlers.corvane.postMessage(message).then((r) => done(r), (e) => done({ thrown: String(e) }));`;

test('no call kills the program', async () => {
  const app = await startApp();
  try {
    const deep = '['.repeat(70000) + ']'.repeat(70000);
    const raw = [
      [{ cmd: 'greet\u0000x', args: '{"name":"a"}' }, /control character/],
      [{ cmd: 'greet', args: `{"name":"a","deep":${deep}}` }, /nest too deeply/],
    ];
    for (const [message, expected] of raw) {
      const reply = await app.session.executeAsync(rawPost, [message]);
      assert.match(reply.err ?? JSON.stringify(reply), expected);
    }
    const calls = [
      ['plugin:event|emit_to', { target: 5, event: 'ping', payload: 1 }, /invalid args `target`/],
      ['plugin:event|emit_to', { target: { kind: 1 }, event: 'ping', payload: 1 }, /invalid args `target`/],
      ['plugin:window|close', { label: 5 }, /invalid args `label`/],
      ['read_file', { path: '/dev/zero' }, /not a regular file/],
      ['read_file', { path: '/etc/passwd\u0000.txt' }, /NUL character/],
    ];
    for (const [cmd, args, expected] of calls) {
      const reply = await app.invoke(cmd, args);
      assert.match(reply.err ?? JSON.stringify(reply), expected, cmd);
    }
    assert.deepEqual(await app.invoke('greet', { name: 'still here' }), {
      ok: "Hello, still here! You've been greeted from the native side!",
    });
  } finally {
    await app.stop();
  }
});

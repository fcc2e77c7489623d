// Many dialog calls at once in the real window, as a page in a hurry makes them: confirm calls
// fired together while scripted answers are queued, answers pushed while dialogs wait, the page
// reloaded with dialogs still open. `make test-sanitize` runs this file against the program
// built with the address and undefined-behaviour sanitizers, where a memory fault ends the run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, freshDataDir, removeQuietly, waitFor } from './lib/harness.mjs';

let app;
let dataDir;

before(async () => {
  dataDir = freshDataDir();
  app = await startApp({ dataDir });
});
after(async () => {
  await app?.stop();
  if (dataDir) await removeQuietly(dataDir);
});

// Fires `calls` dialog calls and `answers` pushes in the page at once (the pushes first when
// `answersFirst`), and gives every call's outcome in the order the calls were made.
async function burst({ calls, answers, answersFirst }) {
  return app.session.executeAsync(
    `const [calls, answers, answersFirst, done] = arguments;
     const i = window.__SHELL_INTERNALS__;
     const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: String(e) }));
     const push = () => Promise.all(answers.map((answer) => settle(i.invoke('plugin:automation|dialog_push', { answer }))));
     const ask = () => calls.map((c) => settle(i.invoke('plugin:dialog|' + c.command, c.args)));
     (async () => {
       let pushed, asked;
       if (answersFirst) { pushed = push(); asked = ask(); } else { asked = ask(); pushed = push(); }
       const results = await Promise.all(asked);
       await pushed;
       done(results);
     })();`,
    [calls, answers, answersFirst],
  );
}

const confirm = (n) => ({ command: 'confirm', args: { message: `第${n}个问题`, title: '确认', kind: 'warning', okLabel: '是', cancelLabel: '否' } });

test('concurrent confirm calls take the queued answers in order, round after round', async () => {
  await app.invoke('plugin:automation|dialog_reset');
  for (let round = 0; round < 6; round++) {
    // 81 answers for 40 confirms: each call takes the next one, the rest stay for the next round.
    const answers = Array.from({ length: 81 }, (_, k) => (k % 3 === 0 ? null : k % 3 === 1));
    const calls = Array.from({ length: 40 }, (_, k) => confirm(k));
    const results = await burst({ calls, answers, answersFirst: true });
    assert.equal(results.length, 40);
    assert.ok(
      results.every((r) => typeof r.ok === 'boolean'),
      JSON.stringify(results.find((r) => typeof r.ok !== 'boolean')),
    );
    await app.invoke('plugin:automation|dialog_reset');
  }
  // The dialogs answered in the order asked: the first round's 40 answers, shaped (null is "no").
  await app.invoke('plugin:automation|dialog_reset');
  const answers = Array.from({ length: 40 }, (_, k) => k % 2 === 0);
  const results = await burst({ calls: Array.from({ length: 40 }, (_, k) => confirm(k)), answers, answersFirst: true });
  assert.deepEqual(
    results.map((r) => r.ok),
    answers,
  );
});

test('answers pushed while many dialogs wait reach them in the order they were asked', async () => {
  await app.invoke('plugin:automation|dialog_reset');
  for (let round = 0; round < 6; round++) {
    const answers = Array.from({ length: 40 }, (_, k) => k % 5 !== 0);
    const calls = Array.from({ length: 40 }, (_, k) => (k % 10 === 9 ? { command: 'message', args: { message: 'm' } } : confirm(k)));
    const results = await burst({ calls, answers, answersFirst: false });
    assert.deepEqual(
      results.map((r) => r.ok),
      calls.map((c, k) => (c.command === 'message' ? null : answers[k])),
    );
  }
  // Answers that fit no dialog are refused one by one; the others still go through.
  const results = await burst({ calls: [confirm(0), confirm(1), confirm(2)], answers: [true, 'not a yes or no', false], answersFirst: true });
  assert.deepEqual(results, [{ ok: true }, { err: 'the scripted answer "not a yes or no" does not fit the dialog confirm' }, { ok: false }]);
});

test('dialogs left open by a page that reloaded do not take the answers of the page after it', async () => {
  await app.invoke('plugin:automation|dialog_reset');
  for (let round = 0; round < 3; round++) {
    // Twenty dialogs asked and never answered, then the page goes.
    await app.session.execute(
      `for (let k = 0; k < 20; k++) window.__SHELL_INTERNALS__.invoke('plugin:dialog|confirm', { message: 'left open ' + k }).catch(() => {});`,
    );
    await waitFor(async () => (await app.invoke('plugin:automation|dialog_calls')).ok.length >= 20 * (round + 1), { what: 'the dialogs to be asked' });
    await app.session.execute('location.reload();');
    await waitFor(() => app.eval('return !!window.__SHELL_INTERNALS__ && document.readyState === "complete";').catch(() => false), {
      what: 'the page after the reload',
    });
    // The new page's dialogs get the new page's answers.
    const results = await burst({ calls: [confirm(1), confirm(2)], answers: [true, false], answersFirst: false });
    assert.deepEqual(results, [{ ok: true }, { ok: false }]);
  }
  assert.match((await app.invoke('greet', { name: 'x' })).ok, /^Hello, x!/);
});

// Nothing leaves loopback: the program, run under strace, does a batch upload and transcription
// and a live run against the stand-ins on free ports, and every connection its processes (the
// program, the web engine's network and web processes) try is recorded at the system call. Each
// must go to a stand-in's address or to a port the program itself listens on; a connection
// anywhere else, a name lookup of an outside host included (it connects to the name server),
// fails the test. On this machine nothing beyond loopback answers, so such a connection would
// also be refused: the check does not depend on it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, freshDataDir, removeQuietly, root, startApp, waitFor } from './lib/harness.mjs';
import { startBatchServices } from './lib/services.mjs';
import { addFile, loginAndOpenFileList, rows } from './lib/batch_flow.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { pcmToWav, speakPcm } from '../standin/lib/speech.mjs';

const work = mkdtempSync(join(tmpdir(), 'vlm-loopback-e2e-'));
const strace = '/usr/bin/strace';
let stack;
let vendor;
let storage;
let transcription;
let recognition;
let mic;

before(async () => {
  stack = await startBatchServices(work, { recognition: true });
  ({ vendor, storage, transcription, recognition } = stack);
  mic = await startVirtualMicrophone();
});

after(async () => {
  await stack?.stop();
  await mic?.stop();
  await removeQuietly(work);
});

// Every connect(), bind() and getsockname() of the internet families in a strace log.
function socketCalls(log) {
  const calls = [];
  for (const line of log.split('\n')) {
    const m = /^\d+\s+(connect|bind|getsockname)\(\d+, \{sa_family=(AF_INET6?), (.*?)\}, \[?\d+\]?\)/.exec(line);
    if (!m) continue;
    const port = Number(/htons\((\d+)\)/.exec(m[3])?.[1]);
    const address = /inet_addr\("([^"]+)"\)/.exec(m[3])?.[1] ?? /inet_pton\(AF_INET6, "([^"]+)"/.exec(m[3])?.[1] ?? '';
    calls.push({ call: m[1], family: m[2], address, port });
  }
  return calls;
}

const loopback = (address) => address === '::1' || /^127\./.test(address) || address === '::ffff:127.0.0.1';
const portOf = (url) => Number(new URL(url.replace(/^wss:/, 'https:')).port);

test('a batch upload and a live run contact only the stand-ins the settings name', { timeout: 300000 }, async () => {
  const log = join(work, 'connections.log');
  const { services } = stack;
  const app = await startApp({
    dataDir: freshDataDir(),
    program: strace,
    args: ['-f', '-qq', '-e', 'trace=connect,bind,getsockname', '-o', log, binary],
    pageTimeout: 120000,
    env: { ...mic.env, VLM_SERVICES: JSON.stringify(services) },
  });
  try {
    await loginAndOpenFileList(app, vendor, { unionid: 'loopback', nickname: 'loopback' });
    const wav = join(work, 'note.wav');
    execFileSync('flite', ['-t', 'we meet again on monday morning.', '-o', wav]);
    await addFile(app, wav);
    await waitFor(async () => (await rows(app))[0]?.status === '已完成', { timeout: 120000, interval: 200, what: 'the batch job to complete' });

    const runsBefore = recognition.runs().length;
    await app.eval("document.querySelector('.record-btn').click();");
    await waitFor(() => recognition.runs().length > runsBefore && recognition.runs().at(-1).frames > 0, { timeout: 20000, what: 'the live run to stream' });
    await mic.speak(pcmToWav(speakPcm('please call me back tomorrow morning', { gapMs: 300, tailMs: 600 })));
    await waitFor(() => recognition.runs().at(-1).finals.length > 0, { timeout: 30000, what: 'a live sentence' });
    await app.eval("document.querySelector('.record-btn').click();");
    await waitFor(() => recognition.activeRuns() === 0, { timeout: 20000, what: 'the live run to end' });
  } finally {
    await app.stop();
  }

  const calls = socketCalls(readFileSync(log, 'utf8'));
  const connects = calls.filter((c) => c.call === 'connect');
  assert.ok(connects.length > 0, 'the connections were recorded');
  const outside = connects.filter((c) => !loopback(c.address));
  assert.deepEqual(outside, [], 'connections beyond loopback');
  // On loopback: the stand-ins, and the program's own servers (the shell's byte channel).
  const used = [portOf(vendor.services.vendor), portOf(vendor.services.login_page), portOf(storage.url), portOf(transcription.url), recognition.port];
  // The compiled settings name the update feeds, which no stand-in of this test serves.
  const settings = JSON.parse(readFileSync(join(root, 'config', 'settings.json'), 'utf8'));
  const feeds = [...settings.updater.endpoints, ...settings.services.feeds].map(portOf);
  const named = new Set([...used, ...feeds]);
  // A server of the program binds port 0 and reads the port it got with getsockname().
  const own = new Set(calls.filter((c) => c.call !== 'connect' && c.port > 0).map((c) => c.port));
  const unknown = connects.filter((c) => c.port > 0 && !named.has(c.port) && !own.has(c.port));
  assert.deepEqual(unknown, [], 'loopback ports that no setting names');
  for (const port of used)
    assert.ok(
      connects.some((c) => c.port === port),
      `the stand-in on ${port} was used`,
    );
});

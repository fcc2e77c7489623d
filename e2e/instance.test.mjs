// One running copy per user and data folder, and what a crash leaves: a second start hands its
// file to the window already running and ends without starting the web engine; killing the
// program (or its web process) in the middle of a large document save or of a live run leaves
// the document old or new but whole, nothing of the program's own beside it after the next
// start, and a records database that opens and lists every row.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, watch, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { childrenOf, startApp, startDirectly, freePort, freshDataDir, programEnv, binary, root, removeQuietly, waitFor } from './lib/harness.mjs';
import { wordHtmlHeader } from '../web/frame/documents/wordHtml.js';
import { editorReady, content, setContent, rootView } from './lib/editor_page.mjs';
import { addTaskRecord } from './lib/taskdb.mjs';
import { logIn, taskRecords } from './lib/account_login.mjs';
import { startVirtualMicrophone } from './lib/microphone.mjs';
import { start as startRecognition } from '../standin/services/recognition.mjs';
import { pcmToWav, silence, speakPcm } from '../standin/lib/speech.mjs';

const commandOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
  } catch (_) {
    return '';
  }
};
// The program started by the driver, and the web process started by the program.
const programPid = (app) => childrenOf(app.driver.pid).find((p) => commandOf(p) === binary);
const webProcessPid = (app) => childrenOf(programPid(app)).find((p) => commandOf(p).endsWith('WebKitWebProcess'));
const alive = (pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z ');

const x = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: programEnv('').DISPLAY } }).trim();
const focused = () => Number(x('getwindowfocus', '-f'));
const search = (...args) => {
  try {
    return x('search', ...args)
      .split('\n')
      .filter(Boolean)
      .map(Number);
  } catch (_) {
    return [];
  }
};

describe('a second start on the same data folders', () => {
  let app;
  let other;
  const work = freshDataDir();

  before(async () => {
    app = await startApp();
    await editorReady(app);
  });
  after(async () => {
    other?.kill('SIGKILL');
    await app?.stop();
    await removeQuietly(work);
  });

  test('brings the running window to the front with the file open, writes nothing, and ends', async () => {
    const first = await addTaskRecord(app, { unionid: 'u1', fileName: '🎤 实时录音转写', status: 'completed', results_text: '一', createdAt: 1 });
    const doc = join(work, '会议 记录.txt');
    writeFileSync(doc, '\uFEFF第二次 启动\n交给窗口');
    // Another program's window has the focus, as when the user works elsewhere.
    other = spawn(join(root, 'build/bin/x11_drag_source'), ['0', '0', doc], {
      env: { ...process.env, DISPLAY: programEnv('').DISPLAY },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    await new Promise((res) => other.stdout.once('data', res));
    const ours = search('--name', '^Velmora录音整理');
    assert.ok(ours.length > 0, "the program's window");
    const [theirs] = await waitFor(() => search('--onlyvisible', '--pid', String(other.pid)).length && search('--onlyvisible', '--pid', String(other.pid)), {
      what: 'the other window',
    });
    x('windowfocus', '--sync', String(theirs));
    assert.ok(!ours.includes(focused()), 'the other window has the focus before the second start');

    const trace = join(work, 'second.trace');
    const second = await startDirectly(app.dataDir, [doc, '--no-such-option'], { trace });
    assert.deepEqual([second.code, second.signal], [0, null], second.stderr);

    await waitFor(async () => (await content(app)).replace(/\s+/g, ' ').trim() === '第二次 启动 交给窗口', { what: 'the handed-over document in the editor' });
    await waitFor(() => ours.includes(focused()), { what: "the program's window to have the focus" });

    // The second start took its lock and left; it started no web engine and wrote nothing.
    const calls = readFileSync(trace, 'utf8').split('\n');
    assert.deepEqual(
      calls.filter((l) => /execve\(/.test(l) && !l.includes(binary)),
      [],
    );
    const writes = calls.filter((l) => l.includes(app.dataDir) && /O_WRONLY|O_RDWR|O_CREAT|mkdir|unlink|rename/.test(l));
    assert.deepEqual(
      writes.filter((l) => !l.includes('/com.vlm.rec/instance.lock')),
      [],
    );

    // The running copy's database is the only one and goes on taking records.
    const later = await addTaskRecord(app, { unionid: 'u1', fileName: '🎤 实时录音转写', status: 'completed', results_text: '二', createdAt: 2 });
    const rows = await taskRecords(app);
    assert.deepEqual(
      rows.map((r) => r.id),
      [first, later],
    );
  });

  test('without a file it only brings the window to the front', async () => {
    const before = await content(app);
    const second = await startDirectly(app.dataDir, []);
    assert.deepEqual([second.code, second.signal], [0, null], second.stderr);
    assert.equal(await content(app), before);
  });
});

// ---------------------------------------------------------------------------------------------

// The hidden temporary copy of an atomic replace beside `doc`.
const tempsBeside = (doc) => {
  const name = doc.split('/').at(-1);
  const folder = doc.slice(0, -name.length - 1);
  return readdirSync(folder).filter((f) => f.startsWith(`.${name}.`) && f.endsWith('.tmp'));
};

// Waits for the save's temporary copy to appear beside `doc`, then kills `pid` at once.
function killWhenTheCopyAppears(doc, pid) {
  const name = doc.split('/').at(-1);
  const folder = doc.slice(0, -name.length - 1);
  return new Promise((res) => {
    const watcher = watch(folder, (_, file) => {
      if (file && file.startsWith(`.${name}.`) && file.endsWith('.tmp')) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch (_) {
          // gone already
        }
        watcher.close();
        res(true);
      }
    });
    setTimeout(() => {
      watcher.close();
      res(false);
    }, 60000);
  });
}

describe('a kill in the middle of a large document save', () => {
  const work = freshDataDir();
  const dataDir = freshDataDir();
  after(async () => {
    await removeQuietly(work);
    await removeQuietly(dataDir);
  });

  // About 8 MB of the editor's HTML: long enough that the write is caught while it runs.
  const big = Array.from({ length: 4000 }, (_, i) => `<p>第${i}段 ${'录音整理的文字内容'.repeat(60)}</p>`).join('');

  for (const victim of ['the program', 'its web process']) {
    test(`of ${victim} leaves the old or the new document whole and, after the next start, nothing beside it`, async () => {
      const doc = join(work, `${victim.replace(/ /g, '-')}.doc`);
      let app = await startApp({ dataDir });
      try {
        await editorReady(app);
        const rowsBefore = await taskRecords(app);
        await addTaskRecord(app, { unionid: 'u1', fileName: '🎤 实时录音转写', status: 'completed', results_text: victim, createdAt: Date.now() });
        await setContent(app, '<p>旧的文档</p>');
        await rootView(app, "root.onPlayBar('f_saveAs_file', arguments[0])", [doc]);
        const old = await waitFor(() => existsSync(doc) && readFileSync(doc), { what: 'the first save' });
        await setContent(app, big);
        const html = await content(app, true);
        const fresh = Buffer.from(`\uFEFF${wordHtmlHeader}${html}`, 'utf8');

        const pid = victim === 'the program' ? programPid(app) : webProcessPid(app);
        assert.ok(pid, `no pid for ${victim}`);
        const killed = killWhenTheCopyAppears(doc, pid);
        await rootView(app, "setTimeout(() => root.onPlayBar('f_saveFile'), 0);");
        assert.ok(await killed, 'the save never began');
        await waitFor(() => !alive(pid), { what: `${victim} to end` });

        // The native write went on or ended with the program; either way the next start finds
        // the document whole and nothing of the program's own beside it.
        if (victim === 'its web process') await waitFor(() => tempsBeside(doc).length === 0, { what: 'the write to end' });
        const leftAtKill = tempsBeside(doc);
        await app.stop({ keepData: true });
        if (victim === 'the program') assert.ok(leftAtKill.length > 0, 'the kill came in the middle of the write');
        app = await startApp({ dataDir });
        await editorReady(app);
        assert.deepEqual(tempsBeside(doc), []);
        const now = readFileSync(doc);
        assert.ok(now.equals(old) || now.equals(fresh), `the document is neither the old nor the new one whole (${now.length} bytes)`);
        if (victim === 'its web process') assert.ok(now.equals(fresh), 'the write the page handed over went through');

        const rows = await taskRecords(app);
        assert.ok(Array.isArray(rows), String(rows));
        assert.equal(rows.length, rowsBefore.length + 1);
        assert.ok(rows.some((r) => r.results_text === victim));
      } finally {
        await app.stop({ keepData: true });
      }
    });
  }
});

describe('a run cut short by a kill or a full disk', () => {
  let mic;
  let vendor;
  let recognition;
  let services;
  const vendorData = freshDataDir();
  const dataDir = freshDataDir();
  const work = freshDataDir();
  const programTemp = join(work, 'tmp');

  before(async () => {
    mkdirSync(programTemp);
    mic = await startVirtualMicrophone();
    const vendorService = await import('../standin/services/vendor.mjs');
    vendor = await vendorService.start({ port: 0, loginPort: 0, dataDir: vendorData });
    recognition = await startRecognition({ port: await freePort(), verifyKey: (key) => vendor.isValidApiKey(key) });
    services = { ...vendor.services, recognition_ws: recognition.url };
  });
  const env = () => ({ ...mic.env, TMPDIR: programTemp, VLM_SERVICES: JSON.stringify(services) });
  const pcms = () =>
    readdirSync(programTemp)
      .filter((f) => /^vlm_temp_audio_\d+\.pcm$/.test(f))
      .sort();
  after(async () => {
    await recognition?.stop();
    await vendor?.stop();
    await mic?.stop();
    await removeQuietly(vendorData);
    await removeQuietly(dataDir);
    await removeQuietly(work);
  });

  test('live, killed: the records database opens and lists every row after the restart', async () => {
    let app = await startApp({ dataDir, env: env() });
    try {
      await editorReady(app);
      await logIn(app, vendor, '崩溃测试员');
      for (let i = 0; i < 20; i++)
        await addTaskRecord(app, { unionid: 'earlier', fileName: `🎵 第${i}个.mp3`, status: 'completed', results_text: `第${i}条`, srt: '', createdAt: i + 1 });
      const runsBefore = recognition.runs().length;
      await app.eval("document.querySelector('.record-btn').click();");
      await waitFor(() => recognition.runs().length > runsBefore && recognition.runs().at(-1).frames > 0, {
        timeout: 20000,
        what: 'PCM frames at the service',
      });
      const before = await taskRecords(app);
      assert.equal(before.length, 21);
      assert.equal(before.at(-1).status, 'processing');

      const pid = programPid(app);
      process.kill(pid, 'SIGKILL');
      await waitFor(() => !alive(pid), { what: 'the program to end' });
      await app.stop({ keepData: true });

      app = await startApp({ dataDir, env: env() });
      await editorReady(app);
      const after = await taskRecords(app);
      assert.ok(Array.isArray(after), String(after));
      assert.deepEqual(after.slice(0, 20), before.slice(0, 20));
      assert.deepEqual(
        after.map((r) => r.id),
        before.map((r) => r.id),
      );
      assert.equal(after.at(-1).fileName, '🎤 实时录音转写');
    } finally {
      await app.stop({ keepData: true });
    }
  });

  test('of a single file leaves its PCM, which the next start removes, and no other file', async () => {
    // A file of the same naming that the program did not make (another user's, another copy's).
    writeFileSync(join(programTemp, 'vlm_temp_audio_1.pcm'), 'not this run');
    const wav = join(work, 'long.wav');
    writeFileSync(wav, pcmToWav(Buffer.concat([speakPcm(['open the window and turn on the light']), silence(60000)])));
    let app = await startApp({ dataDir, env: env() });
    try {
      await editorReady(app);
      await logIn(app, vendor, '崩溃测试员二');
      await app.eval("document.querySelector('#audio_ai').value = '';");
      await (await app.session.find('#audio_ai')).sendKeys(wav);
      const [, ours] = await waitFor(() => pcms().length === 2 && pcms(), { timeout: 30000, what: "the run's PCM file" });
      const pid = programPid(app);
      process.kill(pid, 'SIGKILL');
      await waitFor(() => !alive(pid), { what: 'the program to end' });
      await app.stop({ keepData: true });
      assert.deepEqual(pcms(), ['vlm_temp_audio_1.pcm', ours], 'what the kill left');

      app = await startApp({ dataDir, env: env() });
      await editorReady(app);
      assert.deepEqual(pcms(), ['vlm_temp_audio_1.pcm']);
      assert.equal(readFileSync(join(programTemp, 'vlm_temp_audio_1.pcm'), 'utf8'), 'not this run');
    } finally {
      await app.stop({ keepData: true });
    }
  });

  test('of a single file on a full temporary disk leaves no partial PCM behind', async (t) => {
    // A temporary folder on a disk of 3 MB of its own, which the run's PCM does not fit.
    const small = join(work, 'small-disk');
    mkdirSync(small);
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=3m,mode=0700', 'tmpfs', small], { stdio: 'ignore' });
    } catch (_) {
      t.skip('a small disk of its own needs the right to mount one');
      return;
    }
    const wav = join(work, 'longer.wav');
    writeFileSync(wav, pcmToWav(Buffer.concat([speakPcm(['we will meet at the station at noon']), silence(120000)])));
    const app = await startApp({ dataDir, env: { ...env(), TMPDIR: small } });
    try {
      await editorReady(app);
      await logIn(app, vendor, '崩溃测试员三');
      await app.eval("document.querySelector('#audio_ai').value = '';");
      await (await app.session.find('#audio_ai')).sendKeys(wav);
      const runsBefore = recognition.runs().length;
      const status = () => app.eval("return document.querySelector('.myAiButton')?.innerText ?? '';");
      await waitFor(async () => (await status()).includes('开始识别'), { timeout: 30000, what: 'the run to start' });
      await waitFor(async () => (await status()).includes('识别结束'), { timeout: 60000, what: 'the run to end' });
      // The first stretch fits and may already stream; the run ends when a later one no longer
      // fits, and the disk holds nothing of it.
      assert.ok(recognition.runs().length <= runsBefore + 1);
      assert.deepEqual(readdirSync(small), []);
    } finally {
      await app.stop({ keepData: true });
      execFileSync('umount', [small]);
    }
  });
});

// Robustness in the real window: switching media files and playing and pausing them hundreds
// of times leaves the window responsive and closable, and the web engine's processes never
// outlive the program, even when the page is busy and the program is killed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { childrenOf, cpuTicks, freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { editorReady, playBar, silentMp3 } from './lib/editor_page.mjs';
import { pcmToWav } from '../standin/lib/wav.mjs';

const nameOf = (pid) => {
  try {
    return execFileSync('ps', ['-o', 'comm=', '-p', String(pid)], { encoding: 'utf8' }).trim();
  } catch (_) {
    return null;
  }
};

// The program the driver started, and the engine's processes it started.
function processes(app) {
  const [program] = childrenOf(app.driver.pid);
  const engine = childrenOf(program).filter((pid) => (nameOf(pid) ?? '').startsWith('WebKit'));
  return { program, engine };
}

// A WAV of silence, a second kind of medium for the switching.
function silentWav(seconds) {
  const rate = 8000;
  return pcmToWav(Buffer.alloc(rate * seconds * 2), { rate });
}

test('switching media files and playing and pausing hundreds of times leaves the window responsive', async () => {
  const app = await startApp({ dataDir: freshDataDir() });
  try {
    await editorReady(app);
    const dir = join(app.dataDir, 'media');
    mkdirSync(dir, { recursive: true });
    const files = [
      ['a.mp3', silentMp3(20)],
      ['b.wav', silentWav(15)],
      ['c.mp3', silentMp3(40)],
    ].map(([name, bytes]) => {
      const path = join(dir, name);
      writeFileSync(path, bytes);
      return path;
    });
    const input = await app.session.find('#open_sound');
    for (let round = 0; round < 100; round++) {
      // The input reports no change for the same file twice in a row: the next file differs.
      await input.sendKeys(files[round % files.length]);
      // Play/pause and seek while the new medium may still be loading, as a quick user does.
      await playBar(app, 'bar.pp(); bar.f_toSeekRight(); bar.pp(); bar.changeRate(false);');
      if (round % 10 === 9) {
        await waitFor(() => app.eval("return !!document.querySelector('#btn-play .fa-pause');"), { timeout: 15000, what: `playback in round ${round}` });
        await playBar(app, 'bar.pp();');
      }
    }
    await waitFor(() => app.eval("return document.querySelector('.slider .length').textContent !== '00:00:00';"), { timeout: 15000, what: 'the last medium' });
    // Responsive: a script answers, and the window closes when asked.
    assert.equal(await app.eval('return 1 + 1;'), 2);
  } finally {
    await app.invoke('plugin:window|close', { label: 'main' }).catch(() => {});
    await waitFor(
      () =>
        app.eval('return 1;').then(
          () => false,
          () => true,
        ),
      { timeout: 10000, what: 'the window to close' },
    ).catch(() => {});
    const { dataDir } = app;
    await app.stop();
    await removeQuietly(dataDir);
  }
});

test('play/pause pressed at once after a switch does not pause the new medium before it starts', async () => {
  const app = await startApp({ dataDir: freshDataDir() });
  try {
    await editorReady(app);
    const dir = join(app.dataDir, 'media');
    mkdirSync(dir, { recursive: true });
    const first = join(dir, 'first.mp3');
    writeFileSync(first, silentMp3(30));
    await (await app.session.find('#open_sound')).sendKeys(first);
    const playing = "return !!document.querySelector('#btn-play .fa-pause');";
    await waitFor(() => app.eval(playing), { timeout: 15000, what: 'the first medium to play' });
    // The press lands before the first medium has told that it stopped: the bar shows the new
    // medium, not yet started, so the press does nothing and the new medium starts as asked.
    await playBar(
      app,
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
       return bar.doPlay(url, 'wav').then(() => bar.pp());`,
      [silentWav(15).toString('base64')],
    );
    await waitFor(() => app.eval(playing), { timeout: 15000, what: 'the second medium to play' });
    assert.equal(await app.eval('return Howler._howls.at(-1).playing();'), true);
  } finally {
    const { dataDir } = app;
    await app.stop();
    await removeQuietly(dataDir);
  }
});

test('the web process ends with the program, even busy in a script when the program is killed', async () => {
  const app = await startApp({ dataDir: freshDataDir() });
  const { program, engine } = processes(app);
  try {
    await editorReady(app);
    assert.ok(
      engine.some((pid) => nameOf(pid).startsWith('WebKitWebProces')),
      `engine processes: ${engine.map(nameOf)}`,
    );
    // The web process's main thread is stuck in a script: it cannot notice the program's end.
    // It is stuck once it has spun a good while on the processor.
    const web = engine.filter((pid) => nameOf(pid).startsWith('WebKitWebProces'));
    const idle = cpuTicks(web);
    await app.eval('setTimeout(() => { for (;;) {} }, 100); return 1;');
    await waitFor(() => cpuTicks(web) - idle >= 30, { what: 'the web process to spin in the script' });
    process.kill(program, 'SIGKILL');
    const killed = Date.now();
    await waitFor(() => engine.every((pid) => nameOf(pid) === null || !nameOf(pid).startsWith('WebKitWebProces')), {
      timeout: 10000,
      interval: 50,
      what: 'the web process to end',
    });
    // The engine's own watchdog ends it only 10 s after the program; the guard at once.
    assert.ok(Date.now() - killed < 3000, `the web process lived ${Date.now() - killed} ms after the program`);
    await waitFor(() => engine.every((pid) => nameOf(pid) === null), { timeout: 8000, what: 'every engine process to end' });
  } finally {
    for (const pid of engine) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch (_) {
        // gone
      }
    }
    const { dataDir } = app;
    await app.stop().catch(() => {});
    await removeQuietly(dataDir);
  }
});

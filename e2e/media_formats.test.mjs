// The common media formats in the play bar of the real window: each is made with ffmpeg at test
// time (a few seconds of tone, with a small moving picture for the video containers), picked
// through the bar's file input as a user picks it, and must play: the pause icon shows, the clock
// moves and the length is the file's. Containers the audio library does not know are refused
// with the bar's message, and a medium that never starts is reported as a damaged file is.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureDisplay, freshDataDir, removeQuietly, startApp, waitFor } from './lib/harness.mjs';
import { editorReady, playBar, title, toasts } from './lib/editor_page.mjs';

// The bar's own words for a medium it cannot read, and how long it waits for one to start.
const MEDIA_FAILED_TEXT = '无法播放此文件：文件已损坏或格式不受支持';
const START_WAIT_MS = 8000;

const SECONDS = 4;
const work = mkdtempSync(join(tmpdir(), 'vlm-media-e2e-'));
const tone = ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${SECONDS}`];
const picture = ['-f', 'lavfi', '-i', `testsrc=size=160x120:rate=15:duration=${SECONDS}`];

// name, ffmpeg arguments between the inputs and the output file.
const PLAYABLE = [
  ['H.264 and AAC.mp4', [...picture, ...tone, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']],
  [
    'HEVC and AAC.mp4',
    [...picture, ...tone, '-c:v', 'libx265', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest'],
  ],
  ['VP8 and Vorbis.webm', [...picture, ...tone, '-c:v', 'libvpx', '-c:a', 'libvorbis', '-shortest']],
  ['VP9 and Opus.webm', [...picture, ...tone, '-c:v', 'libvpx-vp9', '-c:a', 'libopus', '-shortest']],
  ['sound.mp3', [...tone, '-c:a', 'libmp3lame']],
  ['sound.m4a', [...tone, '-c:a', 'aac']],
  ['sound.aac', [...tone, '-c:a', 'aac', '-f', 'adts']],
  ['sound.flac', [...tone, '-c:a', 'flac']],
  ['sound.ogg', [...tone, '-c:a', 'libvorbis']],
  ['sound.opus', [...tone, '-c:a', 'libopus']],
  ['sound.wav', [...tone, '-c:a', 'pcm_s16le']],
];
const REFUSED = [
  ['H.264 and AAC.mov', 'mov', [...picture, ...tone, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']],
  ['H.264 and AAC.mkv', 'mkv', [...picture, ...tone, '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']],
];

let app;
let stalling;

function make(name, args) {
  const path = join(work, name);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...args, path]);
  return path;
}

// With VLM_E2E_SHOTS naming a folder, the whole screen is saved there as <name>.png.
async function screenshot(name) {
  if (!process.env.VLM_E2E_SHOTS) return;
  const display = await ensureDisplay();
  execFileSync('import', ['-window', 'root', join(process.env.VLM_E2E_SHOTS, `${name}.png`)], { env: { ...process.env, DISPLAY: display } });
}

const barState = () =>
  app.eval(
    "return { playing: !!document.querySelector('#btn-play .fa-pause'), now: document.getElementById('NowSecond').textContent, length: document.querySelector('.slider .length').textContent };",
  );

async function pick(path) {
  await (await app.session.find('#open_sound')).sendKeys(path);
}

before(async () => {
  app = await startApp({ dataDir: freshDataDir() });
  await editorReady(app);
  // An address whose answer never comes: the medium behind it never starts.
  stalling = http.createServer(() => {});
  await new Promise((r) => stalling.listen(0, '127.0.0.1', r));
});

after(async () => {
  const dataDir = app?.dataDir;
  await app?.stop();
  stalling?.closeAllConnections?.();
  await new Promise((r) => (stalling ? stalling.close(r) : r()));
  if (dataDir) await removeQuietly(dataDir);
  await removeQuietly(work);
});

describe('media formats in the play bar', () => {
  for (const [name, args] of PLAYABLE) {
    test(`${name} plays`, async () => {
      const path = make(name, args);
      await pick(path);
      await waitFor(
        async () => {
          const s = await barState();
          return s.playing && s.now !== '00:00:00' && s.length === `00:00:0${SECONDS}`;
        },
        { timeout: 15000, interval: 100, what: `${name} to play` },
      );
      assert.equal(await title(app), `Velmora录音整理 8.2.0  ♬ ${name}`);
      assert.ok(!(await toasts(app)).some((t) => t.includes('无法播放')), 'no failure message');
      if (name.startsWith('H.264')) await screenshot('media-h264-playing');
    });
  }

  for (const [name, ext, args] of REFUSED) {
    test(`${name} is refused with the bar's message, and the medium before stays`, async () => {
      const path = make(name, args);
      const before = await title(app);
      await pick(path);
      await waitFor(async () => (await toasts(app)).includes(`不支持的文件类型:${ext} ,请转成 mp3 格式`), { what: 'the refusal' });
      assert.equal(await title(app), before);
      assert.equal((await barState()).length, `00:00:0${SECONDS}`);
    });
  }

  test('a medium that never starts is reported as a damaged file, and nothing of the one before stays', async () => {
    await playBar(app, 'bar.doPlay(arguments[0], "mp3");', [`http://127.0.0.1:${stalling.address().port}/never.mp3`]);
    await waitFor(async () => (await toasts(app)).includes(MEDIA_FAILED_TEXT), { timeout: START_WAIT_MS + 10000, what: 'the failure message' });
    await screenshot('media-never-started');
    assert.deepEqual(await barState(), { playing: false, now: '00:00:00', length: '00:00:00' });
    // Play now asks for a medium, and the window is still there to use.
    await app.eval("document.getElementById('btn-play').click();");
    await waitFor(async () => (await toasts(app)).includes('请载入音频'), { what: 'the request for a medium' });
  });
});

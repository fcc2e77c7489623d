// A batch upload from the real window beside curl, and typing in the editor while it runs.
// The storage stand-in runs in a process of its own. Each round, in turn: curl sends the batch
// (two files of UPLOAD_BYTES / 2, at once, each in one part of the same protocol); the page's
// upload library sends the same two files through the file task list while keys are typed into
// the editor through the window; the same keys are typed with nothing uploading. Prints, per
// round and as medians over the rounds: the page's time as a ratio to curl's (goal: within 2x),
// the keystroke latency during the upload as a ratio to the idle one (goal: within 1.2x, p95
// under 50 ms), the load average, and where the page's upload time went. Prints figures only.
//   UPLOAD_BYTES (default 512 MiB), UPLOAD_ROUNDS (default 3)
import { execFile, fork, spawnSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, freePort, freshDataDir, removeQuietly, startApp, waitFor } from '../e2e/lib/harness.mjs';
import { addFile, loginAndOpenFileList } from '../e2e/lib/batch_flow.mjs';
import { ensureCerts } from '../standin/make_certs.mjs';
import { pressKeys } from './lib/keys.mjs';
import { urlSafeBase64Encode } from '../standin/services/storage.mjs';

const SIZE = Number(process.env.UPLOAD_BYTES || 512 * 1024 ** 2);
const ROUNDS = Number(process.env.UPLOAD_ROUNDS || 3);
const PRESSES = 80;
if (!existsSync(binary)) {
  console.log('needs the built program (make native)');
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'vlm-upload-bench-'));
// Random bytes, so that nothing on the way can shortcut repeated content.
const files = ['long recording 1.mp4', 'long recording 2.mp4'].map((name) => {
  const path = join(work, name);
  spawnSync('sh', ['-c', `head -c ${SIZE / 2} /dev/urandom > "${path}"`]);
  return path;
});
const mb = files.reduce((n, f) => n + statSync(f).size, 0) / 1024 ** 2;

const { start: startVendor } = await import('../standin/services/vendor.mjs');
const vendor = await startVendor({ port: 0, loginPort: 0, dataDir: join(work, 'vendor') });
const storageProcess = fork(join(import.meta.dirname, 'lib', 'storage_process.mjs'), [join(work, 'storage')]);
const fromStorage = (key) =>
  new Promise((resolve) =>
    storageProcess.once('message', function answer(m) {
      if (m[key] === undefined) storageProcess.once('message', answer);
      else resolve(m[key]);
    }),
  );
storageProcess.on('message', (m) => {
  if (m.check) storageProcess.send({ verdict: { id: m.check.id, ok: vendor.verifyUploadToken(m.check.token) || false } });
});
const storageUrl = await fromStorage('url');
vendor.useStorage(storageUrl);
const ca = ensureCerts().caCert;
const run = promisify(execFile);

async function curlUpload(path, name) {
  const token = vendor.uploadTokens.issue('bench');
  const key = urlSafeBase64Encode(name);
  const base = `${storageUrl}/buckets/${vendor.uploadTokens.bucket}/objects/${key}/uploads`;
  const curl = async (args) =>
    (await run('curl', ['-sS', '--fail', '--cacert', ca, '-H', `Authorization: UpToken ${token}`, ...args], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 }))
      .stdout;
  const { uploadId } = JSON.parse(await curl(['-X', 'POST', base]));
  const { etag } = JSON.parse(await curl(['-X', 'PUT', '-H', 'Content-Type: application/octet-stream', '-T', path, `${base}/${uploadId}/1`]));
  await curl([
    '-X',
    'POST',
    '-H',
    'Content-Type: application/json',
    '-d',
    JSON.stringify({ parts: [{ etag, partNumber: 1 }], fname: name }),
    `${base}/${uploadId}`,
  ]);
}

const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const p95 = (a) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.ceil(a.length * 0.95) - 1)];

const dataDir = freshDataDir();
// The upload is measured alone: the transcription that follows it is pointed at a port where
// nothing listens, never at a stand-in that `make run` may have on the default address.
const nowhere = `https://127.0.0.1:${await freePort()}/api/v1`;
const app = await startApp({ dataDir, env: { VLM_SERVICES: JSON.stringify({ ...vendor.services, upload: storageUrl, transcription: nowhere }) } });

// Latency of each key typed into the editor: from its keydown in the editor's frame to the
// next painted frame, the keys delivered through the window as a user's are.
async function typeKeys(count) {
  await app.eval(
    `const ed = tinymce.activeEditor;
     ed.focus();
     ed.selection.select(ed.getBody(), true);
     ed.selection.collapse(false);
     window.__lat = [];
     if (!window.__latHooked) {
       window.__latHooked = true;
       ed.getBody().addEventListener('keydown', () => {
         const t0 = performance.now();
         requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0));
       }, true);
     }`,
  );
  await pressKeys(
    app,
    Array.from({ length: count }, (_, i) => 'abcdefghij'[i % 10]),
  );
  await waitFor(() => app.eval('return window.__lat.length;').then((n) => n >= count), { what: 'the frames' });
  return app.eval('return window.__lat;');
}

const rowsState = () => app.eval(`return [...document.querySelectorAll('.file-list-asr tbody tr .fl-status')].map((s) => s.textContent.trim());`);
const uploading = (states) => states.some((s) => s === '上传中' || s === '等待中');

try {
  await loginAndOpenFileList(app, vendor);
  await app.eval(`document.querySelector('.upload-btn').click();`);
  await typeKeys(PRESSES); // warms the editor and the measuring hook
  const table = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const load = loadavg()[0];
    let t0 = process.hrtime.bigint();
    await Promise.all(files.map((f, i) => curlUpload(f, `curl_${round}_${i}_${Date.now()}`)));
    const curlSeconds = seconds(t0);

    storageProcess.send({ clear: true });
    await app.eval(`document.querySelector('.upload-btn').click();`);
    await waitFor(() => app.eval(`return !!document.querySelector('.file-list-asr')?.getClientRects().length;`), { what: 'the file task list' });
    const rowsBefore = (await rowsState()).length;
    t0 = process.hrtime.bigint();
    for (const f of files) await addFile(app, f);
    await waitFor(async () => (await rowsState()).slice(0, 2).includes('上传中'), { timeout: 60000, what: 'the upload to start' });
    await app.eval(`document.querySelector('.upload-btn').click();`);
    const busy = await typeKeys(PRESSES);
    const stillUploading = uploading(await rowsState());
    await waitFor(
      async () => {
        const states = await rowsState();
        return states.length >= rowsBefore + 2 && !uploading(states.slice(0, 2));
      },
      { timeout: 30 * 60 * 1000, interval: 100, what: 'the upload to finish' },
    );
    const pageSeconds = seconds(t0);
    const ended = (await rowsState()).slice(0, 2);
    const idle = await typeKeys(PRESSES);

    storageProcess.send({ requests: true });
    const parts = (await fromStorage('requests')).filter((r) => r.method === 'PUT');
    let wire = 0;
    let edge = -Infinity;
    for (const r of parts.sort((a, b) => a.start - b.start)) {
      if (r.end > edge) wire += r.end - Math.max(r.start, edge);
      edge = Math.max(edge, r.end);
    }
    const row = {
      round,
      load,
      curlSeconds,
      pageSeconds,
      upload: pageSeconds / curlSeconds,
      busyP95: p95(busy),
      idleP95: p95(idle),
      typing: p95(busy) / p95(idle),
      typingMedian: median(busy) / median(idle),
      wire: wire / 1000,
      parts: parts.length,
      stillUploading,
      ended,
    };
    table.push(row);
    console.log(
      `round ${round} (load ${load.toFixed(1)}): curl ${curlSeconds.toFixed(2)} s (${(mb / curlSeconds).toFixed(0)} MiB/s), page ${pageSeconds.toFixed(2)} s (${(mb / pageSeconds).toFixed(0)} MiB/s) = ${row.upload.toFixed(2)}x curl; ` +
        `typing p95 ${row.busyP95.toFixed(1)} ms uploading / ${row.idleP95.toFixed(1)} ms idle = ${row.typing.toFixed(2)}x (median ${row.typingMedian.toFixed(2)}x)` +
        `${stillUploading ? '' : ' [the upload ended before the last key]'}; ${parts.length} parts on the wire ${row.wire.toFixed(2)} s; rows ended as ${ended.join(', ')}`,
    );
  }
  const m = (key) => median(table.map((r) => r[key]));
  console.log(
    `batch: 2 files, ${mb.toFixed(0)} MiB; ${ROUNDS} rounds interleaved; load average ${loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')}`,
  );
  console.log(`upload, page / curl:              ${m('upload').toFixed(2)}x (median of ${ROUNDS}; goal: within 2x)`);
  console.log(`typing while uploading / idle, p95: ${m('typing').toFixed(2)}x (median of ${ROUNDS}; goal: within 1.2x)`);
  console.log(`typing p95 while uploading:        ${m('busyP95').toFixed(1)} ms (median of ${ROUNDS}; goal: under 50 ms)`);
} finally {
  await app.stop();
  storageProcess.disconnect();
  await vendor.stop();
  await removeQuietly(dataDir);
  await removeQuietly(work);
}

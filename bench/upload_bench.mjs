// Upload of a 1 GiB file to the loopback stand-in storage: the page's upload library in the real
// window (multi-part, through the file task list) beside curl sending the same file to the same
// storage in one part of the same protocol. Prints the throughput of both, their ratio (goal:
// the page within 2x of curl), the longest gap between two progress figures the page showed, and
// the web process's peak memory during the upload. Prints figures only.
import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, freePort, freshDataDir, removeQuietly, startApp, waitFor } from '../e2e/lib/harness.mjs';
import { addFile, loginAndOpenFileList } from '../e2e/lib/batch_flow.mjs';
import { ensureCerts } from '../standin/make_certs.mjs';
import * as storageService from '../standin/services/storage.mjs';

const SIZE = Number(process.env.UPLOAD_BYTES || 1024 ** 3);
if (!existsSync(binary)) {
  console.log('needs the built program (make native)');
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'vlm-upload-bench-'));
const file = join(work, 'long recording.mp4');
// Random bytes, so that nothing on the way can shortcut repeated content.
spawnSync('sh', ['-c', `head -c ${SIZE} /dev/urandom > "${file}"`]);

const { start: startVendor } = await import('../standin/services/vendor.mjs');
const vendor = await startVendor({ port: 0, loginPort: 0, dataDir: join(work, 'vendor') });
const storage = await storageService.start({ port: 0, dataDir: join(work, 'storage'), checkToken: vendor.verifyUploadToken });
vendor.useStorage(storage.url);
const mb = SIZE / 1024 ** 2;
const ca = ensureCerts().caCert;
const run = promisify(execFile);

async function curlUpload() {
  const token = vendor.uploadTokens.issue('bench');
  const key = storageService.urlSafeBase64Encode(`curl_${Date.now()}`);
  const base = `${storage.url}/buckets/${vendor.uploadTokens.bucket}/objects/${key}/uploads`;
  const auth = ['-H', `Authorization: UpToken ${token}`];
  // Asynchronous: the storage answers from this same process.
  const curl = async (args) =>
    (await run('curl', ['-sS', '--fail', '--cacert', ca, ...auth, ...args], { encoding: 'utf8', maxBuffer: 16 * 1024 * 1024 })).stdout;
  const t0 = process.hrtime.bigint();
  const { uploadId } = JSON.parse(await curl(['-X', 'POST', base]));
  const { etag } = JSON.parse(await curl(['-X', 'PUT', '-H', 'Content-Type: application/octet-stream', '-T', file, `${base}/${uploadId}/1`]));
  await curl([
    '-X',
    'POST',
    '-H',
    'Content-Type: application/json',
    '-d',
    JSON.stringify({ parts: [{ etag, partNumber: 1 }], fname: 'curl' }),
    `${base}/${uploadId}`,
  ]);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

// Peak resident memory (VmHWM) of the program's web processes, in MiB.
function webProcessPeak(rootPid) {
  const pids = [];
  const walk = (pid) => {
    let kids = [];
    try {
      kids = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' })
        .split('\n')
        .filter(Boolean);
    } catch (_) {
      // none
    }
    for (const k of kids) {
      pids.push(Number(k));
      walk(k);
    }
  };
  walk(rootPid);
  let peak = 0;
  for (const pid of pids) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      peak = Math.max(peak, Number(/VmHWM:\s*(\d+)/.exec(status)?.[1] ?? 0) / 1024);
    } catch (_) {
      // gone
    }
  }
  return peak;
}

// The upload library reads each part (FileReader) and hashes it (spark-md5) on the page's
// thread before it sends it; the same two steps, timed in the page on a 4 MiB part.
const sparkMd5 = readFileSync(join(import.meta.dirname, '..', 'node_modules', 'spark-md5', 'spark-md5.min.js'), 'utf8');
async function partWork(app) {
  const r = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     ${sparkMd5};
     const part = new Blob([crypto.getRandomValues(new Uint8Array(65536))]);
     const blob = new Blob(Array.from({ length: 64 }, () => part));
     (async () => {
       const read = [];
       const hash = [];
       for (let i = 0; i < 5; i++) {
         let t = performance.now();
         const buffer = await new Promise((res, rej) => { const f = new FileReader(); f.onload = () => res(f.result); f.onerror = rej; f.readAsArrayBuffer(blob.slice(i)); });
         read.push(performance.now() - t);
         t = performance.now();
         const spark = new SparkMD5.ArrayBuffer();
         spark.append(buffer);
         spark.end();
         hash.push(performance.now() - t);
       }
       const median = (a) => a.sort((x, y) => x - y)[2].toFixed(0);
       done(median(read) + ' ms + ' + median(hash) + ' ms (median of 5)');
     })().catch((e) => done(String(e)));`,
    [],
  );
  return r;
}

const dataDir = freshDataDir();
// The upload is measured alone: the transcription that follows it is pointed at a port where
// nothing listens, never at a stand-in that `make run` may have on the default address.
const nowhere = `https://127.0.0.1:${await freePort()}/api/v1`;
const app = await startApp({ dataDir, env: { VLM_SERVICES: JSON.stringify({ ...vendor.services, upload: storage.url, transcription: nowhere }) } });
try {
  const curlSeconds = await curlUpload();
  await loginAndOpenFileList(app, vendor);
  const before = webProcessPeak(app.driver.pid);
  const t0 = process.hrtime.bigint();
  storage.clearRequests();
  await addFile(app, file);
  let lastFigure = null;
  let lastChange = t0;
  let longestGap = 0;
  await waitFor(
    async () => {
      const row = await app.eval(`const r = document.querySelector('.file-list-asr tbody tr');
      return r ? { progress: r.querySelector('.fl-progress-value')?.textContent, status: r.querySelector('.fl-status')?.textContent.trim() } : null;`);
      const now = process.hrtime.bigint();
      if (row && row.progress !== lastFigure) {
        if (lastFigure !== null) longestGap = Math.max(longestGap, Number(now - lastChange) / 1e9);
        lastFigure = row.progress;
        lastChange = now;
      }
      return row && row.status !== '上传中' && row.status !== '等待中';
    },
    { timeout: 30 * 60 * 1000, interval: 100, what: 'the upload to finish' },
  );
  const pageSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const status = await app.eval(`return document.querySelector('.file-list-asr tbody tr .fl-status')?.textContent.trim()`);
  const stored = statSync(file).size;
  console.log(`file: ${mb.toFixed(0)} MiB (${stored} bytes)`);
  console.log(`curl, one part:             ${curlSeconds.toFixed(2)} s, ${(mb / curlSeconds).toFixed(1)} MiB/s`);
  console.log(`page upload library:        ${pageSeconds.toFixed(2)} s, ${(mb / pageSeconds).toFixed(1)} MiB/s (row ended as "${status}")`);
  console.log(`ratio page/curl:            ${(pageSeconds / curlSeconds).toFixed(2)}x (goal: within 2x)`);
  console.log(`longest gap between progress figures: ${longestGap.toFixed(2)} s (goal: under 1 s)`);
  // Where the page's time went, from the storage's own log: the parts' requests, the time no
  // part was on the wire (the library reading and hashing the next parts), the finishing call.
  const log = storage.requests().filter((r) => r.method !== 'OPTIONS');
  const parts = log.filter((r) => r.method === 'PUT');
  const finish = log.find((r) => r.method === 'POST' && /\/uploads\/[0-9a-f]{32}$/.test(r.path));
  if (parts.length > 0) {
    const first = Math.min(...parts.map((r) => r.start));
    const last = Math.max(...parts.map((r) => r.end));
    let busy = 0;
    let edge = first;
    for (const r of [...parts].sort((a, b) => a.start - b.start)) {
      if (r.end > edge) busy += r.end - Math.max(r.start, edge);
      edge = Math.max(edge, r.end);
    }
    console.log(
      `page parts: ${parts.length}, ${((last - first) / 1000).toFixed(2)} s from the first to the last, none on the wire for ${((last - first - busy) / 1000).toFixed(2)} s`,
    );
  }
  if (finish) console.log(`page finishing call:        ${((finish.end - finish.start) / 1000).toFixed(2)} s`);
  console.log(`the library's work per 4 MiB part in the page (read, then MD5): ${await partWork(app)}`);
  console.log(`web process peak memory:    ${webProcessPeak(app.driver.pid).toFixed(0)} MiB (${before.toFixed(0)} MiB before the upload)`);
} finally {
  await app.stop();
  await storage.stop();
  await vendor.stop();
  await removeQuietly(dataDir);
  await removeQuietly(work);
}

// Reading a 100 MB GBK text file (and its 145 MB UTF-8 copy) as the page does: the page's own
// invoke('read_file') in the real window, timed in the page from the call to the decoded text,
// beside iconv converting the same file as a whole process, the two in turn over several rounds.
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { binary, removeQuietly, startApp } from '../e2e/lib/harness.mjs';
import { ratioLine } from './lib/report.mjs';

const ROUNDS = Number(process.env.RUNS || 5);
const MEGABYTES = Number(process.env.MEGABYTES || 100);

if (!existsSync(binary)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const work = mkdtempSync(join(tmpdir(), 'vlm-read-bench-'));

// GBK text like a transcript: GB2312 hanzi in lines of 40, a full stop, some ASCII; seeded.
function writeGbk(file, size) {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const fd = openSync(file, 'w');
  const chunk = Buffer.alloc(1 << 20);
  let written = 0;
  while (written < size) {
    let at = 0;
    while (at < chunk.length - 100) {
      for (let i = 0; i < 40; i++) {
        chunk[at++] = 0xb0 + Math.floor(random() * 39);
        chunk[at++] = 0xa1 + Math.floor(random() * 94);
      }
      chunk.write('\xa1\xa3 12:34 ok\n', at, 'latin1');
      at += 12;
    }
    // Whole lines only, so that the file ends after a full character.
    const n = Math.min(at, size - written - ((size - written) % 92));
    if (n <= 0) break;
    writeSync(fd, chunk, 0, n);
    written += n;
  }
  closeSync(fd);
}

const gbk = join(work, 'gbk.txt');
const utf8 = join(work, 'utf8.txt');
writeGbk(gbk, MEGABYTES * 1e6);
spawnSync('sh', ['-c', `iconv -f GBK -t UTF-8 '${gbk}' > '${utf8}'`]);

const app = await startApp();
try {
  await app.session.setTimeouts({ script: 120000 });
  const readInPage = (path) =>
    app.session.executeAsync(
      `const [path, done] = arguments;
       const t0 = performance.now();
       window.__SHELL_INTERNALS__.invoke('read_file', { path }).then(
         (text) => done({ ms: performance.now() - t0, length: text.length }),
         (e) => done({ failed: String(e) }));`,
      [path],
    );
  const iconv = (path) => {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('sh', ['-c', `iconv -f ${path === gbk ? 'GBK' : 'UTF-8'} -t UTF-8 '${path}' > /dev/null`]);
    if (r.status !== 0) throw new Error(`iconv failed: ${r.stderr}`);
    return Number(process.hrtime.bigint() - t0) / 1e6;
  };
  for (const [name, file] of [
    ['GBK', gbk],
    ['UTF-8', utf8],
  ]) {
    const ours = [];
    const theirs = [];
    // One read of each first, so that the file is in the page cache for both.
    await readInPage(file);
    iconv(file);
    for (let round = 0; round < ROUNDS; round++) {
      const read = await readInPage(file);
      if (read.failed) throw new Error(`read_file failed: ${read.failed}`);
      ours.push(read.ms);
      theirs.push(iconv(file));
    }
    ratioLine(`read_file of ${MEGABYTES} MB of ${name} text through the bridge`, ours, theirs, { anchorName: 'iconv' });
  }
} finally {
  await app.stop();
  await removeQuietly(work);
}

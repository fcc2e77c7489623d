import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import {
  BaseDirectory,
  SeekMode,
  open,
  create,
  writeFile,
  writeTextFile,
  readFile,
  readTextFile,
  stat,
  lstat,
  exists,
  remove,
  mkdir,
  readDir,
  copyFile,
  rename,
  truncate,
} from './fs.js';

// A bridge that keeps a file's bytes the way the shell would and records every call with its
// payload and headers.
let calls;
let answers;
function installBridge() {
  calls = [];
  answers = new Map();
  window.__SHELL_INTERNALS__ = {
    async invoke(cmd, args, options) {
      calls.push({ cmd, args, options });
      const answer = answers.get(cmd);
      return typeof answer === 'function' ? answer(args, options) : (answer ?? null);
    },
    transformCallback: () => 1,
    unregisterCallback() {},
  };
}

beforeEach(installBridge);
afterEach(() => vi.unstubAllGlobals());

// The shell's byte channel: a loopback server that takes PUT pieces ("?at=N") and answers
// Range requests from `file`; `fail(url, init)` may answer instead with a Response of its own.
function byteChannel(file = new Uint8Array(0), fail = () => null) {
  const requests = [];
  vi.stubGlobal('fetch', async (url, init = {}) => {
    requests.push({ url, method: init.method || 'GET', range: init.headers?.Range, body: init.body });
    const refusal = fail(url, init);
    if (refusal) return refusal;
    if (init.method === 'PUT') return new Response(null, { status: 204 });
    const [, first, last] = /^bytes=(\d+)-(\d+)$/.exec(init.headers.Range).map(Number);
    return new Response(file.slice(first, last + 1), { status: 206 });
  });
  return requests;
}

describe('whole files', () => {
  it('writes small contents as the raw payload with the path and options as headers', async () => {
    const pcm = new Uint8Array(64 * 1024);
    pcm[0] = 7;
    await writeFile('vlm_temp_audio_1712345678901.pcm', pcm, { baseDir: BaseDirectory.Temp });
    expect(calls).toHaveLength(1);
    const [{ cmd, args, options }] = calls;
    expect(cmd).toBe('plugin:fs|write_file');
    expect(args).toBe(pcm); // the caller's buffer itself: no copy, no JSON
    expect(options.headers.path).toBe('vlm_temp_audio_1712345678901.pcm');
    expect(JSON.parse(options.headers.options)).toEqual({ baseDir: BaseDirectory.Temp });
  });

  it('sends large contents over the byte channel in pieces once the shell opened the file', async () => {
    const pcm = new Uint8Array(9 * 1024 * 1024 + 5);
    pcm[8 * 1024 * 1024] = 9;
    answers.set('plugin:fs|write_file', { url: 'http://127.0.0.1:9/t/transfer/k', size: pcm.byteLength });
    const requests = byteChannel();
    await writeFile('vlm_temp_audio_2.pcm', pcm, { baseDir: BaseDirectory.Temp, mode: 0o600, createNew: true });
    expect(calls).toEqual([
      {
        cmd: 'plugin:fs|write_file',
        args: { path: 'vlm_temp_audio_2.pcm', options: { baseDir: 12, mode: 0o600, createNew: true }, size: pcm.byteLength },
        options: {},
      },
    ]);
    const pieces = requests.map((r) => [r.method, r.url.split('?')[1], r.body.byteLength]).sort();
    expect(pieces).toEqual([
      ['PUT', 'at=0', 8388608],
      ['PUT', 'at=8388608', 1048581],
    ]);
    expect(requests.find((r) => r.url.endsWith('at=8388608')).body[0]).toBe(9);
  }, 30000);

  it('rejects with the shell text a piece was refused with, and falls back where no channel runs', async () => {
    const pcm = new Uint8Array(3 * 1024 * 1024);
    answers.set('plugin:fs|write_file', { url: 'http://127.0.0.1:9/t/transfer/k', size: pcm.byteLength });
    byteChannel(undefined, () => new Response('No space left on device (os error 28)', { status: 500 }));
    await expect(writeFile('/tmp/a.pcm', pcm)).rejects.toBe('No space left on device (os error 28)');

    installBridge();
    answers.set('plugin:fs|write_file', (args) => (args instanceof Uint8Array ? null : { url: null }));
    await writeFile('/tmp/a.pcm', pcm);
    expect(calls.map((c) => c.args instanceof Uint8Array)).toEqual([false, true]);
  });

  it('percent-encodes the path header so that any name survives', async () => {
    await writeFile('/tmp/录音 %2F 1.pcm', new ArrayBuffer(2), { append: true, baseDir: undefined });
    const { args, options } = calls[0];
    expect(args).toBeInstanceOf(Uint8Array);
    expect(decodeURIComponent(options.headers.path)).toBe('/tmp/录音 %2F 1.pcm');
    expect(options.headers.path).not.toContain('/');
    expect(JSON.parse(options.headers.options)).toEqual({ append: true });
  });

  it('writes a stream through a handle, chunk by chunk, and closes it', async () => {
    answers.set('plugin:fs|open', 9);
    answers.set('plugin:fs|write', (data) => data.byteLength);
    const stream = new ReadableStream({
      start(c) {
        c.enqueue(new Uint8Array([1, 2]));
        c.enqueue(new Uint8Array([3]));
        c.close();
      },
    });
    await writeFile('out.bin', stream, { baseDir: BaseDirectory.AppData });
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:fs|open', 'plugin:fs|write', 'plugin:fs|write', 'plugin:resources|close']);
    expect(calls[0].args).toEqual({
      path: 'out.bin',
      options: { write: true, create: true, truncate: true, baseDir: BaseDirectory.AppData },
    });
    expect([...calls[1].args]).toEqual([1, 2]);
    expect(calls[1].options).toEqual({ headers: { rid: '9' } });
    expect(calls[3].args).toEqual({ rid: 9 });
  });

  it('sends text encoded as UTF-8 bytes and returns what the shell read', async () => {
    await writeTextFile('a.srt', '字幕', { baseDir: BaseDirectory.AppConfig });
    expect([...calls[0].args]).toEqual([0xe5, 0xad, 0x97, 0xe5, 0xb9, 0x95]);
    expect(calls[0].cmd).toBe('plugin:fs|write_text_file');

    answers.set('plugin:fs|read_file', ({ bulk }) => bulk && new Uint8Array([1, 2, 3]));
    answers.set('plugin:fs|read_text_file', '1\n00:00:00,000 --> 00:00:01,000\n');
    expect(await readFile('/tmp/x')).toEqual(new Uint8Array([1, 2, 3]));
    expect(await readTextFile('a.srt', { baseDir: BaseDirectory.AppConfig })).toMatch(/^1\n/);
    expect(calls[2].args).toEqual({ path: 'a.srt', options: { baseDir: BaseDirectory.AppConfig } });
  });

  it('fetches a large file the shell answers as a transfer, piece by piece', async () => {
    const content = new Uint8Array(9 * 1024 * 1024);
    for (let i = 0; i < content.length; i += 4099) content[i] = i % 253;
    answers.set('plugin:fs|read_file', { url: 'http://127.0.0.1:9/t/transfer/r', size: content.byteLength });
    const requests = byteChannel(content);
    const read = await readFile('/tmp/big.pcm');
    expect(Buffer.from(read).equals(Buffer.from(content))).toBe(true);
    expect(requests.map((r) => r.range).sort()).toEqual(['bytes=0-4194303', 'bytes=4194304-8388607', 'bytes=8388608-9437183']);

    // A piece shorter than its range: the file is not what the shell opened.
    byteChannel(content.subarray(0, content.length - 1));
    await expect(readFile('/tmp/big.pcm')).rejects.toBe('the file changed while it was read');

    byteChannel(content, () => new Response('the file transfer has ended or never began', { status: 404 }));
    await expect(readFile('/tmp/big.pcm')).rejects.toBe('the file transfer has ended or never began');
  }, 30000); // megabytes of typed arrays are slow to touch on a busy machine

  it('passes refusals on as rejections with the shell text', async () => {
    answers.set('plugin:fs|write_file', () => Promise.reject('forbidden path: /home/u/Documents/x'));
    await expect(writeFile('/home/u/Documents/x', new Uint8Array(1))).rejects.toBe('forbidden path: /home/u/Documents/x');
  });
});

describe('file handles', () => {
  // A file of `size` bytes read back by position, as the shell's read would.
  function fileOf(size) {
    const content = Uint8Array.from({ length: size }, (_, i) => i % 251);
    let pos = 0;
    answers.set('plugin:fs|open', 3);
    answers.set('plugin:fs|read', ({ len }) => {
      const out = content.slice(pos, pos + len);
      pos += out.length;
      return out;
    });
    answers.set('plugin:fs|seek', ({ offset, whence }) => (pos = whence === SeekMode.Current ? pos + offset : offset));
    return content;
  }

  it('reads 12,800-byte frames and reports the end of the file as null', async () => {
    const content = fileOf(32000);
    const file = await open('vlm_temp_audio_1.pcm', { read: true, baseDir: BaseDirectory.Temp });
    expect(calls[0].args).toEqual({ path: 'vlm_temp_audio_1.pcm', options: { read: true, baseDir: BaseDirectory.Temp } });
    const sizes = [];
    const frames = [];
    for (;;) {
      const buffer = new Uint8Array(12800);
      const n = await file.read(buffer);
      if (n === null) break;
      sizes.push(n);
      frames.push(buffer.subarray(0, n));
    }
    expect(sizes).toEqual([12800, 12800, 6400]);
    expect(Uint8Array.from(frames.flatMap((f) => [...f]))).toEqual(content);
    // Opened for reading only, it reads ahead: the first call asks for two megabytes, then more.
    const reads = calls.filter((c) => c.cmd === 'plugin:fs|read').map((c) => c.args);
    expect(reads).toEqual([
      { rid: 3, len: 2097152, bulk: true },
      { rid: 3, len: 4194304, bulk: true },
      { rid: 3, len: 8388608, bulk: true },
    ]);
    await file.close();
    expect(calls.at(-1)).toMatchObject({ cmd: 'plugin:resources|close', args: { rid: 3 } });
  });

  it('a handle that may write reads exactly what is asked', async () => {
    fileOf(32000);
    const file = await open('x', { read: true, write: true });
    await file.read(new Uint8Array(12800));
    expect(calls[1].args).toEqual({ rid: 3, len: 12800, bulk: false });
  });

  it('read ahead, the position is where the page has read to', async () => {
    fileOf(32000);
    const file = await open('x', { read: true });
    const buffer = new Uint8Array(100);
    await file.read(buffer);
    expect(buffer[99]).toBe(99);
    expect(await file.seek(-10, SeekMode.Current)).toBe(90);
    await file.read(buffer);
    expect(buffer[0]).toBe(90);
    await file.truncate(5); // gives back what was read ahead first
    expect(calls.slice(2).map((c) => [c.cmd, c.args.offset ?? c.args.len])).toEqual([
      ['plugin:fs|seek', -31910],
      ['plugin:fs|read', 4194304],
      ['plugin:fs|seek', -31810],
      ['plugin:fs|ftruncate', 5],
    ]);
  });

  it('reading on past a whole stretch asks for the next ones at once, and a seek gives them back', async () => {
    // The stretch after the one in hand holds the file's last bytes: a seek must count them too.
    const content = fileOf(2097152 + 4194304 + 5000);
    const file = await open('x', { read: true });
    await file.read(new Uint8Array(100));
    const reads = () => calls.filter((c) => c.cmd === 'plugin:fs|read').map((c) => c.args.len);
    expect(reads()).toEqual([2097152]); // a short read fetches no more than the first stretch
    await file.read(new Uint8Array(2097152));
    expect(reads()).toEqual([2097152, 4194304, 8388608, 16777216, 33554432]);
    expect(await file.seek(-10, SeekMode.Current)).toBe(100 + 2097152 - 10);
    const rest = new Uint8Array(content.length - (100 + 2097152 - 10));
    let at = 0;
    for (let n; (n = await file.read(rest.subarray(at, at + 12800)));) at += n;
    expect(at).toBe(rest.length);
    expect(Buffer.from(rest).equals(Buffer.from(content.subarray(-rest.length)))).toBe(true);
    await file.close();
  }, 30000);

  it('an empty buffer reads nothing without asking the shell', async () => {
    fileOf(10);
    const file = await open('x', {});
    expect(await file.read(new Uint8Array(0))).toBe(0);
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:fs|open']);
  });

  it('writes, seeks, truncates and stats by resource id', async () => {
    answers.set('plugin:fs|create', 5);
    answers.set('plugin:fs|write', (data) => data.byteLength);
    answers.set('plugin:fs|seek', 0);
    answers.set('plugin:fs|fstat', { isFile: true, size: 2, mtime: 1712345678901, atime: null, birthtime: null });
    const file = await create('/tmp/h.bin');
    expect(await file.write(new Uint16Array([1, 2]))).toBe(4);
    expect(calls[1].args).toBeInstanceOf(Uint8Array);
    expect(await file.seek(0, SeekMode.Start)).toBe(0);
    await file.truncate(2);
    const info = await file.stat();
    expect(info.mtime).toEqual(new Date(1712345678901));
    expect(info.atime).toBeNull();
    expect(calls.slice(2).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:fs|seek', { rid: 5, offset: 0, whence: 0 }],
      ['plugin:fs|ftruncate', { rid: 5, len: 2 }],
      ['plugin:fs|fstat', { rid: 5 }],
    ]);
  });
});

describe('paths and folders', () => {
  it.each([
    [() => exists('a', { baseDir: BaseDirectory.Temp }), 'plugin:fs|exists', { path: 'a', options: { baseDir: 12 } }],
    [() => remove('/tmp/d', { recursive: true }), 'plugin:fs|remove', { path: '/tmp/d', options: { recursive: true } }],
    [() => mkdir('logs', { recursive: true, baseDir: BaseDirectory.AppLog }), 'plugin:fs|mkdir', { path: 'logs', options: { recursive: true, baseDir: 17 } }],
    [() => readDir('', { baseDir: BaseDirectory.AppData }), 'plugin:fs|read_dir', { path: '', options: { baseDir: 14 } }],
    [
      () => copyFile('a', 'b', { fromPathBaseDir: 12, toPathBaseDir: 14 }),
      'plugin:fs|copy_file',
      { fromPath: 'a', toPath: 'b', options: { fromPathBaseDir: 12, toPathBaseDir: 14 } },
    ],
    [() => rename(new URL('file:///tmp/a%20b'), '/tmp/c'), 'plugin:fs|rename', { oldPath: '/tmp/a b', newPath: '/tmp/c', options: {} }],
    [() => truncate('/tmp/a', 3), 'plugin:fs|truncate', { path: '/tmp/a', len: 3, options: {} }],
    [() => lstat('/tmp/link'), 'plugin:fs|lstat', { path: '/tmp/link', options: {} }],
  ])('%#: sends %s', async (run, cmd, args) => {
    answers.set('plugin:fs|lstat', { isSymlink: true, mtime: 0, atime: 0, birthtime: null });
    await run();
    expect(calls).toEqual([{ cmd, args, options: {} }]);
  });

  it('turns the times of stat into dates', async () => {
    answers.set('plugin:fs|stat', { isFile: true, size: 3, mtime: 0, atime: 1000, birthtime: null, readonly: false });
    const info = await stat('/tmp/a');
    expect(info).toMatchObject({ isFile: true, size: 3, readonly: false, birthtime: null });
    expect(info.mtime.getTime()).toBe(0);
    expect(info.atime.getTime()).toBe(1000);
  });
});

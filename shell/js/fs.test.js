import { describe, it, expect, beforeEach } from 'vitest';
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
      return typeof answer === 'function' ? answer(args, options) : answer ?? null;
    },
    transformCallback: () => 1,
    unregisterCallback() {},
  };
}

beforeEach(installBridge);

describe('whole files', () => {
  it('writes bytes as the raw payload with the path and options as headers', async () => {
    const pcm = new Uint8Array(115 * 1000 * 1000);
    pcm[0] = 7;
    await writeFile('vlm_temp_audio_1712345678901.pcm', pcm, { baseDir: BaseDirectory.Temp });
    expect(calls).toHaveLength(1);
    const [{ cmd, args, options }] = calls;
    expect(cmd).toBe('plugin:fs|write_file');
    expect(args).toBe(pcm); // the caller's buffer itself: no copy, no JSON
    expect(options.headers.path).toBe('vlm_temp_audio_1712345678901.pcm');
    expect(JSON.parse(options.headers.options)).toEqual({ baseDir: BaseDirectory.Temp });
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
    expect(calls.map((c) => c.cmd)).toEqual([
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:resources|close',
    ]);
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

    answers.set('plugin:fs|read_file', new Uint8Array([1, 2, 3]));
    answers.set('plugin:fs|read_text_file', '1\n00:00:00,000 --> 00:00:01,000\n');
    expect(await readFile('/tmp/x')).toEqual(new Uint8Array([1, 2, 3]));
    expect(await readTextFile('a.srt', { baseDir: BaseDirectory.AppConfig })).toMatch(/^1\n/);
    expect(calls[2].args).toEqual({ path: 'a.srt', options: { baseDir: BaseDirectory.AppConfig } });
  });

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
    expect(calls.filter((c) => c.cmd === 'plugin:fs|read').every((c) => c.args.len === 12800 && c.args.rid === 3)).toBe(true);
    await file.close();
    expect(calls.at(-1)).toMatchObject({ cmd: 'plugin:resources|close', args: { rid: 3 } });
  });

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
    [() => copyFile('a', 'b', { fromPathBaseDir: 12, toPathBaseDir: 14 }), 'plugin:fs|copy_file', { fromPath: 'a', toPath: 'b', options: { fromPathBaseDir: 12, toPathBaseDir: 14 } }],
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

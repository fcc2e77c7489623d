// The shell's file system, as the front end imports it (`@shell/fs`). Paths are absolute or
// relative to a base folder; the shell checks every one against the window's file scopes.
// File contents cross the bridge as raw bytes, never as JSON arrays of numbers.
import { invoke, Resource } from './core.js';

// The base folders a relative path may be given against (the numbers are the shell's).
export const BaseDirectory = Object.freeze({
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Resource: 11,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Executable: 19,
  Font: 20,
  Home: 21,
  Runtime: 22,
  Template: 23,
});

export const SeekMode = Object.freeze({ Start: 0, Current: 1, End: 2 });

function pathText(path) {
  if (path instanceof URL) {
    if (path.protocol !== 'file:') throw new TypeError('only file: URLs name files');
    return decodeURIComponent(path.pathname);
  }
  return String(path);
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Array.isArray(data)) return Uint8Array.from(data);
  throw new TypeError('file contents must be bytes');
}

// Times arrive as milliseconds since the epoch (or null where the file system keeps none).
function fileInfo(raw) {
  const time = (v) => (v === null || v === undefined ? null : new Date(v));
  return { ...raw, mtime: time(raw.mtime), atime: time(raw.atime), birthtime: time(raw.birthtime) };
}

function withoutUndefined(options) {
  const out = {};
  for (const [k, v] of Object.entries(options || {})) if (v !== undefined) out[k] = v;
  return out;
}

// A file opened through open() or create(); release it with close().
export class FileHandle extends Resource {
  // Fills `buffer` from the current position; the number of bytes read, or null at the end of the file.
  async read(buffer) {
    if (buffer.byteLength === 0) return 0;
    const data = toBytes(await invoke('plugin:fs|read', { rid: this.rid, len: buffer.byteLength }));
    if (data.byteLength === 0) return null;
    new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength).set(data);
    return data.byteLength;
  }

  // The number of bytes written (all of them).
  async write(data) {
    return invoke('plugin:fs|write', toBytes(data), { headers: { rid: String(this.rid) } });
  }

  // The new position from the start of the file.
  async seek(offset, whence) {
    return invoke('plugin:fs|seek', { rid: this.rid, offset, whence });
  }

  async stat() {
    return fileInfo(await invoke('plugin:fs|fstat', { rid: this.rid }));
  }

  async truncate(len) {
    await invoke('plugin:fs|ftruncate', { rid: this.rid, len });
  }

  async [Symbol.asyncDispose]() {
    await this.close();
  }
}

// options: read, write, append, truncate, create, createNew, mode, baseDir. With no access mode
// named the file is opened for reading.
export async function open(path, options = {}) {
  const rid = await invoke('plugin:fs|open', { path: pathText(path), options: withoutUndefined(options) });
  return new FileHandle(rid);
}

// An empty file (emptied if it exists), open for reading and writing.
export async function create(path, options = {}) {
  const rid = await invoke('plugin:fs|create', { path: pathText(path), options: withoutUndefined(options) });
  return new FileHandle(rid);
}

// Writes the whole file. Bytes go in one call as the raw payload (a long recording's PCM
// included); a ReadableStream of byte chunks is written through a file handle as it arrives.
// options: append, create (default true), createNew, mode, baseDir.
export async function writeFile(path, data, options = {}) {
  const opts = withoutUndefined(options);
  if (typeof ReadableStream !== 'undefined' && data instanceof ReadableStream) {
    const file = await open(path, {
      write: true,
      create: opts.create ?? true,
      createNew: opts.createNew,
      append: opts.append,
      truncate: !opts.append,
      mode: opts.mode,
      baseDir: opts.baseDir,
    });
    const reader = data.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        await file.write(value);
      }
    } finally {
      reader.releaseLock();
      await file.close();
    }
    return;
  }
  await invoke('plugin:fs|write_file', toBytes(data), {
    headers: { path: encodeURIComponent(pathText(path)), options: JSON.stringify(opts) },
  });
}

export async function writeTextFile(path, text, options = {}) {
  const opts = withoutUndefined(options);
  await invoke('plugin:fs|write_text_file', new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(pathText(path)), options: JSON.stringify(opts) },
  });
}

export async function readFile(path, options = {}) {
  return toBytes(await invoke('plugin:fs|read_file', { path: pathText(path), options: withoutUndefined(options) }));
}

export async function readTextFile(path, options = {}) {
  return invoke('plugin:fs|read_text_file', { path: pathText(path), options: withoutUndefined(options) });
}

export async function exists(path, options = {}) {
  return invoke('plugin:fs|exists', { path: pathText(path), options: withoutUndefined(options) });
}

// options: recursive (a folder with its contents), baseDir. A link is removed, not what it points to.
export async function remove(path, options = {}) {
  await invoke('plugin:fs|remove', { path: pathText(path), options: withoutUndefined(options) });
}

export async function stat(path, options = {}) {
  return fileInfo(await invoke('plugin:fs|stat', { path: pathText(path), options: withoutUndefined(options) }));
}

// Like stat, but a link is described itself.
export async function lstat(path, options = {}) {
  return fileInfo(await invoke('plugin:fs|lstat', { path: pathText(path), options: withoutUndefined(options) }));
}

// options: recursive (every missing folder on the way), mode, baseDir.
export async function mkdir(path, options = {}) {
  await invoke('plugin:fs|mkdir', { path: pathText(path), options: withoutUndefined(options) });
}

// [{name, isFile, isDirectory, isSymlink}], each entry described as itself.
export async function readDir(path, options = {}) {
  return invoke('plugin:fs|read_dir', { path: pathText(path), options: withoutUndefined(options) });
}

// options: fromPathBaseDir, toPathBaseDir.
export async function copyFile(fromPath, toPath, options = {}) {
  await invoke('plugin:fs|copy_file', {
    fromPath: pathText(fromPath),
    toPath: pathText(toPath),
    options: withoutUndefined(options),
  });
}

// options: oldPathBaseDir, newPathBaseDir.
export async function rename(oldPath, newPath, options = {}) {
  await invoke('plugin:fs|rename', {
    oldPath: pathText(oldPath),
    newPath: pathText(newPath),
    options: withoutUndefined(options),
  });
}

export async function truncate(path, len, options = {}) {
  await invoke('plugin:fs|truncate', { path: pathText(path), len, options: withoutUndefined(options) });
}

// The shell's file system, as the front end imports it (`@shell/fs`). Paths are absolute or
// relative to a base folder; the shell checks every one against the window's file scopes.
// File contents cross the bridge as raw bytes, never as JSON arrays of numbers. Large contents
// (whole files of megabytes, and the read-ahead of a file opened for reading) cross over the
// shell's byte channel instead: the file command checks the path and opens the file, and answers
// with the address of a transfer on the shell's loopback server, which this module sends the
// bytes to or fetches them from, in pieces and several at once.
import { invoke, Resource } from './core.js';

// From this size on, contents go over the byte channel (the shell answers smaller reads itself).
const BULK_MIN = 2 * 1024 * 1024;
// Each piece costs the web engine a request of its own, and a few at once keep it busy
// (measured: pieces of 8 MB up and 4 MB down, four at a time, were quickest).
const UPLOAD_PIECE = 8 * 1024 * 1024;
const DOWNLOAD_PIECE = 4 * 1024 * 1024;
const PIECES_AT_ONCE = 4;
// A handle opened for reading only reads ahead, from this much (the least that crosses the byte
// channel, which is quicker than an answer of a megabyte in the message) up to the most, doubling.
const READ_AHEAD_FIRST = BULK_MIN;
const READ_AHEAD_MOST = 32 * 1024 * 1024;
// Once the page reads a file through, this many stretches are under way besides the one it waits for.
const STRETCHES_UNDER_WAY = 3;

const isTransfer = (answer) => answer !== null && typeof answer === 'object' && typeof answer.url === 'string';

// The text of a failed transfer, as the file commands would have given it.
async function failureOf(response) {
  const text = await response.text().catch(() => '');
  return text || `the byte channel refused the transfer (HTTP ${response.status})`;
}

function channelError(e) {
  return typeof e === 'string' ? e : `the byte channel failed: ${e?.message || e}`;
}

// Runs work(0 .. count-1), a few at a time; the first failure ends it.
async function inPieces(count, work) {
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < count) {
      const i = next++;
      try {
        await work(i);
      } catch (e) {
        failed = true;
        throw channelError(e);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(PIECES_AT_ONCE, count) }, worker));
}

async function upload(url, bytes) {
  await inPieces(Math.max(1, Math.ceil(bytes.byteLength / UPLOAD_PIECE)), async (i) => {
    const at = i * UPLOAD_PIECE;
    const body = bytes.subarray(at, Math.min(bytes.byteLength, at + UPLOAD_PIECE));
    const response = await fetch(`${url}?at=${at}`, { method: 'PUT', body, cache: 'no-store' });
    if (!response.ok) throw await failureOf(response);
  });
}

async function download(url, size) {
  const out = new Uint8Array(size);
  await inPieces(Math.ceil(size / DOWNLOAD_PIECE), async (i) => {
    const first = i * DOWNLOAD_PIECE;
    const last = Math.min(size, first + DOWNLOAD_PIECE) - 1;
    const response = await fetch(url, { headers: { Range: `bytes=${first}-${last}` }, cache: 'no-store' });
    if (response.status !== 206) throw await failureOf(response);
    // The body goes straight to its place as it arrives, not into a buffer of its own first.
    if (!response.body) throw 'the file changed while it was read';
    const reader = response.body.getReader();
    let at = first;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (value.byteLength > last + 1 - at) {
        await reader.cancel();
        throw 'the file changed while it was read';
      }
      out.set(value, at);
      at += value.byteLength;
    }
    if (at !== last + 1) throw 'the file changed while it was read';
  });
  return out;
}

// A read's answer: its bytes, fetched first when they came as a transfer.
async function bytesOf(answer) {
  return isTransfer(answer) ? download(answer.url, answer.size) : toBytes(answer);
}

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

// A file opened through open() or create(); release it with close(). Calls on one handle run
// one after another in the order they were made. A handle opened for reading only reads ahead,
// the way buffered file reading does: a file it reads is not expected to change meanwhile. Once
// the page reads on past a whole stretch, the next ones are on their way while it takes each.
export class FileHandle extends Resource {
  #readAhead;
  #ahead = null; // bytes read ahead and not yet handed out, from #at
  #at = 0;
  #next = []; // the reads of the stretches after #ahead, under way, in order
  #readsThrough = false; // the page took up a whole stretch
  #queue = Promise.resolve();

  constructor(rid, { readOnly = false } = {}) {
    super(rid);
    this.#readAhead = readOnly ? READ_AHEAD_FIRST : 0;
  }

  #inTurn(work) {
    const run = this.#queue.then(work);
    this.#queue = run.catch(() => {});
    return run;
  }

  get #left() {
    return this.#ahead ? this.#ahead.byteLength - this.#at : 0;
  }

  // Drops what was read ahead; the number of bytes it took from the file, the stretch under way
  // included once the shell has answered for it.
  async #dropAhead() {
    let left = this.#left;
    this.#ahead = null;
    this.#at = 0;
    const next = this.#next;
    this.#next = [];
    // A read the shell refused took nothing.
    for (const { answer } of next)
      left += await answer.then(
        (a) => (isTransfer(a) ? a.size : toBytes(a).byteLength),
        () => 0,
      );
    return left;
  }

  // Gives the bytes read ahead back to the file: its position is the page's again.
  async #giveBack() {
    const left = await this.#dropAhead();
    if (left > 0) await invoke('plugin:fs|seek', { rid: this.rid, offset: -left, whence: SeekMode.Current });
  }

  #request(len) {
    const answer = invoke('plugin:fs|read', { rid: this.rid, len, bulk: len >= BULK_MIN });
    const bytes = answer.then(bytesOf);
    // Whoever takes the stretch up hears of a failure; until then it waits quietly.
    bytes.catch(() => {});
    return { len, answer, bytes };
  }

  async #readNow(len) {
    return this.#request(len).bytes;
  }

  // The next stretch read ahead: the first one under way if there is one, else at least `len`
  // bytes now. A page that took up a whole stretch and wants more reads the file through: the
  // stretches after this one are asked for at once, each twice as long as the one before up to
  // the most.
  async #nextStretch(len) {
    const ask = (n) => {
      this.#readAhead = Math.min(this.#readAhead * 2, READ_AHEAD_MOST);
      return this.#request(n);
    };
    const stretch = this.#next.shift() || ask(len);
    if (this.#readsThrough) while (this.#next.length < STRETCHES_UNDER_WAY) this.#next.push(ask(this.#readAhead));
    const bytes = await stretch.bytes;
    this.#readsThrough = bytes.byteLength === stretch.len;
    return bytes;
  }

  // Fills `buffer` from the current position; the number of bytes read (all it holds unless the
  // file ends first), or null at the end of the file.
  read(buffer) {
    return this.#inTurn(async () => {
      const want = buffer.byteLength;
      if (want === 0) return 0;
      const target = new Uint8Array(buffer.buffer, buffer.byteOffset, want);
      if (!this.#readAhead) {
        const data = await this.#readNow(want);
        if (data.byteLength === 0) return null;
        target.set(data);
        return data.byteLength;
      }
      let got = 0;
      while (got < want) {
        if (this.#left === 0) {
          this.#ahead = await this.#nextStretch(Math.max(want - got, this.#readAhead));
          this.#at = 0;
          if (this.#ahead.byteLength === 0) break;
        }
        const n = Math.min(want - got, this.#left);
        target.set(this.#ahead.subarray(this.#at, this.#at + n), got);
        this.#at += n;
        got += n;
      }
      return got === 0 ? null : got;
    });
  }

  // The number of bytes written (all of them).
  write(data) {
    return this.#inTurn(async () => {
      await this.#giveBack();
      return invoke('plugin:fs|write', toBytes(data), { headers: { rid: String(this.rid) } });
    });
  }

  // The new position from the start of the file.
  seek(offset, whence) {
    return this.#inTurn(async () => {
      // From the current position means from where the page has read to.
      const left = await this.#dropAhead();
      if (whence === SeekMode.Current) offset -= left;
      return invoke('plugin:fs|seek', { rid: this.rid, offset, whence });
    });
  }

  stat() {
    return this.#inTurn(async () => fileInfo(await invoke('plugin:fs|fstat', { rid: this.rid })));
  }

  truncate(len) {
    return this.#inTurn(async () => {
      await this.#giveBack();
      await invoke('plugin:fs|ftruncate', { rid: this.rid, len });
    });
  }

  close() {
    return this.#inTurn(async () => {
      await this.#dropAhead();
      return super.close();
    });
  }

  async [Symbol.asyncDispose]() {
    await this.close();
  }
}

// options: read, write, append, truncate, create, createNew, mode, baseDir. With no access mode
// named the file is opened for reading.
export async function open(path, options = {}) {
  const opts = withoutUndefined(options);
  const rid = await invoke('plugin:fs|open', { path: pathText(path), options: opts });
  const writes = opts.write || opts.append || opts.truncate || opts.create || opts.createNew;
  return new FileHandle(rid, { readOnly: !writes });
}

// An empty file (emptied if it exists), open for reading and writing.
export async function create(path, options = {}) {
  const rid = await invoke('plugin:fs|create', { path: pathText(path), options: withoutUndefined(options) });
  return new FileHandle(rid);
}

// Writes the whole file. Small contents go in one call as the raw payload; large ones (a long
// recording's PCM) over the byte channel, once the shell has checked the path and opened the
// file. A ReadableStream of byte chunks is written through a file handle as it arrives.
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
  const bytes = toBytes(data);
  if (bytes.byteLength >= BULK_MIN) {
    const transfer = await invoke('plugin:fs|write_file', { path: pathText(path), options: opts, size: bytes.byteLength });
    if (isTransfer(transfer)) return upload(transfer.url, bytes);
  }
  await invoke('plugin:fs|write_file', bytes, {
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
  return bytesOf(await invoke('plugin:fs|read_file', { path: pathText(path), options: withoutUndefined(options), bulk: true }));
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

// Stand-in cloud storage: the upload protocol of the page's upload library, over https with the
// stand-in certificate authority, and public addresses for what was stored.
//
//   POST /                                             form upload (multipart/form-data: file,
//                                                      token, key, fname, crc32)
//   POST   /buckets/<bucket>/objects/<key>/uploads     start a multi-part upload
//   PUT    /buckets/<bucket>/objects/<key>/uploads/<id>/<part>   one part (Content-MD5 checked)
//   POST   /buckets/<bucket>/objects/<key>/uploads/<id>           finish: {parts, fname, ...}
//   DELETE /buckets/<bucket>/objects/<key>/uploads/<id>           abandon
//   GET|HEAD /files/<bucket>/<key>                     the stored object (Range answered)
//   GET|POST /__control                                scenario switch and request log
//
// <key> in the upload paths is URL-safe base64 of the object key ("~" for none); the multi-part
// calls carry "Authorization: UpToken <token>". A token has the storage form
// "<access key>:<signature>:<URL-safe base64 of the upload policy>", the policy naming the
// bucket (scope "bucket" or "bucket:key"), an expiry (deadline, seconds) and optionally the reply
// (returnBody). Its signature is checked by the vendor service that issued it (options.checkToken,
// else the vendor stand-in's own check); a token serves any number of uploads until its deadline.
// A finished upload answers {hash, key}, or what the policy's returnBody makes of its magic
// variables ($(key), $(fname), $(fsize), $(bucket), $(etag), $(mimeType), $(x:<name>)). Every
// part of a multi-part upload but the last holds at least 1 MB.
//
// Objects are written to a temporary file and renamed into place, with their description beside
// them, under <dataDir>/objects; unfinished multi-part uploads keep their parts under
// <dataDir>/uploads until they are finished or abandoned. A finished multi-part upload keeps its
// parts as they came, moved into a folder beside its description (<object>.parts/1, 2, ...) and
// served one after the other, so that finishing an upload of any size moves files instead of
// copying its bytes; its hash is the SHA-1 of its one part, or of its parts' SHA-1s in order.
//
// Scenarios (start({scenario}), setScenario(name, {bytes}), POST /__control {"scenario","bytes"},
// or VLM_STORAGE_SCENARIO for `make run`):
//   "none"                uploads work
//   "upload-interrupted"  the connection of an upload is cut once half of its body has arrived
//                         (for a multi-part upload, half of its first part), or after `bytes`
//                         bytes of the upload when given
//   "expired-as-bad-token"  a token past its deadline is answered 401 "bad token", as an
//                         older form of this stand-in did, where the storage says "expired token"
//   "token-expires-midway"  a token's deadline passes during the upload that uses it: a form
//                         upload is answered 401 "expired token" once its body has arrived; a
//                         multi-part upload's token is taken until half of its first part (or
//                         `bytes` bytes) has arrived, and every later request with it is answered
//                         401 "expired token"
import { createHash, randomBytes } from 'node:crypto';
import {
  closeSync,
  createReadStream,
  createWriteStream,
  existsSync,
  fsyncSync,
  mkdirSync,
  openSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  writeSync,
} from 'node:fs';
import { pipeline } from 'node:stream/promises';
import { join, resolve } from 'node:path';
import { homedir } from 'node:os';
import { crc32 } from 'node:zlib';
import { BodyTooLarge, closeServer, listenHttps, readBody, readBodyBytes, sendJson } from '../lib/http.mjs';
import { readJsonFile, writeJsonFileAtomic } from '../lib/json_file.mjs';
import { settings } from '../lib/settings.mjs';
import { verifyUploadToken } from './vendor.mjs';

// `make run` keeps the service's state in the user's data folder, beside the other stand-ins'.
function defaultDataDir(name) {
  return join(process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share'), 'vlm-standin', name);
}

export const scenarios = ['none', 'upload-interrupted', 'expired-as-bad-token', 'token-expires-midway'];

const FORM_LIMIT = 64 * 1024 * 1024;
const PART_LIMIT = 1024 * 1024 * 1024;
const MIN_PART = 1024 * 1024;
const MAX_PARTS = 10000;
const UPLOAD_LIFETIME_S = 7 * 24 * 3600;

// Writes bytes to a file of their own, flushed, before it is renamed into place.
function writeBytesDurably(path, data) {
  const fd = openSync(path, 'wx', 0o600);
  try {
    writeSync(fd, data);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

// Bulk bytes go to disk in writes of about a mebibyte: written as they come off the socket
// (16 KiB at a time), the small writes, not the network, set the upload's speed.
const WRITE_BATCH = 1024 * 1024;
const streamOptions = { mode: 0o600, highWaterMark: 8 * WRITE_BATCH };

async function* inBatches(source, each) {
  let pending = [];
  let size = 0;
  for await (const chunk of source) {
    each(chunk);
    pending.push(chunk);
    size += chunk.length;
    if (size >= WRITE_BATCH) {
      yield Buffer.concat(pending, size);
      pending = [];
      size = 0;
    }
  }
  if (size > 0) yield Buffer.concat(pending, size);
}

async function fileSha1(path) {
  const sha1 = createHash('sha1');
  for await (const chunk of createReadStream(path, { highWaterMark: WRITE_BATCH })) sha1.update(chunk);
  return sha1.digest('hex');
}

class StorageError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export function urlSafeBase64Decode(text) {
  return Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8');
}

export function urlSafeBase64Encode(text) {
  return Buffer.from(text, 'utf8').toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
}

// The upload policy inside a token, or a 401 when the token is not of the storage form.
export function parseUploadToken(token) {
  const segments = typeof token === 'string' ? token.split(':') : [];
  if (segments.length < 3 || !segments[0]) throw new StorageError(401, 'bad token');
  let policy;
  try {
    policy = JSON.parse(urlSafeBase64Decode(segments[segments.length - 1]));
  } catch (_) {
    throw new StorageError(401, 'bad token');
  }
  if (!policy || typeof policy.scope !== 'string' || !policy.scope) throw new StorageError(401, 'bad token');
  const colon = policy.scope.indexOf(':');
  const bucket = colon < 0 ? policy.scope : policy.scope.slice(0, colon);
  const scopedKey = colon < 0 ? null : policy.scope.slice(colon + 1);
  if (!bucket) throw new StorageError(401, 'bad token');
  return { policy, bucket, scopedKey, accessKey: segments[0] };
}

// Multi-part form fields of a buffered body: {fields, file: {filename, type, data}}.
export function parseFormData(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!m) throw new StorageError(400, 'not a multipart form');
  const boundary = m[1] ?? m[2];
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  const fields = {};
  let file = null;
  // The first delimiter has no leading line break.
  let pos = body.indexOf(`--${boundary}`);
  if (pos < 0) throw new StorageError(400, 'malformed multipart form');
  pos += boundary.length + 2;
  for (;;) {
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') throw new StorageError(400, 'malformed multipart form');
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new StorageError(400, 'malformed multipart form');
    const head = body.subarray(pos, headEnd).toString('utf8');
    const next = body.indexOf(delimiter, headEnd + 4);
    if (next < 0) throw new StorageError(400, 'malformed multipart form');
    const content = body.subarray(headEnd + 4, next);
    const disposition = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? '';
    const name = /\bname="([^"]*)"/i.exec(disposition)?.[1];
    const filename = /\bfilename="([^"]*)"/i.exec(disposition)?.[1];
    if (name !== undefined) {
      if (filename !== undefined) {
        const type = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1] ?? 'application/octet-stream';
        if (name === 'file') file = { filename, type, data: content };
      } else {
        fields[name] = content.toString('utf8');
      }
    }
    pos = next + delimiter.length;
  }
  return { fields, file };
}

function objectId(bucket, key) {
  return createHash('sha256').update(bucket).update('\0').update(key).digest('hex');
}

// A returnBody template filled in as the storage fills it: a magic variable standing alone as a
// JSON value ($(fname)) becomes that value (a string quoted, a number bare), one inside a quoted
// text ("$(key)", "a/$(key)") its text escaped for that string; an unknown variable gives null
// standing alone and nothing inside a string.
export function fillReturnBody(template, values) {
  let out = '';
  let inString = false;
  for (let i = 0; i < template.length; i++) {
    const c = template[i];
    const m = /^\$\(([\w:.-]+)\)/.exec(template.slice(i));
    if (m) {
      const v = values[m[1]];
      if (inString) out += v === undefined || v === null ? '' : JSON.stringify(String(v)).slice(1, -1);
      else out += v === undefined || v === null ? 'null' : JSON.stringify(v);
      i += m[0].length - 1;
      continue;
    }
    out += c;
    if (inString && c === '\\') {
      out += template[i + 1] ?? '';
      i++;
    } else if (c === '"') {
      inString = !inString;
    }
  }
  return out;
}

// The reply the policy asks for, else the storage's own: the object's hash and key.
function replyBody(policy, object) {
  if (typeof policy.returnBody !== 'string' || !policy.returnBody) return { hash: object.hash, key: object.key };
  const values = {
    key: object.key,
    etag: object.hash,
    fsize: object.fsize,
    bucket: object.bucket,
    fname: object.fname ?? '',
    mimeType: object.mimeType,
    ...object.customVars,
  };
  try {
    return JSON.parse(fillReturnBody(policy.returnBody, values));
  } catch (_) {
    throw new StorageError(400, 'returnBody of the upload policy is not JSON');
  }
}

export async function start(options = {}) {
  const configured = new URL(settings.services?.upload ?? 'https://127.0.0.1:18603');
  const host = options.host ?? configured.hostname;
  const dataDir = resolve(options.dataDir ?? defaultDataDir('storage'));
  const objectsDir = join(dataDir, 'objects');
  const uploadsDir = join(dataDir, 'uploads');
  mkdirSync(objectsDir, { recursive: true });
  mkdirSync(uploadsDir, { recursive: true });
  const checkToken = options.checkToken ?? verifyUploadToken;

  let scenario = options.scenario ?? process.env.VLM_STORAGE_SCENARIO ?? 'none';
  let interruptBytes = options.interruptBytes ?? null;
  if (!scenarios.includes(scenario)) throw new Error(`unknown storage scenario: ${scenario}`);
  // Under "token-expires-midway": the tokens whose deadline has passed during their upload.
  const runOut = new Set();
  const setScenario = (name, { bytes } = {}) => {
    if (!scenarios.includes(name)) throw new Error(`unknown storage scenario: ${name}`);
    scenario = name;
    interruptBytes = Number.isFinite(bytes) && bytes > 0 ? bytes : null;
    runOut.clear();
  };
  const log = [];
  const uploads = new Map();
  let publicBase = '';

  // Checks a token for an upload of `key` into `bucket` (when known); returns its policy.
  async function authorize(token, { bucket, key } = {}) {
    const parsed = parseUploadToken(token);
    if (scenario === 'token-expires-midway' && runOut.has(token)) throw new StorageError(401, 'expired token');
    // A token past its deadline is refused as expired, whatever its issuer would say of it now.
    const deadline = Number(parsed.policy.deadline);
    const expired = Number.isFinite(deadline) && deadline * 1000 < Date.now();
    if (expired && scenario !== 'expired-as-bad-token') throw new StorageError(401, 'expired token');
    if (!checkToken) throw new StorageError(401, 'no token check is configured');
    let verdict;
    try {
      verdict = await checkToken(token);
    } catch (_) {
      verdict = false;
    }
    if (!verdict) throw new StorageError(401, 'bad token');
    if (typeof verdict === 'object' && verdict.bucket && verdict.bucket !== parsed.bucket) throw new StorageError(401, 'bad token');
    if (expired) throw new StorageError(401, 'expired token');
    if (bucket !== undefined && bucket !== parsed.bucket) throw new StorageError(401, 'token is not for this bucket');
    if (key !== undefined && parsed.scopedKey !== null && key !== parsed.scopedKey) throw new StorageError(401, 'token is not for this key');
    return parsed;
  }

  function existingObject(bucket, key) {
    const meta = join(objectsDir, `${objectId(bucket, key)}.json`);
    return existsSync(meta) ? readJsonFile(meta, null) : null;
  }

  // Where an object's bytes are: one file, or its parts' folder.
  function dataOf(bucket, key) {
    const id = objectId(bucket, key);
    return { file: join(objectsDir, id), dir: join(objectsDir, `${id}.parts`) };
  }

  // The files that hold an object's bytes, in order, with their sizes.
  function segmentsOf(object) {
    const { file, dir } = dataOf(object.bucket, object.key);
    if (!Array.isArray(object.parts)) return existsSync(file) ? [{ path: file, size: statSync(file).size }] : null;
    return existsSync(dir) ? object.parts.map((size, i) => ({ path: join(dir, String(i + 1)), size })) : null;
  }

  // Puts a finished upload in place as the object and writes its description. `place(target)`
  // moves the upload's bytes to `target`: a file, or a folder of parts when `parts` (their sizes)
  // is given. A token for the whole bucket may add objects but not replace one with other
  // contents; then nothing is moved.
  function commitObject(parsed, { bucket, key, place, parts, hash, fsize, fname, mimeType, customVars }) {
    const old = parsed.scopedKey === null ? existingObject(bucket, key) : null;
    if (old && old.hash !== hash) throw new StorageError(614, 'file exists');
    const { file, dir } = dataOf(bucket, key);
    const object = { bucket, key, hash, fsize, fname, mimeType, customVars, putTime: Date.now(), ...(parts ? { parts } : {}) };
    // A folder cannot be renamed over another: the old one steps aside first.
    const aside = `${dir}.${randomBytes(6).toString('hex')}.old`;
    if (parts && existsSync(dir)) renameSync(dir, aside);
    place(parts ? dir : file);
    writeJsonFileAtomic(join(objectsDir, `${objectId(bucket, key)}.json`), object);
    rmSync(aside, { recursive: true, force: true });
    if (parts) rmSync(file, { force: true });
    else rmSync(dir, { recursive: true, force: true });
    return object;
  }

  // Under "upload-interrupted": cuts the request's connection once `limit` bytes have arrived.
  function interruptAfter(req, limit) {
    if (scenario !== 'upload-interrupted') return;
    let received = 0;
    req.on('data', (d) => {
      received += d.length;
      if (received >= limit) req.socket.destroy();
    });
  }

  async function formUpload(req, res) {
    const length = Number(req.headers['content-length']);
    if (Number.isFinite(length) && length > FORM_LIMIT) throw new StorageError(413, 'file too large for a form upload');
    interruptAfter(req, interruptBytes ?? Math.max(1, Math.floor((length || 2) / 2)));
    // Paused, not cut, past the limit: the refusal is still answered.
    const body = await readBodyBytes(req, FORM_LIMIT, { overLimit: 'pause' }).catch((e) => {
      throw e instanceof BodyTooLarge ? new StorageError(413, 'file too large for a form upload') : e;
    });
    const { fields, file } = parseFormData(body, req.headers['content-type']);
    if (!fields.token) throw new StorageError(401, 'token not specified');
    if (!file) throw new StorageError(400, 'file not specified');
    if (scenario === 'token-expires-midway') runOut.add(fields.token);
    const parsed = await authorize(fields.token, { key: fields.key });
    if (fields.crc32 !== undefined && String(crc32(file.data)) !== fields.crc32) throw new StorageError(406, 'crc32 not match');
    const hash = createHash('sha1').update(file.data).digest('base64url');
    const key = fields.key ?? parsed.scopedKey ?? hash;
    const tmpFile = join(objectsDir, `${randomBytes(8).toString('hex')}.part`);
    writeBytesDurably(tmpFile, file.data);
    let object;
    try {
      object = commitObject(parsed, {
        bucket: parsed.bucket,
        key,
        place: (target) => renameSync(tmpFile, target),
        hash,
        fsize: file.data.length,
        fname: fields.fname ?? file.filename,
        mimeType: file.type,
        customVars: Object.fromEntries(Object.entries(fields).filter(([k]) => k.startsWith('x:'))),
      });
    } finally {
      rmSync(tmpFile, { force: true });
    }
    sendJson(res, 200, replyBody(parsed.policy, object));
  }

  function uploadTokenOf(req) {
    const auth = req.headers.authorization ?? '';
    if (!auth.startsWith('UpToken ')) throw new StorageError(401, 'token not specified');
    return auth.slice('UpToken '.length);
  }

  function decodeKey(encoded) {
    return encoded === '~' ? null : urlSafeBase64Decode(decodeURIComponent(encoded));
  }

  function uploadSession(id) {
    if (!/^[0-9a-f]{32}$/.test(id)) throw new StorageError(612, 'no such uploadId');
    const meta = readJsonFile(join(uploadsDir, id, 'upload.json'), null);
    if (!meta || meta.expireAt * 1000 < Date.now()) throw new StorageError(612, 'no such uploadId');
    return meta;
  }

  async function initUpload(req, res, bucket, key) {
    const token = uploadTokenOf(req);
    const parsed = await authorize(token, { bucket, key: key ?? undefined });
    const id = randomBytes(16).toString('hex');
    const expireAt = Math.floor(Date.now() / 1000) + UPLOAD_LIFETIME_S;
    mkdirSync(join(uploadsDir, id));
    writeJsonFileAtomic(join(uploadsDir, id, 'upload.json'), { bucket, key: key ?? parsed.scopedKey, expireAt });
    sendJson(res, 200, { uploadId: id, expireAt });
  }

  async function uploadPart(req, res, bucket, key, id, partText) {
    const token = uploadTokenOf(req);
    await authorize(token, { bucket, key: key ?? undefined });
    const session = uploadSession(id);
    if (session.bucket !== bucket || (key !== null && session.key !== key)) throw new StorageError(612, 'no such uploadId');
    const part = Number(partText);
    if (!Number.isInteger(part) || part < 1 || part > MAX_PARTS) throw new StorageError(400, 'invalid partNumber');
    const length = Number(req.headers['content-length']);
    if (Number.isFinite(length) && length > PART_LIMIT) throw new StorageError(413, 'part too large');
    // Bytes received for this upload in this run of the service, for the interruption scenario.
    const live = uploads.get(id) ?? { received: 0, interruptAt: null };
    uploads.set(id, live);
    live.interruptAt ??= interruptBytes ?? Math.max(1, Math.floor((length || 2) / 2));
    const md5 = createHash('md5');
    const sha1 = createHash('sha1');
    let size = 0;
    const tmp = join(uploadsDir, id, `${part}.${randomBytes(6).toString('hex')}.tmp`);
    try {
      await pipeline(
        req,
        (source) =>
          inBatches(source, (chunk) => {
            size += chunk.length;
            live.received += chunk.length;
            if (live.received >= live.interruptAt) {
              if (scenario === 'upload-interrupted') req.socket.destroy();
              if (scenario === 'token-expires-midway') runOut.add(token);
            }
            if (size > PART_LIMIT) throw new StorageError(413, 'part too large');
            md5.update(chunk);
            sha1.update(chunk);
          }),
        createWriteStream(tmp, streamOptions),
      );
    } catch (e) {
      rmSync(tmp, { force: true });
      throw e;
    }
    const digest = md5.digest('hex');
    const wanted = req.headers['content-md5'];
    if (wanted && wanted.toLowerCase() !== digest) {
      rmSync(tmp, { force: true });
      throw new StorageError(400, 'Content-MD5 not match');
    }
    renameSync(tmp, join(uploadsDir, id, `${part}`));
    writeJsonFileAtomic(join(uploadsDir, id, `${part}.json`), { etag: digest, size, sha1: sha1.digest('hex') });
    sendJson(res, 200, { etag: digest, md5: digest });
  }

  async function completeUpload(req, res, bucket, key, id) {
    const token = uploadTokenOf(req);
    const parsed = await authorize(token, { bucket, key: key ?? undefined });
    const session = uploadSession(id);
    if (session.bucket !== bucket || (key !== null && session.key !== key)) throw new StorageError(612, 'no such uploadId');
    let body;
    try {
      body = JSON.parse(await readBody(req, 4 * 1024 * 1024));
    } catch (_) {
      throw new StorageError(400, 'invalid JSON body');
    }
    const parts = Array.isArray(body?.parts) ? body.parts : null;
    if (!parts || parts.length === 0) throw new StorageError(400, 'no parts given');
    let previous = 0;
    const saved = [];
    for (const p of parts) {
      if (!Number.isInteger(p?.partNumber) || p.partNumber <= previous) throw new StorageError(400, 'parts out of order');
      previous = p.partNumber;
      const part = readJsonFile(join(uploadsDir, id, `${p.partNumber}.json`), null);
      if (!part || part.etag !== p.etag) throw new StorageError(400, `part ${p.partNumber} not uploaded`);
      // Parts kept from before their SHA-1 was noted are read once more.
      part.sha1 ??= await fileSha1(join(uploadsDir, id, `${p.partNumber}`));
      saved.push(part);
    }
    // Every part but the last holds 1 MB to 1 GB.
    const short = saved.slice(0, -1).findIndex((part) => part.size < MIN_PART);
    if (short >= 0) throw new StorageError(400, `part ${parts[short].partNumber} is smaller than 1 MB`);
    const hash =
      saved.length === 1
        ? Buffer.from(saved[0].sha1, 'hex').toString('base64url')
        : createHash('sha1')
            .update(Buffer.concat(saved.map((part) => Buffer.from(part.sha1, 'hex'))))
            .digest('base64url');
    const object = commitObject(parsed, {
      bucket,
      key: session.key ?? hash,
      parts: saved.map((part) => part.size),
      place: (target) => {
        const assembling = join(objectsDir, `${randomBytes(8).toString('hex')}.assembling`);
        mkdirSync(assembling);
        parts.forEach((p, i) => renameSync(join(uploadsDir, id, `${p.partNumber}`), join(assembling, String(i + 1))));
        renameSync(assembling, target);
      },
      hash,
      fsize: saved.reduce((sum, part) => sum + part.size, 0),
      fname: typeof body.fname === 'string' ? body.fname : '',
      mimeType: typeof body.mimeType === 'string' ? body.mimeType : 'application/octet-stream',
      customVars: body.customVars && typeof body.customVars === 'object' ? body.customVars : {},
    });
    rmSync(join(uploadsDir, id), { recursive: true, force: true });
    uploads.delete(id);
    sendJson(res, 200, replyBody(parsed.policy, object));
  }

  async function abortUpload(req, res, bucket, key, id) {
    const token = uploadTokenOf(req);
    await authorize(token, { bucket, key: key ?? undefined });
    uploadSession(id);
    rmSync(join(uploadsDir, id), { recursive: true, force: true });
    uploads.delete(id);
    sendJson(res, 200, {});
  }

  async function serveObject(req, res, bucket, key) {
    const object = existingObject(bucket, key);
    const segments = object ? segmentsOf(object) : null;
    if (!segments) return sendJson(res, 404, { error: 'no such file or directory' });
    const size = segments.reduce((sum, segment) => sum + segment.size, 0);
    const headers = {
      'content-type': object.mimeType || 'application/octet-stream',
      'accept-ranges': 'bytes',
      etag: `"${object.hash}"`,
    };
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? '');
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
      } else {
        start = Math.max(0, size - Number(range[2]));
      }
      if (start > end || start >= size) {
        res.writeHead(416, { 'content-range': `bytes */${size}` });
        return res.end();
      }
      status = 206;
      headers['content-range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['content-length'] = size === 0 ? 0 : end - start + 1;
    res.writeHead(status, headers);
    if (req.method === 'HEAD' || size === 0) return res.end();
    // The bytes start..end, from the segments they fall in.
    async function* wanted() {
      let offset = 0;
      for (const segment of segments) {
        const from = Math.max(start, offset);
        const to = Math.min(end, offset + segment.size - 1);
        if (from <= to) yield* createReadStream(segment.path, { start: from - offset, end: to - offset, highWaterMark: WRITE_BATCH });
        offset += segment.size;
      }
    }
    await pipeline(wanted, res).catch(() => res.destroy());
  }

  async function route(req, res) {
    const url = new URL(req.url, 'https://storage');
    const path = url.pathname;
    if (path === '/__control') {
      if (req.method === 'POST') {
        const { scenario: name, bytes } = JSON.parse((await readBody(req)) || '{}');
        setScenario(name, { bytes });
      }
      return sendJson(res, 200, { scenario, requests: log });
    }
    if (req.method === 'POST' && path === '/') return formUpload(req, res);
    const m = /^\/buckets\/([^/]+)\/objects\/([^/]+)\/uploads(?:\/([^/]+))?(?:\/([^/]+))?$/.exec(path);
    if (m) {
      const bucket = decodeURIComponent(m[1]);
      let key;
      try {
        key = decodeKey(m[2]);
      } catch (_) {
        throw new StorageError(400, 'invalid key');
      }
      const [, , , id, part] = m;
      if (req.method === 'POST' && !id) return initUpload(req, res, bucket, key);
      if (req.method === 'PUT' && id && part) return uploadPart(req, res, bucket, key, id, part);
      if (req.method === 'POST' && id && !part) return completeUpload(req, res, bucket, key, id);
      if (req.method === 'DELETE' && id && !part) return abortUpload(req, res, bucket, key, id);
      throw new StorageError(405, 'method not allowed');
    }
    const f = /^\/files\/([^/]+)\/(.+)$/.exec(path);
    if (f && (req.method === 'GET' || req.method === 'HEAD')) {
      let bucket;
      let key;
      try {
        bucket = decodeURIComponent(f[1]);
        key = decodeURIComponent(f[2]);
      } catch (_) {
        return sendJson(res, 404, { error: 'no such file or directory' });
      }
      return serveObject(req, res, bucket, key);
    }
    throw new StorageError(404, 'not found');
  }

  const cors = {
    'access-control-allow-origin': '*',
    'access-control-expose-headers': 'x-reqid, content-length, content-range',
  };

  const handler = async (req, res) => {
    const entry = { method: req.method, path: new URL(req.url, 'https://storage').pathname, status: 0, start: Date.now(), end: 0 };
    log.push(entry);
    res.on('close', () => {
      entry.end = Date.now();
    });
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);
    res.setHeader('x-reqid', randomBytes(8).toString('hex'));
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'access-control-allow-methods': 'GET, HEAD, POST, PUT, DELETE',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type, content-md5',
        'access-control-max-age': '600',
      });
      entry.status = 204;
      return res.end();
    }
    res.on('finish', () => {
      entry.status = res.statusCode;
    });
    try {
      await route(req, res);
    } catch (e) {
      if (req.socket.destroyed) return;
      const status = e instanceof StorageError ? e.status : 500;
      if (res.headersSent) return res.destroy();
      // The rest of a refused upload body is read away; the connection then closes.
      if (!req.complete) {
        res.setHeader('connection', 'close');
        req.resume();
      }
      sendJson(res, status, { error: e instanceof StorageError ? e.message : 'internal error' });
    }
  };

  let server;
  try {
    server = await listenHttps(handler, { host, port: options.port ?? Number(configured.port) });
  } catch (e) {
    throw new Error(`the stand-in storage could not listen: ${e.message}`);
  }
  const { port } = server.address();
  const url = `https://${host}:${port}`;
  publicBase = `${url}/files/`;

  return {
    url,
    host: `${host}:${port}`,
    dataDir,
    publicBase: (bucket) => `${publicBase}${encodeURIComponent(bucket)}/`,
    setScenario,
    requests: () => log.map((e) => ({ ...e })),
    clearRequests: () => {
      log.length = 0;
    },
    object(bucket, key) {
      const meta = existingObject(bucket, key);
      return meta ? { ...meta, files: (segmentsOf(meta) ?? []).map((segment) => segment.path) } : null;
    },
    openUploads: () => readdirSync(uploadsDir),
    async stop() {
      await closeServer(server);
    },
  };
}

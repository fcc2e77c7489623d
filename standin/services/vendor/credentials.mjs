// Short-lived credentials the vendor hands out: recognition keys (what the stand-in recognition
// service accepts) and upload tokens for the stand-in cloud storage. Both live in memory only;
// a restart of the service ends them, as their short lives allow.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';

// The storage service's URL-safe base64, padding kept.
const urlSafe = (buffer) => buffer.toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
const fromUrlSafe = (text) => Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');

export class ApiKeys {
  constructor({ ttlMs = 10 * 60 * 1000, now = () => Date.now() } = {}) {
    this.ttlMs = ttlMs;
    this.now = now;
    this.keys = new Map();
  }

  grant(uid) {
    this.prune();
    const key = `sk-standin-${randomBytes(20).toString('hex')}`;
    const expiresAt = this.now() + this.ttlMs;
    this.keys.set(key, { uid, expiresAt });
    return { key, expiresAt };
  }

  // {uid, expiresAt} of a granted key that is still valid, else null.
  lookup(key) {
    if (typeof key !== 'string') return null;
    const entry = this.keys.get(key);
    if (!entry || entry.expiresAt <= this.now()) return null;
    return { ...entry };
  }

  expireAll() {
    this.keys.clear();
  }

  prune() {
    const now = this.now();
    for (const [key, entry] of this.keys) if (entry.expiresAt <= now) this.keys.delete(key);
  }
}

// Upload tokens in the storage service's form "accessKey:sign:policy", where policy is the
// URL-safe base64 of {scope, deadline, returnBody} and sign the URL-safe base64 HMAC-SHA1 of the
// encoded policy under the secret key. The upload library in the page reads the bucket from the
// policy; the returnBody makes the storage answer a finished upload with the object's key and
// the bucket's public base address (`publicBase()`, read at each issue), which the program joins
// into the file's address.
export class UploadTokens {
  constructor({ bucket, publicBase = () => '', ttlSeconds = 3600, now = () => Date.now() }) {
    this.bucket = bucket;
    this.publicBase = publicBase;
    this.ttlSeconds = ttlSeconds;
    this.now = now;
    this.accessKey = `standin-${randomBytes(8).toString('hex')}`;
    this.secretKey = randomBytes(32);
    this.owners = new Map();
  }

  sign(encodedPolicy) {
    return urlSafe(createHmac('sha1', this.secretKey).update(encodedPolicy).digest());
  }

  // `withUrl` false leaves the bucket's address out of the reply, as a vendor may set its policy.
  issue(uid, { withUrl = true } = {}) {
    const deadline = Math.floor(this.now() / 1000) + this.ttlSeconds;
    const url = withUrl ? `,"url":${JSON.stringify(this.publicBase())}` : '';
    const returnBody = `{"key":$(key),"hash":$(etag),"fsize":$(fsize)${url}}`;
    const policy = { scope: this.bucket, deadline, returnBody, nonce: randomBytes(8).toString('hex') };
    const encoded = urlSafe(Buffer.from(JSON.stringify(policy)));
    const token = `${this.accessKey}:${this.sign(encoded)}:${encoded}`;
    this.owners.set(token, uid);
    return token;
  }

  // {bucket, scope, deadline, uid} for a token this service issued that has not expired, else null.
  verify(token) {
    if (typeof token !== 'string') return null;
    const parts = token.split(':');
    if (parts.length !== 3 || parts[0] !== this.accessKey) return null;
    const expected = Buffer.from(this.sign(parts[2]));
    const given = Buffer.from(parts[1]);
    if (expected.length !== given.length || !timingSafeEqual(expected, given)) return null;
    let policy;
    try {
      policy = JSON.parse(fromUrlSafe(parts[2]).toString('utf8'));
    } catch (_) {
      return null;
    }
    if (!Number.isFinite(policy.deadline) || policy.deadline * 1000 <= this.now()) return null;
    const scope = String(policy.scope ?? '');
    return { bucket: scope.split(':')[0], scope, deadline: policy.deadline, uid: this.owners.get(token) ?? null };
  }
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { crc32 } from 'node:zlib';
import * as storage from '../services/storage.mjs';
import { UploadTokens } from '../services/vendor/credentials.mjs';
import { formBody, request, tempDir, tokenIssuer } from '../lib/testing.mjs';

const issuer = tokenIssuer();
const encodeKey = (key) => storage.urlSafeBase64Encode(key);

async function startStorage(t, options = {}) {
  const s = await storage.start({ port: 0, dataDir: tempDir(t), checkToken: issuer.check, ...options });
  t.after(() => s.stop());
  return s;
}

function formUpload(s, { token, key, data, name = 'a.mp3', crc = String(crc32(data)) }) {
  const fields = { token, fname: name, ...(key === undefined ? {} : { key }), ...(crc === null ? {} : { crc32: crc }) };
  const { body, contentType } = formBody(fields, { name, type: 'audio/mpeg', data });
  return request(`${s.url}/`, { method: 'POST', headers: { 'content-type': contentType }, body });
}

const publicAddress = (reply) => reply.url + encodeURIComponent(reply.key);

// Tokens as the vendor issues them: the reply names the object's key and the bucket's base.
const vendorToken = (s, policy = {}) =>
  issuer.issue({ scope: 'media', returnBody: `{"key":$(key),"hash":$(etag),"url":"${s.publicBase('media')}"}`, ...policy });

test('form upload stores the file and serves it at its public address; the token serves until its deadline', async (t) => {
  const s = await startStorage(t);
  const data = randomBytes(300 * 1024);
  const key = `vlmrec_${Date.now()}_会议 录音.mp3`;
  const token = vendorToken(s);
  const r = await formUpload(s, { token, key, data });
  assert.equal(r.status, 200, r.body.toString());
  assert.equal(r.json.key, key);
  assert.match(publicAddress(r.json), /%20/);
  const got = await request(publicAddress(r.json));
  assert.equal(got.status, 200);
  assert.ok(got.body.equals(data));
  assert.equal(got.headers['content-type'], 'audio/mpeg');

  const again = await formUpload(s, { token, key: `${key}.2`, data });
  assert.equal(again.status, 200, 'a token is not spent by its first upload');
  assert.ok(s.object('media', `${key}.2`));
});

test('what a finished upload answers', async (t) => {
  const s = await startStorage(t);
  const data = Buffer.from('RIFF....WAVE');
  const sha1 = createHash('sha1').update(data).digest('base64url');
  const cases = [
    { what: 'no returnBody: hash and key only', policy: {}, want: { hash: sha1, key: 'a.wav' } },
    {
      what: 'bare variables become JSON values',
      policy: { returnBody: '{"key":$(key),"name":$(fname),"size":$(fsize),"bucket":$(bucket),"hash":$(etag),"type":$(mimeType)}' },
      want: { key: 'a.wav', name: 'say "hi".wav', size: data.length, bucket: 'media', hash: sha1, type: 'audio/mpeg' },
    },
    {
      what: 'variables inside a text are escaped into it',
      policy: { returnBody: '{"path":"media/$(key)","name":"$(fname)","size":"$(fsize)"}' },
      want: { path: 'media/a.wav', name: 'say "hi".wav', size: String(data.length) },
    },
    {
      what: 'custom variables and unknown ones',
      policy: { returnBody: '{"who":$(x:who),"none":$(nothing),"in":"[$(nothing)]"}' },
      want: { who: 'me', none: null, in: '[]' },
    },
  ];
  for (const c of cases) {
    const fields = { token: issuer.issue({ scope: 'media', ...c.policy }), key: 'a.wav', fname: 'say "hi".wav', 'x:who': 'me' };
    const { body, contentType } = formBody(fields, { name: 'a.wav', type: 'audio/mpeg', data });
    const r = await request(`${s.url}/`, { method: 'POST', headers: { 'content-type': contentType }, body });
    assert.equal(r.status, 200, `${c.what}: ${r.body}`);
    assert.deepEqual(r.json, c.want, c.what);
  }
  const bad = await formUpload(s, { token: issuer.issue({ scope: 'media', returnBody: '{"key":$(key)' }), key: 'b.wav', data });
  assert.equal(bad.status, 400, 'a returnBody that is not JSON');
});

test('form upload refusals', async (t) => {
  const s = await startStorage(t);
  const data = Buffer.from('some audio bytes');
  const cases = [
    { what: 'forged signature', token: `${issuer.issue({ scope: 'media' }).slice(0, -8)}AAAAAAAA`, status: 401 },
    { what: 'not of the storage form', token: 'opaque-token', status: 401 },
    { what: 'expired', token: issuer.issue({ scope: 'media', deadline: Math.floor(Date.now() / 1000) - 5 }), status: 401, error: 'expired token' },
    { what: 'token for another key', token: issuer.issue({ scope: 'media:other.mp3' }), key: 'mine.mp3', status: 401 },
    { what: 'damaged on the way', token: issuer.issue({ scope: 'media' }), crc: '12345', status: 406, error: 'crc32 not match' },
    { what: 'no token', token: '', status: 401 },
  ];
  for (const c of cases) {
    const r = await formUpload(s, { token: c.token, key: c.key ?? 'k.mp3', data, crc: c.crc });
    assert.equal(r.status, c.status, c.what);
    if (c.error) assert.equal(r.json.error, c.error, c.what);
  }
  assert.equal(s.object('media', 'k.mp3'), null);
});

test('a token past its deadline is answered "expired token" though its issuer no longer vouches for it; the older answer is a scenario', async (t) => {
  let now = Date.now() - 120_000;
  // The vendor's own tokens, which its check refuses once they have expired.
  const tokens = new UploadTokens({ bucket: 'media', ttlSeconds: 60, now: () => now });
  const s = await startStorage(t, { checkToken: (token) => tokens.verify(token) });
  const token = tokens.issue('u1');
  now = Date.now();
  const data = Buffer.from('late audio');
  const strict = await formUpload(s, { token, key: 'late.mp3', data });
  assert.deepEqual([strict.status, strict.json.error], [401, 'expired token']);
  s.setScenario('expired-as-bad-token');
  const kind = await formUpload(s, { token, key: 'late.mp3', data });
  assert.deepEqual([kind.status, kind.json.error], [401, 'bad token']);
});

test('a form upload sent without a length is refused once it outgrows the form limit, and answered', async (t) => {
  const s = await startStorage(t);
  const { body, contentType } = formBody(
    { token: vendorToken(s), key: 'big.mp3' },
    { name: 'big.mp3', type: 'audio/mpeg', data: Buffer.alloc(64 * 1024 * 1024 + 1) },
  );
  const r = await request(`${s.url}/`, { method: 'POST', headers: { 'content-type': contentType, 'transfer-encoding': 'chunked' }, body });
  assert.deepEqual([r.status, r.json], [413, { error: 'file too large for a form upload' }]);
  assert.equal(s.object('media', 'big.mp3'), null);
  assert.equal((await formUpload(s, { token: vendorToken(s), key: 'small.mp3', data: Buffer.from('audio') })).status, 200);
});

async function multipart(s, { token, key, parts, bucket = 'media', md5 = true }) {
  const base = `${s.url}/buckets/${bucket}/objects/${encodeKey(key)}/uploads`;
  const auth = { authorization: `UpToken ${token}` };
  const init = await request(base, { method: 'POST', headers: auth });
  assert.equal(init.status, 200, init.body.toString());
  const { uploadId } = init.json;
  // Parts go up three at a time, finishing in any order.
  const replies = await Promise.all(
    parts.map((p, i) =>
      request(`${base}/${uploadId}/${i + 1}`, {
        method: 'PUT',
        headers: { ...auth, 'content-type': 'application/octet-stream', ...(md5 ? { 'content-md5': createHash('md5').update(p).digest('hex') } : {}) },
        body: p,
      }),
    ),
  );
  return { base, auth, uploadId, replies };
}

test('multi-part upload puts the parts together in order', async (t) => {
  const s = await startStorage(t);
  const parts = [randomBytes(4 * 1024 * 1024), randomBytes(4 * 1024 * 1024), randomBytes(123457)];
  const token = vendorToken(s);
  const key = 'vlmrec_1_long talk.mp4';
  const { base, auth, uploadId, replies } = await multipart(s, { token, key, parts });
  for (const r of replies) assert.equal(r.status, 200, r.body.toString());
  const done = await request(`${base}/${uploadId}`, {
    method: 'POST',
    headers: { ...auth, 'content-type': 'application/json' },
    body: JSON.stringify({ parts: replies.map((r, i) => ({ etag: r.json.etag, partNumber: i + 1 })), fname: 'long talk.mp4', mimeType: 'video/mp4' }),
  });
  assert.equal(done.status, 200, done.body.toString());
  const whole = Buffer.concat(parts);
  assert.equal(s.object('media', key).fsize, whole.length);
  assert.ok(Buffer.concat(s.object('media', key).files.map((f) => readFileSync(f))).equals(whole));
  assert.deepEqual(s.openUploads(), []);
  assert.ok((await request(publicAddress(done.json))).body.equals(whole));

  // The parts are kept as they came: ranges across their seams are served whole.
  const seam = 4 * 1024 * 1024;
  const ranges = [
    [`bytes=-100`, whole.length - 100, whole.length - 1],
    [`bytes=${seam - 10}-${seam + 9}`, seam - 10, seam + 9],
    [`bytes=${seam}-`, seam, whole.length - 1],
  ];
  for (const [range, from, to] of ranges) {
    const got = await request(publicAddress(done.json), { headers: { range } });
    assert.equal(got.status, 206, range);
    assert.ok(got.body.equals(whole.subarray(from, to + 1)), range);
    assert.equal(got.headers['content-range'], `bytes ${from}-${to}/${whole.length}`, range);
  }

  // One part: its hash is the content's SHA-1, as for a form upload; the object can be replaced
  // through a token for its key.
  const single = randomBytes(1000);
  const again = await multipart(s, { token: vendorToken(s, { scope: `media:${key}` }), key, parts: [single] });
  const replaced = await request(`${again.base}/${again.uploadId}`, {
    method: 'POST',
    headers: { ...again.auth, 'content-type': 'application/json' },
    body: JSON.stringify({ parts: [{ etag: again.replies[0].json.etag, partNumber: 1 }] }),
  });
  assert.equal(replaced.status, 200, replaced.body.toString());
  assert.equal(replaced.json.hash, createHash('sha1').update(single).digest('base64url'));
  assert.ok((await request(publicAddress(done.json))).body.equals(single));
});

test('multi-part refusals', async (t) => {
  const s = await startStorage(t);
  const token = issuer.issue({ scope: 'media' });
  const part = Buffer.from('part one');
  const { base, auth, uploadId } = await multipart(s, { token, key: 'x.mp3', parts: [] });
  const put = (n, headers = {}, id = uploadId) => request(`${base}/${id}/${n}`, { method: 'PUT', headers: { ...auth, ...headers }, body: part });
  const finish = (parts) => request(`${base}/${uploadId}`, { method: 'POST', headers: auth, body: JSON.stringify({ parts }) });

  assert.equal((await put(1, { 'content-md5': 'd41d8cd98f00b204e9800998ecf8427e' })).status, 400, 'damaged part');
  assert.equal((await put(1, {}, 'f'.repeat(32))).status, 612, 'unknown upload');
  assert.equal((await put(0)).status, 400, 'part number 0');
  const one = await put(1);
  assert.equal(one.status, 200);
  assert.equal(
    (
      await finish([
        { etag: one.json.etag, partNumber: 1 },
        { etag: 'x', partNumber: 2 },
      ])
    ).status,
    400,
    'missing part',
  );
  assert.equal((await finish([{ etag: 'wrong', partNumber: 1 }])).status, 400, 'wrong etag');
  // A part under 1 MB may only be the last.
  const two = await put(2);
  const short = await finish([
    { etag: one.json.etag, partNumber: 1 },
    { etag: two.json.etag, partNumber: 2 },
  ]);
  assert.equal(short.status, 400, 'a short part before the last');
  assert.match(short.json.error, /part 1 is smaller than 1 MB/);
  const other = await request(`${s.url}/buckets/other/objects/${encodeKey('x.mp3')}/uploads`, { method: 'POST', headers: auth });
  assert.equal(other.status, 401, 'another bucket');
  assert.equal((await request(`${base}/${uploadId}`, { method: 'DELETE', headers: auth })).status, 200);
  assert.equal((await put(2)).status, 612, 'abandoned upload');
});

test('an interrupted upload stores nothing and leaves the token for the next try', async (t) => {
  const s = await startStorage(t, { scenario: 'upload-interrupted' });
  const token = issuer.issue({ scope: 'media' });
  const data = randomBytes(2 * 1024 * 1024);
  await assert.rejects(formUpload(s, { token, key: 'cut.mp3', data }), /socket hang up|ECONNRESET|EPIPE/);
  assert.equal(s.object('media', 'cut.mp3'), null);

  const { replies } = await multipart(s, { token, key: 'cut2.mp3', parts: [randomBytes(1024 * 1024)] }).catch((e) => ({ replies: [e] }));
  assert.ok(replies[0] instanceof Error, 'the part upload is cut');

  s.setScenario('none');
  const r = await formUpload(s, { token, key: 'cut.mp3', data });
  assert.equal(r.status, 200);
});

test('a token that runs out during its upload is answered "expired token" from then on, and stores nothing', async (t) => {
  const s = await startStorage(t, { scenario: 'token-expires-midway' });
  const data = randomBytes(64 * 1024);
  const form = await formUpload(s, { token: vendorToken(s), key: 'late.mp3', data });
  assert.deepEqual([form.status, form.json.error], [401, 'expired token']);

  // The first part is taken; the token runs out while it arrives.
  const token = vendorToken(s);
  const { base, auth, uploadId, replies } = await multipart(s, { token, key: 'long.mp3', parts: [randomBytes(1024 * 1024)] });
  assert.equal(replies[0].status, 200);
  const put = await request(`${base}/${uploadId}/2`, { method: 'PUT', headers: auth, body: data });
  const finish = await request(`${base}/${uploadId}`, {
    method: 'POST',
    headers: auth,
    body: JSON.stringify({ parts: [{ etag: replies[0].json.etag, partNumber: 1 }] }),
  });
  assert.deepEqual(
    [put, finish].map((r) => [r.status, r.json.error]),
    [
      [401, 'expired token'],
      [401, 'expired token'],
    ],
  );
  assert.equal(s.object('media', 'late.mp3'), null);
  assert.equal(s.object('media', 'long.mp3'), null);

  s.setScenario('none');
  assert.equal((await formUpload(s, { token: vendorToken(s), key: 'late.mp3', data })).status, 200);
});

test('objects survive a restart', async (t) => {
  const dataDir = tempDir(t);
  const first = await storage.start({ port: 0, dataDir, checkToken: issuer.check });
  const token = vendorToken(first);
  const data = Buffer.from('kept across restarts');
  const r = await formUpload(first, { token, key: 'kept.txt', data });
  await first.stop();
  const second = await storage.start({ port: 0, dataDir, checkToken: issuer.check });
  t.after(() => second.stop());
  const address = `${second.publicBase('media')}${encodeURIComponent(r.json.key)}`;
  assert.ok((await request(address)).body.equals(data));
  assert.equal((await formUpload(second, { token, key: 'again.txt', data })).status, 200);
});

test('the page may call it from its own origin', async (t) => {
  const s = await startStorage(t);
  const r = await request(`${s.url}/buckets/media/objects/~/uploads/abc/1`, {
    method: 'OPTIONS',
    headers: {
      origin: 'corvane://localhost',
      'access-control-request-method': 'PUT',
      'access-control-request-headers': 'authorization,content-md5,content-type',
    },
  });
  assert.equal(r.status, 204);
  assert.equal(r.headers['access-control-allow-origin'], '*');
  assert.match(r.headers['access-control-allow-methods'], /PUT/);
  assert.match(r.headers['access-control-allow-headers'], /content-md5/);
  assert.equal((await request(`${s.url}/files/media/nothing`)).status, 404);
});

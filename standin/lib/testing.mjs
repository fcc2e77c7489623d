// What the stand-in services' tests (and the front end's tests against them) share: https requests that trust the stand-in authority,
// fresh data folders, and upload tokens of the storage form signed with a test secret.
import https from 'node:https';
import { createHmac, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ensureCerts } from '../make_certs.mjs';

const ca = readFileSync(ensureCerts().caCert);

export function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((res, rej) => {
    const req = https.request(url, { method, headers, ca }, (r) => {
      const parts = [];
      r.on('data', (d) => parts.push(d));
      r.on('end', () => {
        const buf = Buffer.concat(parts);
        let json;
        try {
          json = JSON.parse(buf.toString('utf8'));
        } catch (_) {
          json = undefined;
        }
        res({ status: r.statusCode, headers: r.headers, body: buf, json });
      });
      r.on('error', rej);
    });
    req.on('error', rej);
    req.end(body);
  });
}

export function tempDir(t, prefix = 'vlm-standin-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const b64 = (text) => Buffer.from(text).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');

// Tokens as a vendor issues them, and the vendor's check of its own signature.
export function tokenIssuer(secret = 'test secret') {
  const sign = (encoded) => createHmac('sha1', secret).update(encoded).digest('base64').replace(/\+/g, '-').replace(/\//g, '_');
  return {
    issue(policy) {
      // A nonce keeps two tokens of the same second apart: each serves one upload.
      const encoded = b64(JSON.stringify({ deadline: Math.floor(Date.now() / 1000) + 3600, nonce: randomBytes(8).toString('hex'), ...policy }));
      return `test-ak:${sign(encoded)}:${encoded}`;
    },
    check(token) {
      const [, signature, encoded] = token.split(':');
      return signature === sign(encoded);
    },
  };
}

export function formBody(fields, file) {
  const boundary = `----vlmtest${Date.now()}`;
  const parts = [];
  for (const [name, value] of Object.entries(fields)) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`));
  }
  if (file) {
    parts.push(Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${file.name}"\r\nContent-Type: ${file.type}\r\n\r\n`));
    parts.push(file.data, Buffer.from('\r\n'));
  }
  parts.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(parts), contentType: `multipart/form-data; boundary=${boundary}` };
}

// A recogniser for the service's own tests: every stretch of sound louder than a whisper is one
// word, at the times the PCM gives. It lets the tests check the times, lengths and the no-speech
// path through the real download and decoding.
export const soundEngine = {
  async recognize(pcmFile) {
    const pcm = readFileSync(pcmFile);
    const frame = 320; // 20 ms
    const words = [];
    let open = null;
    for (let i = 0; i * frame * 2 < pcm.length; i++) {
      let sum = 0;
      const n = Math.min(frame, (pcm.length - i * frame * 2) / 2);
      for (let j = 0; j < n; j++) sum += pcm.readInt16LE((i * frame + j) * 2) ** 2;
      const loud = Math.sqrt(sum / n) > 500;
      if (loud && !open) open = { begin_time: i * 20 };
      if (!loud && open) {
        words.push({ ...open, end_time: i * 20, text: 'sound' });
        open = null;
      }
    }
    if (open) words.push({ ...open, end_time: Math.round(pcm.length / 32), text: 'sound' });
    return words.map((w) => ({ begin_time: w.begin_time, end_time: w.end_time, words: [{ ...w, punctuation: '.' }] }));
  },
};

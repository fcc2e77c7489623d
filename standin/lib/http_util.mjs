// Small helpers the stand-in services share: JSON replies, request bodies with a size limit,
// atomic file writes and the https options of the stand-in certificate authority.
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { ensureCerts } from '../make_certs.mjs';

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', 'content-length': body.length, ...headers });
  res.end(body);
}

export class BodyTooLarge extends Error {}

// The whole request body, refused once it passes `limit` bytes.
export function readBody(req, limit = 16 * 1024 * 1024) {
  return new Promise((res, rej) => {
    const parts = [];
    let size = 0;
    req.on('data', (d) => {
      size += d.length;
      if (size > limit) {
        req.pause();
        rej(new BodyTooLarge(`request body over ${limit} bytes`));
        return;
      }
      parts.push(d);
    });
    req.on('end', () => res(Buffer.concat(parts)));
    req.on('error', rej);
    req.on('close', () => {
      if (!req.complete) rej(new Error('the request was cut off'));
    });
  });
}

// Writes a file so that readers see either the old or the new contents, never a part.
export function writeFileAtomic(path, data) {
  const tmp = `${path}.${randomBytes(6).toString('hex')}.tmp`;
  const fd = openSync(tmp, 'w', 0o600);
  try {
    writeSync(fd, typeof data === 'string' ? Buffer.from(data) : data);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  try {
    renameSync(tmp, path);
  } catch (e) {
    rmSync(tmp, { force: true });
    throw e;
  }
}

export function readJsonFile(path, fallback) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (_) {
    return fallback;
  }
}

export function tlsOptions() {
  const { serverCert, serverKey } = ensureCerts();
  return { cert: readFileSync(serverCert), key: readFileSync(serverKey) };
}

export function listen(server, port, host) {
  return new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(port, host, () => {
      server.off('error', rej);
      res(server.address().port);
    });
  });
}

export function closeServer(server) {
  return new Promise((res) => {
    server.close(() => res());
    server.closeAllConnections?.();
  });
}

// Small helpers for the stand-in services' https servers: bodies with a size limit, JSON and
// HTML replies, listening on loopback with the stand-in certificate.
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { ensureCerts } from '../make_certs.mjs';

export class BodyTooLarge extends Error {}

// A request's whole body as bytes, refused with BodyTooLarge once it passes `limit` bytes. The
// connection of a body over the limit is then cut (`overLimit: 'cut'`), or the request is only
// paused (`overLimit: 'pause'`) so that the caller can still answer it. A request whose
// connection goes before its body has come is refused too.
export function readBodyBytes(req, limit = 64 * 1024, { overLimit = 'cut' } = {}) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new BodyTooLarge(`body larger than ${limit} bytes`));
        if (overLimit === 'pause') req.pause();
        else req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
    req.on('close', () => {
      if (!req.complete) reject(new Error('the request was cut off'));
    });
  });
}

// The body as UTF-8 text, with the limit and options of readBodyBytes.
export async function readBody(req, limit, options) {
  return (await readBodyBytes(req, limit, options)).toString('utf8');
}

// A JSON reply that no cache keeps, unless `headers` says otherwise; a header given as null is
// left out.
export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  const all = { 'content-type': 'application/json; charset=utf-8', 'content-length': body.length, 'cache-control': 'no-store', ...headers };
  res.writeHead(status, Object.fromEntries(Object.entries(all).filter(([, v]) => v !== null)));
  res.end(body);
}

export function sendText(res, status, contentType, text, headers = {}) {
  const body = Buffer.from(text);
  res.writeHead(status, { 'content-type': contentType, 'content-length': body.length, ...headers });
  res.end(body);
}

export function sendHtml(res, status, html, headers = {}) {
  sendText(res, status, 'text/html; charset=utf-8', html, { 'cache-control': 'no-store', ...headers });
}

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// An https server on host:port (0 picks a free port) with the stand-in certificate.
export async function listenHttps(handler, { host = '127.0.0.1', port = 0 } = {}) {
  const { serverCert, serverKey } = ensureCerts();
  const server = https.createServer({ cert: readFileSync(serverCert), key: readFileSync(serverKey) }, handler);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  return server;
}

export function closeServer(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections?.();
  });
}

// Small helpers for the stand-in services' https servers: bodies with a size limit, JSON and
// HTML replies, listening on loopback with the stand-in certificate.
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { ensureCerts } from '../make_certs.mjs';

export class BodyTooLarge extends Error {}

export function readBody(req, limit = 64 * 1024) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new BodyTooLarge(`body larger than ${limit} bytes`));
        req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
    req.on('error', reject);
  });
}

export function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': body.length,
    'cache-control': 'no-store',
    ...headers,
  });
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

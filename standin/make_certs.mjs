// Generates the stand-in services' certificate authority and their server certificate for
// 127.0.0.1 and localhost with the openssl tool, once per machine, into certs/: ca.pem (which
// the program trusts besides the system store), server.pem and server-key.pem. Existing files
// are kept while the server certificate is valid for at least another 30 days.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const certsDir = join(import.meta.dirname, 'certs');
export const caCert = join(certsDir, 'ca.pem');
export const serverCert = join(certsDir, 'server.pem');
export const serverKey = join(certsDir, 'server-key.pem');
const caKey = join(certsDir, 'ca-key.pem');

const openssl = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });

function stillValid() {
  if (![caCert, serverCert, serverKey].every(existsSync)) return false;
  try {
    openssl(['x509', '-in', serverCert, '-noout', '-checkend', String(30 * 24 * 3600)]);
    openssl(['verify', '-CAfile', caCert, serverCert]);
    return true;
  } catch (_) {
    return false;
  }
}

export function ensureCerts() {
  if (stillValid()) return { caCert, serverCert, serverKey };
  mkdirSync(certsDir, { recursive: true });
  const ext = join(certsDir, 'server.ext');
  const csr = join(certsDir, 'server.csr');
  openssl([
    'req',
    '-x509',
    '-newkey',
    'rsa:2048',
    '-nodes',
    '-sha256',
    '-days',
    '3650',
    '-keyout',
    caKey,
    '-out',
    caCert,
    '-subj',
    '/CN=vlm stand-in services CA',
    '-addext',
    'basicConstraints=critical,CA:TRUE',
    '-addext',
    'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  openssl(['req', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-keyout', serverKey, '-out', csr, '-subj', '/CN=127.0.0.1']);
  writeFileSync(
    ext,
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '',
    ].join('\n'),
  );
  openssl(['x509', '-req', '-sha256', '-days', '825', '-in', csr, '-CA', caCert, '-CAkey', caKey, '-CAcreateserial', '-out', serverCert, '-extfile', ext]);
  for (const f of [ext, csr, join(certsDir, 'ca.srl')]) rmSync(f, { force: true });
  return { caCert, serverCert, serverKey };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  ensureCerts();
  console.log(`stand-in certificate authority: ${caCert}`);
}

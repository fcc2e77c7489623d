// Generates the stand-in update feed's signing key pair with the real minisign tool, once per
// machine: keys/update.key (no password), keys/update.pub, and keys/update.pub.base64, the
// base64 text of the public key file that a build compiles in when the installation settings
// name no key of their own. An existing pair is kept, so the built program keeps matching it.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

export const keysDir = join(import.meta.dirname, 'keys');
export const secretKey = join(keysDir, 'update.key');
export const publicKey = join(keysDir, 'update.pub');
export const publicKeyBase64 = join(keysDir, 'update.pub.base64');

export function ensureKeys() {
  mkdirSync(keysDir, { recursive: true });
  if (!existsSync(secretKey) || !existsSync(publicKey)) {
    try {
      execFileSync('minisign', ['-G', '-f', '-W', '-p', publicKey, '-s', secretKey], { stdio: ['ignore', 'ignore', 'pipe'] });
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error('minisign is not installed (Debian package "minisign")');
      throw e;
    }
  }
  const text = Buffer.from(readFileSync(publicKey)).toString('base64');
  if (!existsSync(publicKeyBase64) || readFileSync(publicKeyBase64, 'utf8').trim() !== text) {
    writeFileSync(publicKeyBase64, `${text}\n`);
  }
  return { secretKey, publicKey, publicKeyBase64: text };
}

// Signs a file with the stand-in key; gives the base64 text of its .minisig file.
// The signature file goes to `out` (default: beside the file).
export function sign(file, { legacy = false, trustedComment, out = `${file}.minisig` } = {}) {
  ensureKeys();
  const args = ['-S', '-s', secretKey, '-m', file, '-x', out];
  if (legacy) args.push('-l');
  if (trustedComment) args.push('-t', trustedComment);
  execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  return readFileSync(out).toString('base64');
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  ensureKeys();
  console.log(`update signing key: ${publicKey}`);
}

// The installation settings a build may take. Settings that name only loopback addresses are the
// stand-ins' (development and tests) and may rely on what `make` generates on this machine: the
// stand-ins' certificate authority and update signing key. A settings file that names any service
// beyond loopback is a build for the real services, and is refused when it would still carry
// something of the stand-ins: no update key of its own (the build would embed the stand-in feed's
// key), the stand-ins' authority, or a service left on loopback (every upload would go to this
// machine). Run by both builds: `node config/settings_check.mjs <file>` exits 1 with the reasons.
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { isAbsolute, join, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

export const projectRoot = resolve(import.meta.dirname, '..');
const standinDir = join(projectRoot, 'standin');
const standinPubkeyFile = join(standinDir, 'keys', 'update.pub.base64');

// Every setting with a value, by its dotted name ("services.upload"), arrays as they are.
export function flatten(value, prefix = '') {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return prefix ? { [prefix]: value } : {};
  return Object.fromEntries(Object.entries(value).flatMap(([k, v]) => Object.entries(flatten(v, prefix ? `${prefix}.${k}` : k))));
}

function hostOf(text) {
  if (typeof text !== 'string' || !/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) return null;
  try {
    return new URL(text).hostname.replace(/^\[|\]$/g, '');
  } catch (_) {
    return null;
  }
}

const isLoopback = (host) => host === 'localhost' || host.endsWith('.localhost') || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);

// The addresses a setting holds, with the setting's name (an array's entries as "feeds[1]").
function addresses(flat) {
  const out = [];
  for (const [name, value] of Object.entries(flat)) {
    const values = Array.isArray(value) ? value.map((v, i) => [`${name}[${i}]`, v]) : [[name, value]];
    for (const [label, v] of values) {
      const host = hostOf(v);
      if (host) out.push({ name: label, host });
    }
  }
  return out;
}

function samePath(a, b) {
  try {
    return realpathSync(a) === realpathSync(b);
  } catch (_) {
    return resolve(a) === resolve(b);
  }
}

// The reasons a settings object cannot be built, each beginning with the setting it names; none for
// loopback-only settings.
export function settingsProblems(settings) {
  const flat = flatten(settings);
  const named = addresses(flat);
  if (!named.some((a) => !isLoopback(a.host))) return [];
  const problems = [];
  const pubkey = String(flat['updater.pubkey'] ?? '').trim();
  if (!pubkey) problems.push('updater.pubkey is empty: a build for outside services carries an update key of its own');
  else if (existsSync(standinPubkeyFile) && readFileSync(standinPubkeyFile, 'utf8').trim() === pubkey)
    problems.push("updater.pubkey is the stand-in feeds' key: a build for outside services carries an update key of its own");
  const ca = String(flat['tls.extra_ca_file'] ?? '');
  if (ca) {
    const file = isAbsolute(ca) ? ca : join(projectRoot, ca);
    const inside = resolve(file).startsWith(standinDir + sep) || samePath(file, join(standinDir, 'certs', 'ca.pem'));
    if (inside) problems.push(`tls.extra_ca_file names the stand-ins' certificate authority (${ca}): leave it empty`);
  }
  for (const a of named.filter((x) => isLoopback(x.host)))
    problems.push(
      `${a.name} names ${a.host}, a loopback address, while other services are outside: name the service's own address${a.name === 'services.upload' ? ", or leave it empty for the bucket region's own upload hosts" : ''}`,
    );
  return problems;
}

// Throws an error naming the settings' file and every problem of theirs.
export function refuseUnbuildable(file, settings) {
  const problems = settingsProblems(settings);
  if (problems.length) throw new Error(`${file} cannot be built:\n${problems.map((p) => `  - ${p}`).join('\n')}`);
  return settings;
}

export const checkSettingsFile = (file) => refuseUnbuildable(file, JSON.parse(readFileSync(file, 'utf8')));

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  try {
    checkSettingsFile(process.argv[2] ?? join(projectRoot, 'config', 'settings.json'));
  } catch (e) {
    console.error(e.message);
    process.exit(1);
  }
}

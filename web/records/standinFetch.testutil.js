// For the tests: a fetch over Node's https that trusts the stand-in authority, standing in for
// the shell's HTTP plugin (which runs outside the web view as well).
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { ensureCerts } from '../../standin/make_certs.mjs';

const ca = readFileSync(ensureCerts().caCert);

export function standinFetch(url, init = {}) {
  const headers = Object.fromEntries((init.headers ?? []).map(([k, v]) => [k, v]));
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: init.method ?? 'GET', headers, ca }, (r) => {
      const parts = [];
      r.on('data', (d) => parts.push(d));
      r.on('end', () => resolve(new Response(r.statusCode === 204 ? null : Buffer.concat(parts), { status: r.statusCode, statusText: r.statusMessage })));
      r.on('error', reject);
    });
    req.on('error', (e) => reject(new Error(`error sending request for url (${url}): ${e.message}`)));
    req.end(init.body);
  });
}

// The stand-in storage and transcription service on free ports, with the sound recogniser of
// the stand-in tests, and WAV files made with sox uploaded to the storage.
export async function startStandins() {
  const { execFileSync } = await import('node:child_process');
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const storageService = await import('../../standin/services/storage.mjs');
  const transcriptionService = await import('../../standin/services/transcription.mjs');
  const { formBody, soundEngine, tokenIssuer } = await import('../../standin/lib/testing.mjs');
  const issuer = tokenIssuer();
  const keys = new Set(['good-key', 'fresh-key']);
  const dir = mkdtempSync(join(tmpdir(), 'vlm-records-'));
  const store = await storageService.start({ port: 0, dataDir: join(dir, 'storage'), checkToken: issuer.check });
  const asr = await transcriptionService.start({
    port: 0,
    dataDir: join(dir, 'asr'),
    checkKey: (k) => (keys.has(k) ? { uid: 'u1' } : false),
    engine: soundEngine,
    queueDelayMs: 10,
  });
  return {
    store,
    asr,
    // The recognition keys the service takes, all of one user: a test may expire one.
    keys,
    // The public address of a sox-made WAV (`effect` as sox takes it) stored in the storage.
    async upload(name, effect) {
      const file = join(dir, name);
      execFileSync('sox', ['-n', '-r', '16000', '-c', '1', file, ...effect]);
      // A token as the vendor issues it: the reply names the key and the bucket's base address.
      const token = issuer.issue({ scope: 'media', returnBody: `{"key":$(key),"url":"${store.publicBase('media')}"}` });
      const { body, contentType } = formBody({ token, key: name }, { name, type: 'audio/wav', data: readFileSync(file) });
      const r = await standinFetch(`${store.url}/`, { method: 'POST', headers: [['content-type', contentType]], body });
      const reply = await r.json();
      if (r.status !== 200) throw new Error(`the stand-in storage refused the upload: ${JSON.stringify(reply)}`);
      return reply.url + encodeURIComponent(reply.key);
    },
    async stop() {
      await asr.stop();
      await store.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const speech = ['synth', '1.5', 'sine', '440', 'vol', '0.5', 'pad', '0.5', '0.5'];
export const silence = ['trim', '0', '2'];

// Slows the queries a little, so that a job runs on between the (unslept) polling waits.
export function queriesGiveJobsTime(fetchMock) {
  fetchMock.mockImplementation(async (url, init) => {
    if (url.includes('/tasks/')) await new Promise((r) => setTimeout(r, 150));
    return standinFetch(url, init);
  });
}

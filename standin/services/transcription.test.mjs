import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as storage from '../services/storage.mjs';
import * as transcription from '../services/transcription.mjs';
import { formBody, request, soundEngine, tempDir, tokenIssuer } from '../lib/testing.mjs';

const keys = { 'key-a': { uid: 'a' }, 'key-b': { uid: 'b' } };
const checkKey = (k) => keys[k] ?? false;
const issuer = tokenIssuer();
// An upload token as the vendor issues it: the reply names the key and the bucket's base.
const uploadToken = (store) => issuer.issue({ scope: 'media', returnBody: `{"key":$(key),"url":"${store.publicBase('media')}"}` });

async function services(t, options = {}) {
  const dir = tempDir(t);
  const store = await storage.start({ port: 0, dataDir: join(dir, 'storage'), checkToken: issuer.check });
  const asr = await transcription.start({ port: 0, dataDir: join(dir, 'asr'), checkKey, engine: soundEngine, queueDelayMs: 20, ...options });
  t.after(async () => {
    await asr.stop();
    await store.stop();
  });
  return { store, asr, dir };
}

// A WAV made with sox, uploaded to the stand-in storage: its public address.
async function uploadedAudio(t, store, soxEffect, name = 'speech.wav') {
  const file = join(tempDir(t), name);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', file, ...soxEffect]);
  const data = readFileSync(file);
  const { body, contentType } = formBody({ token: uploadToken(store), key: name, fname: name }, { name, type: 'audio/wav', data });
  const r = await request(`${store.url}/`, { method: 'POST', headers: { 'content-type': contentType }, body });
  assert.equal(r.status, 200, r.body.toString());
  return r.json.url + encodeURIComponent(r.json.key);
}

const json = (key, extra = {}) => ({ authorization: `Bearer ${key}`, 'content-type': 'application/json', ...extra });

async function submit(asr, urls, { key = 'key-a', headers = { 'x-dashscope-async': 'enable' }, body } = {}) {
  return request(`${asr.url}/services/audio/asr/transcription`, {
    method: 'POST',
    headers: json(key, headers),
    body: body ?? JSON.stringify({ model: 'fun-asr', input: { file_urls: urls }, parameters: { channel_id: [0], diarization_enabled: false } }),
  });
}

const query = (asr, id, key = 'key-a') => request(`${asr.url}/tasks/${id}`, { method: 'POST', headers: json(key) });

test('a job runs in the background and its result document holds the speech it found', async (t) => {
  // Long enough in the queue for the first query to find it waiting on a busy machine.
  const { store, asr } = await services(t, { queueDelayMs: 1000 });
  // 1 s of silence, 1.5 s of tone, 1.5 s of silence.
  const media = await uploadedAudio(t, store, ['synth', '1.5', 'sine', '440', 'vol', '0.5', 'pad', '1', '1.5'], '会议 录音.wav');
  const s = await submit(asr, [media]);
  assert.equal(s.status, 200, s.body.toString());
  const id = s.json.output.task_id;
  assert.equal(s.json.output.task_status, 'PENDING');
  assert.equal((await query(asr, id)).json.output.task_status, 'PENDING');
  assert.equal(await asr.waitForStatus(id, ['SUCCEEDED', 'FAILED']), 'SUCCEEDED');

  const q = await query(asr, id);
  assert.equal(q.json.output.task_status, 'SUCCEEDED');
  const [entry] = q.json.output.results;
  assert.equal(entry.file_url, media);
  assert.equal(entry.subtask_status, 'SUCCEEDED');
  const doc = await request(entry.transcription_url);
  assert.equal(doc.status, 200);
  const { properties, transcripts } = doc.json;
  assert.ok(Math.abs(properties.original_duration_in_milliseconds - 4000) <= 20, String(properties.original_duration_in_milliseconds));
  const [sentence] = transcripts[0].sentences;
  assert.ok(Math.abs(sentence.begin_time - 1000) <= 40 && Math.abs(sentence.end_time - 2500) <= 40, JSON.stringify(sentence));
  assert.equal(transcripts[0].content_duration_in_milliseconds, sentence.end_time - sentence.begin_time);
  assert.equal(transcripts[0].text, 'sound.');
  assert.deepEqual(Object.keys(sentence.words[0]).sort(), ['begin_time', 'end_time', 'punctuation', 'text']);
});

test('a result address is signed and lives a while; a fresh query gives a fresh one', async (t) => {
  // Long enough for the cases below on a busy machine; the expiry is then waited for.
  const { store, asr } = await services(t, { resultUrlTtlMs: 4000 });
  const media = await uploadedAudio(t, store, ['synth', '1', 'sine', '300', 'vol', '0.5']);
  const id = (await submit(asr, [media])).json.output.task_id;
  await asr.waitForStatus(id, 'SUCCEEDED');
  const address = (await query(asr, id)).json.output.results[0].transcription_url;
  const cases = [
    { what: 'as given', url: address, status: 200 },
    { what: 'another signature', url: address.replace(/Signature=[0-9a-f]{4}/, 'Signature=0000'), status: 403 },
    { what: 'a later expiry', url: address.replace(/Expires=(\d+)/, (_, e) => `Expires=${Number(e) + 60}`), status: 403 },
    { what: 'unsigned', url: address.split('?')[0], status: 403 },
  ];
  for (const c of cases) assert.equal((await request(c.url)).status, c.status, c.what);
  let expired = await request(address);
  for (let waited = 0; expired.status === 200 && waited < 10000; waited += 250) {
    await new Promise((r) => setTimeout(r, 250));
    expired = await request(address);
  }
  assert.equal(expired.status, 403, 'expired');
  assert.equal(expired.json.code, 'AccessDenied');
  const fresh = (await query(asr, id)).json.output.results[0].transcription_url;
  assert.equal((await request(fresh)).status, 200, 'a fresh address');
});

test('a file without speech fails with the no-words code', async (t) => {
  const { store, asr } = await services(t);
  const media = await uploadedAudio(t, store, ['trim', '0', '3']);
  const id = (await submit(asr, [media])).json.output.task_id;
  assert.equal(await asr.waitForStatus(id, ['SUCCEEDED', 'FAILED']), 'FAILED');
  const [entry] = (await query(asr, id)).json.output.results;
  assert.equal(entry.code, transcription.NO_WORDS);
  assert.equal(entry.transcription_url, undefined);
});

test('a media address that cannot be fetched fails the file', async (t) => {
  const { store, asr } = await services(t);
  const id = (await submit(asr, [`${store.publicBase('media')}missing.mp3`])).json.output.task_id;
  assert.equal(await asr.waitForStatus(id, ['SUCCEEDED', 'FAILED']), 'FAILED');
  assert.equal((await query(asr, id)).json.output.results[0].code, 'FILE_DOWNLOAD_FAILED');
});

test('submit and query refusals', async (t) => {
  const { asr } = await services(t);
  const url = ['https://127.0.0.1:1/a.mp3'];
  const cases = [
    { what: 'unknown key', r: () => submit(asr, url, { key: 'nope' }), status: 401, code: 'InvalidApiKey' },
    { what: 'synchronous call', r: () => submit(asr, url, { headers: {} }), status: 403 },
    { what: 'other model', r: () => submit(asr, url, { body: JSON.stringify({ model: 'paraformer', input: { file_urls: url } }) }), status: 400 },
    { what: 'no addresses', r: () => submit(asr, []), status: 400 },
    { what: 'not an address', r: () => submit(asr, ['file:///etc/passwd']), status: 400 },
    { what: 'not JSON', r: () => submit(asr, url, { body: '{' }), status: 400 },
  ];
  for (const c of cases) {
    const r = await c.r();
    assert.equal(r.status, c.status, c.what);
    if (c.code) assert.equal(r.json.code, c.code, c.what);
    assert.equal(typeof r.json.message, 'string', c.what);
  }
  const id = (await submit(asr, url)).json.output.task_id;
  assert.equal((await query(asr, id, 'nope')).status, 401);
});

const cancel = (asr, id, key = 'key-a') => request(`${asr.url}/tasks/${id}/cancel`, { method: 'POST', headers: json(key) });

test('task statuses as the service spells them', async (t) => {
  const { store, asr } = await services(t, { retentionMs: 5000 });
  const media = await uploadedAudio(t, store, ['synth', '1', 'sine', '300', 'vol', '0.5']);
  const submitted = async (name = 'none') => {
    asr.setScenario(name);
    return (await submit(asr, [media])).json.output.task_id;
  };
  const ended = (id) => asr.waitForStatus(id, ['SUCCEEDED', 'FAILED', 'CANCELED', 'UNKNOWN']);
  const statusOf = async (id, key) => {
    const r = await query(asr, id, key);
    assert.equal(r.status, 200, r.body.toString());
    return r.json.output;
  };
  const failed = await submitted('job-failed');
  const canceledByService = await submitted('job-canceled');
  const forgotten = await submitted('job-forgotten');
  asr.setScenario('none');
  await Promise.all([failed, canceledByService, forgotten].map(ended));
  const pending = await submitted();
  assert.equal((await cancel(asr, pending)).status, 200);
  const succeeded = await submitted();
  await ended(succeeded);
  const cases = [
    { what: 'a job that failed', id: failed, status: 'FAILED', results: 1 },
    { what: 'a job the service cancelled', id: canceledByService, status: 'CANCELED', results: 1 },
    { what: 'a job cancelled while it waited', id: pending, status: 'CANCELED', results: 0 },
    { what: 'a job the service no longer keeps', id: forgotten, status: 'UNKNOWN' },
    { what: 'a task id never given', id: 'f2c7a4b0-0000-4000-8000-000000000000', status: 'UNKNOWN' },
    { what: "another user's task", id: succeeded, key: 'key-b', status: 'UNKNOWN' },
    { what: 'a job that succeeded', id: succeeded, status: 'SUCCEEDED', results: 1 },
  ];
  for (const c of cases) {
    const out = await statusOf(c.id, c.key);
    assert.equal(out.task_status, c.status, c.what);
    assert.equal(out.task_id, c.id, c.what);
    if (c.results === undefined) assert.equal(out.results, undefined, c.what);
    else assert.equal(out.results.length, c.results, c.what);
  }
  assert.equal((await cancel(asr, succeeded)).status, 400, 'a job that ended cannot be cancelled');
  // Kept 24 hours (here `retentionMs`) after its end, then unknown.
  await new Promise((r) => setTimeout(r, Math.max(0, asr.job(succeeded).end_time + 5100 - Date.now())));
  assert.equal((await statusOf(succeeded)).task_status, 'UNKNOWN', 'past its retention');
});

test('scenarios', async (t) => {
  const { store, asr } = await services(t);
  const media = await uploadedAudio(t, store, ['synth', '1', 'sine', '300', 'vol', '0.5']);
  const run = async (name) => {
    asr.setScenario(name);
    const id = (await submit(asr, [media])).json.output.task_id;
    return { id, status: await asr.waitForStatus(id, ['SUCCEEDED', 'FAILED', 'CANCELED', 'RUNNING']) };
  };
  const never = await run('never-ending');
  assert.equal(never.status, 'RUNNING');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await query(asr, never.id)).json.output.task_status, 'RUNNING');
  // Switched off, the held job runs to its end.
  asr.setScenario('none');
  assert.equal(await asr.waitForStatus(never.id, ['SUCCEEDED', 'FAILED']), 'SUCCEEDED');

  const hidden = await run('result-404');
  assert.equal(await asr.waitForStatus(hidden.id, 'SUCCEEDED'), 'SUCCEEDED');
  const address = (await query(asr, hidden.id)).json.output.results[0].transcription_url;
  assert.equal((await request(address)).status, 404);

  asr.setScenario('query-error-once');
  assert.equal((await query(asr, hidden.id)).status, 500);
  assert.equal((await query(asr, hidden.id)).status, 200);
  // Off the switch, the hidden result is published after all, open to any origin.
  const open = await request(address);
  assert.deepEqual([open.status, open.headers['access-control-allow-origin']], [200, '*']);
  // A result host that promises no cross-origin reads: the same document, without the header.
  asr.setScenario('result-no-cors');
  for (const method of ['GET', 'OPTIONS']) {
    const r = await request(address, { method, headers: { origin: 'corvane://localhost' } });
    assert.ok(r.status === 200 || r.status === 204, method);
    assert.equal(Object.keys(r.headers).filter((h) => h.startsWith('access-control-')).length, 0, method);
  }
  assert.ok((await request(address)).json.transcripts);

  // Over the rate limit: the documented refusal, and no job.
  asr.setScenario('submit-throttled');
  const throttled = await submit(asr, [media]);
  assert.deepEqual([throttled.status, throttled.json.code, throttled.json.message], [429, 'Throttling', 'Requests throttling triggered.']);
  assert.equal(typeof throttled.json.request_id, 'string');
  asr.setScenario('none');

  // A query taken and never answered: the next one is answered again under "query-hang-once".
  const unanswered = (ms) => Promise.race([query(asr, hidden.id).then(() => 'answered'), new Promise((r) => setTimeout(() => r('no answer'), ms))]);
  asr.setScenario('query-hang-once');
  assert.equal(await unanswered(500), 'no answer');
  assert.equal(await unanswered(5000), 'answered');
  asr.setScenario('query-hang');
  assert.equal(await unanswered(300), 'no answer');
  assert.equal(await unanswered(300), 'no answer');
});

test('a job that had not ended runs when the service starts again', async (t) => {
  const { store, dir } = await services(t);
  const media = await uploadedAudio(t, store, ['synth', '1', 'sine', '300', 'vol', '0.5']);
  const dataDir = join(dir, 'restart');
  const first = await transcription.start({ port: 0, dataDir, checkKey, engine: soundEngine, queueDelayMs: 60_000 });
  const id = (await submit(first, [media])).json.output.task_id;
  await first.stop();
  const second = await transcription.start({ port: 0, dataDir, checkKey, engine: soundEngine, queueDelayMs: 10 });
  t.after(() => second.stop());
  assert.equal(await second.waitForStatus(id, 'SUCCEEDED'), 'SUCCEEDED');
  assert.equal((await query(second, id)).json.output.results[0].subtask_status, 'SUCCEEDED');
});

test(
  'with the shared recogniser, spoken English comes back as its words',
  { skip: !existsSync(transcription.defaultRecognizer) && !process.env.VLM_RECOGNIZER && 'the recogniser is not built' },
  async (t) => {
    const dir = tempDir(t);
    const store = await storage.start({ port: 0, dataDir: join(dir, 'storage'), checkToken: issuer.check });
    const asr = await transcription.start({ port: 0, dataDir: join(dir, 'asr'), checkKey, queueDelayMs: 10 });
    t.after(async () => {
      await asr.stop();
      await store.stop();
    });
    const wav = join(dir, 'speech.wav');
    execFileSync('flite', ['-t', 'the quick brown fox jumps over the lazy dog', '-o', wav]);
    const data = readFileSync(wav);
    const { body, contentType } = formBody({ token: uploadToken(store), key: 'speech.wav' }, { name: 'speech.wav', type: 'audio/wav', data });
    const up = await request(`${store.url}/`, { method: 'POST', headers: { 'content-type': contentType }, body });
    const id = (await submit(asr, [up.json.url + encodeURIComponent(up.json.key)])).json.output.task_id;
    assert.equal(await asr.waitForStatus(id, ['SUCCEEDED', 'FAILED']), 'SUCCEEDED', JSON.stringify(asr.job(id)?.results));
    const doc = (await request((await query(asr, id)).json.output.results[0].transcription_url)).json;
    const words = doc.transcripts[0].text.toLowerCase();
    // Compared loosely: most of the spoken words are found.
    const found = ['the', 'quick', 'brown', 'fox', 'jump', 'over', 'lazy', 'dog'].filter((w) => words.includes(w));
    assert.ok(found.length >= 5, words);
    assert.ok(doc.transcripts[0].content_duration_in_milliseconds > 1000);
  },
);

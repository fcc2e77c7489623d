// Stand-in asynchronous file transcription service, over https with the stand-in certificate
// authority, at the base address of the installation settings (services.transcription, which
// ends in "/api/v1"):
//
//   POST <base>/services/audio/asr/transcription   submit {model, input {file_urls}, parameters}
//                                                  with "Authorization: Bearer <key>" and
//                                                  "X-DashScope-Async: enable"; answers
//                                                  output.task_id
//   POST|GET <base>/tasks/<task id>                output.task_status ("PENDING", "RUNNING",
//                                                  "SUCCEEDED", "FAILED", "CANCELED") and
//                                                  output.results, one entry per file; a task
//                                                  it does not know, or no longer keeps (24
//                                                  hours after its end, `retentionMs`), or of
//                                                  another user is answered 200 "UNKNOWN"
//   POST <base>/tasks/<task id>/cancel             cancels a task that still waits its turn
//   GET /results/<name>.json?Expires=..&Signature=..  a file's result document, fetched without
//                                                  headers at its signed address, which each
//                                                  query hands out anew and which is refused
//                                                  (403) once it has expired; answered with
//                                                  "Access-Control-Allow-Origin: *", which
//                                                  nothing promises (see "result-no-cors")
//   GET|POST /__control                            scenario switch and request log
//
// A job runs in the background: it waits its turn ("PENDING"), then ("RUNNING") downloads each
// file, decodes its audio to 16 kHz mono PCM with ffmpeg and has the shared recogniser of the
// stand-ins (build/bin/vlm_recognizer, or options.recognizer / VLM_RECOGNIZER) transcribe it.
// A file with speech gets a result document (sentences with word times, its text and the
// length of the detected speech); a file without any gets the code "ASR_RESPONSE_HAVE_NO_WORDS".
// Jobs are kept in <dataDir>/jobs.json, written atomically, and a job that had not ended when
// the service stopped runs again when it starts. Keys are checked by the vendor service that
// grants them (options.checkKey, else the vendor stand-in's own check); a task is answered only
// for keys of the user who submitted it.
//
// Scenarios (start({scenario}), setScenario(name), POST /__control {"scenario"}, or
// VLM_TRANSCRIPTION_SCENARIO for `make run`); the job scenarios hold for jobs submitted while
// they are set:
//   "none"              jobs are transcribed
//   "job-failed"        jobs end "FAILED"
//   "job-canceled"      jobs end "CANCELED"
//   "job-forgotten"     jobs are dropped when they would end, as after their retention:
//                       their queries answer "UNKNOWN"
//   "never-ending"      jobs stay "RUNNING" while the switch is on; switched to another
//                       scenario, the held jobs run on under that one
//   "result-404"        jobs succeed, but their result addresses answer 404 while the switch
//                       is on; switched off, the results are there
//   "query-error-once"  the next query answers 500, later ones normally
//   "query-hang"        queries are taken and never answered while the switch is on
//   "query-hang-once"   the next query is never answered, later ones normally
//   "result-no-cors"    result documents (and their preflights) are answered without any
//                       cross-origin header while the switch is on
//   "submit-throttled"  submits are refused as the service refuses them over its rate limit:
//                       HTTP 429 {code "Throttling", message "Requests throttling triggered."}
import https from 'node:https';
import http from 'node:http';
import tls from 'node:tls';
import { spawn } from 'node:child_process';
import { createHmac, randomBytes, randomUUID } from 'node:crypto';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { pipeline } from 'node:stream/promises';
import { join, resolve } from 'node:path';
import { homedir, tmpdir } from 'node:os';
import { ensureCerts } from '../make_certs.mjs';
import { closeServer, listenHttps, readBody, sendJson, sendText } from '../lib/http.mjs';
import { readJsonFile, writeJsonFileAtomic } from '../lib/json_file.mjs';
import { repositoryRoot as root, settings } from '../lib/settings.mjs';
import { apiKeyOwner } from './vendor.mjs';

// `make run` keeps the service's state in the user's data folder, beside the other stand-ins'.
function defaultDataDir(name) {
  return join(process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share'), 'vlm-standin', name);
}

export const scenarios = [
  'none',
  'job-failed',
  'job-canceled',
  'job-forgotten',
  'never-ending',
  'result-404',
  'query-error-once',
  'query-hang',
  'query-hang-once',
  'result-no-cors',
  'submit-throttled',
];
export const NO_WORDS = 'ASR_RESPONSE_HAVE_NO_WORDS';
const ENDED = new Set(['SUCCEEDED', 'FAILED', 'CANCELED']);
const RETENTION_MS = 24 * 3600 * 1000;
const MEDIA_LIMIT = 4 * 1024 * 1024 * 1024;
const PCM_BYTES_PER_MS = 32;

class ServiceError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export const defaultRecognizer = join(root, 'build', 'bin', 'vlm_recognizer');

// The shared recogniser's whole-file mode: `vlm_recognizer --input <pcm> --finals-only` prints
// one JSON object a line; the final sentences are the transcript.
export function recognizerEngine(binary) {
  return {
    recognize(pcmFile) {
      if (!existsSync(binary)) return Promise.reject(new Error(`the recogniser is not built: ${binary}`));
      return new Promise((res, rej) => {
        const child = spawn(binary, ['--input', pcmFile, '--finals-only'], { stdio: ['ignore', 'pipe', 'ignore'] });
        const sentences = [];
        let failure = null;
        let rest = '';
        child.stdout.setEncoding('utf8');
        child.stdout.on('data', (d) => {
          rest += d;
          let nl;
          while ((nl = rest.indexOf('\n')) >= 0) {
            const line = rest.slice(0, nl);
            rest = rest.slice(nl + 1);
            let event;
            try {
              event = JSON.parse(line);
            } catch (_) {
              continue;
            }
            if (event.type === 'result' && event.sentence?.sentence_end) sentences.push(event.sentence);
            if (event.type === 'error') failure = event.message;
          }
        });
        child.on('error', rej);
        child.on('close', (code) => (code === 0 && !failure ? res(sentences) : rej(new Error(failure ?? `the recogniser exited with ${code}`))));
      });
    },
  };
}

// Downloads a media address into a file, trusting the system's and the stand-in's authorities.
function download(address, file) {
  const url = new URL(address);
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return Promise.reject(new Error('unsupported address'));
  const client = url.protocol === 'https:' ? https : http;
  const ca = [...tls.rootCertificates, readFileSync(ensureCerts().caCert, 'utf8')];
  return new Promise((res, rej) => {
    const req = client.get(url, url.protocol === 'https:' ? { ca } : {}, (r) => {
      if (r.statusCode !== 200) {
        r.resume();
        rej(new Error(`the media address answered ${r.statusCode}`));
        return;
      }
      let size = 0;
      r.on('data', (d) => {
        size += d.length;
        if (size > MEDIA_LIMIT) req.destroy(new Error('the media file is too large'));
      });
      pipeline(r, createWriteStream(file, { mode: 0o600 })).then(res, rej);
    });
    req.setTimeout(60_000, () => req.destroy(new Error('the media download timed out')));
    req.on('error', rej);
  });
}

// 16 kHz mono 16-bit PCM of a media file's first audio track.
export function decodeToPcm(mediaFile, pcmFile) {
  return new Promise((res, rej) => {
    const ff = spawn('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-i', mediaFile, '-vn', '-ac', '1', '-ar', '16000', '-f', 's16le', pcmFile], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let err = '';
    ff.stderr.on('data', (d) => {
      if (err.length < 4000) err += d;
    });
    ff.on('error', rej);
    ff.on('exit', (code) => (code === 0 ? res() : rej(new Error(err.trim() || `ffmpeg exited with ${code}`))));
  });
}

// The result document of one file from the recogniser's sentences.
export function resultDocument(fileUrl, sentences, originalMs) {
  const clean = sentences
    .map((s, i) => ({
      begin_time: Math.round(s.begin_time),
      end_time: Math.round(s.end_time),
      text: s.text ?? s.words.map((w) => `${w.text}${w.punctuation ?? ''}`).join(' '),
      sentence_id: i + 1,
      words: (s.words ?? []).map((w) => ({
        begin_time: Math.round(w.begin_time),
        end_time: Math.round(w.end_time),
        text: w.text,
        punctuation: w.punctuation ?? '',
      })),
    }))
    .filter((s) => s.words.length > 0);
  const speechMs = clean.reduce((sum, s) => sum + Math.max(0, s.end_time - s.begin_time), 0);
  return {
    file_url: fileUrl,
    properties: {
      audio_format: 'pcm_s16le',
      channels: [0],
      original_sampling_rate: 16000,
      original_duration_in_milliseconds: Math.round(originalMs),
    },
    transcripts: [
      {
        channel_id: 0,
        content_duration_in_milliseconds: speechMs,
        text: clean.map((s) => s.text).join(' '),
        sentences: clean,
      },
    ],
  };
}

export async function start(options = {}) {
  const configured = new URL(settings.services?.transcription ?? 'https://127.0.0.1:18602/api/v1');
  const basePath = configured.pathname.replace(/\/$/, '');
  const host = options.host ?? configured.hostname;
  const dataDir = resolve(options.dataDir ?? defaultDataDir('transcription'));
  const resultsDir = join(dataDir, 'results');
  mkdirSync(resultsDir, { recursive: true });
  const jobsFile = join(dataDir, 'jobs.json');
  const jobs = new Map(Object.entries(readJsonFile(jobsFile, {})));
  const checkKey = options.checkKey ?? apiKeyOwner;
  const engine = options.engine ?? recognizerEngine(resolve(options.recognizer ?? process.env.VLM_RECOGNIZER ?? defaultRecognizer));
  const queueDelayMs = options.queueDelayMs ?? 500;
  const concurrency = Math.max(1, options.concurrency ?? 2);

  let scenario = options.scenario ?? process.env.VLM_TRANSCRIPTION_SCENARIO ?? 'none';
  if (!scenarios.includes(scenario)) throw new Error(`unknown transcription scenario: ${scenario}`);
  const retentionMs = options.retentionMs ?? RETENTION_MS;
  const resultUrlTtlMs = options.resultUrlTtlMs ?? RETENTION_MS;
  let queryErrorPending = scenario === 'query-error-once';
  let queryHangPending = scenario === 'query-hang-once';
  // Queries held unanswered by the hang scenarios; let go (closed) when the service stops.
  const hung = new Set();
  const held = new Set();
  const setScenario = (name) => {
    if (!scenarios.includes(name)) throw new Error(`unknown transcription scenario: ${name}`);
    scenario = name;
    queryErrorPending = name === 'query-error-once';
    queryHangPending = name === 'query-hang-once';
    if (name === 'never-ending') return;
    for (const job of held) {
      job.scenario = name;
      queue.push(job);
    }
    held.clear();
    pump();
  };
  const log = [];
  const listeners = new Set();
  let stopped = false;

  const save = () => writeJsonFileAtomic(jobsFile, Object.fromEntries(jobs));
  const setStatus = (job, status) => {
    job.task_status = status;
    if (status === 'RUNNING') job.scheduled_time = Date.now();
    if (ENDED.has(status)) job.end_time = Date.now();
    save();
    for (const l of listeners) l(job.task_id, status);
  };

  async function authorize(req) {
    const auth = req.headers.authorization ?? '';
    const key = /^bearer (.+)$/i.exec(auth)?.[1];
    if (!key || !checkKey) throw new ServiceError(401, 'InvalidApiKey', 'Invalid API-key provided.');
    let verdict;
    try {
      verdict = await checkKey(key);
    } catch (_) {
      verdict = false;
    }
    if (!verdict) throw new ServiceError(401, 'InvalidApiKey', 'Invalid API-key provided.');
    return typeof verdict === 'object' && verdict.uid !== undefined ? String(verdict.uid) : null;
  }

  // One file of a job: its results entry.
  async function transcribeFile(job, fileUrl) {
    const work = mkdtempSync(join(tmpdir(), 'vlm-transcription-'));
    try {
      const media = join(work, 'media');
      const pcm = join(work, 'audio.pcm');
      try {
        await download(fileUrl, media);
      } catch (e) {
        return { file_url: fileUrl, subtask_status: 'FAILED', code: 'FILE_DOWNLOAD_FAILED', message: e.message };
      }
      try {
        await decodeToPcm(media, pcm);
      } catch (e) {
        return { file_url: fileUrl, subtask_status: 'FAILED', code: 'DECODE_ERROR', message: e.message };
      }
      let sentences;
      try {
        sentences = await engine.recognize(pcm);
      } catch (e) {
        return { file_url: fileUrl, subtask_status: 'FAILED', code: 'InternalError', message: `recognition failed: ${e.message}` };
      }
      const doc = resultDocument(fileUrl, sentences ?? [], statSync(pcm).size / PCM_BYTES_PER_MS);
      if (doc.transcripts[0].sentences.length === 0)
        return { file_url: fileUrl, subtask_status: 'FAILED', code: NO_WORDS, message: 'no valid speech was found in the audio' };
      const name = `${randomBytes(16).toString('hex')}.json`;
      writeJsonFileAtomic(join(resultsDir, name), doc);
      job.usage_ms = (job.usage_ms ?? 0) + doc.transcripts[0].content_duration_in_milliseconds;
      return { file_url: fileUrl, result_file: name, subtask_status: 'SUCCEEDED' };
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }

  async function runJob(job) {
    if (job.task_status === 'CANCELED' || !jobs.has(job.task_id)) return; // cancelled while it waited
    setStatus(job, 'RUNNING');
    if (job.scenario === 'never-ending') {
      held.add(job);
      return;
    }
    if (job.scenario === 'job-forgotten') {
      forget(job);
      return;
    }
    if (job.scenario === 'job-failed' || job.scenario === 'job-canceled') {
      const status = job.scenario === 'job-failed' ? 'FAILED' : 'CANCELED';
      job.results = job.file_urls.map((u) => ({
        file_url: u,
        subtask_status: status,
        code: status === 'FAILED' ? 'InternalError' : 'TaskCancelled',
        message: status === 'FAILED' ? 'the stand-in was told to fail this job' : 'the job was cancelled',
      }));
      setStatus(job, status);
      return;
    }
    const results = [];
    for (const u of job.file_urls) {
      if (stopped) return;
      results.push(await transcribeFile(job, u));
    }
    if (stopped) return;
    if (job.scenario === 'result-404') job.hidden_results = true;
    job.results = results;
    setStatus(job, results.some((r) => r.subtask_status === 'SUCCEEDED') ? 'SUCCEEDED' : 'FAILED');
  }

  // Jobs wait their turn in submission order; a few run at once.
  const queue = [];
  let running = 0;
  function pump() {
    while (!stopped && running < concurrency && queue.length > 0) {
      const job = queue.shift();
      running++;
      runJob(job)
        .catch((e) => {
          job.results = job.file_urls.map((u) => ({ file_url: u, subtask_status: 'FAILED', code: 'InternalError', message: e.message }));
          setStatus(job, 'FAILED');
        })
        .finally(() => {
          running--;
          pump();
        });
    }
  }
  const timers = new Set();
  function enqueue(job) {
    const timer = setTimeout(() => {
      timers.delete(timer);
      queue.push(job);
      pump();
    }, queueDelayMs);
    timers.add(timer);
  }

  async function submit(req, res) {
    const owner = await authorize(req);
    if (scenario === 'submit-throttled') throw new ServiceError(429, 'Throttling', 'Requests throttling triggered.');
    if ((req.headers['x-dashscope-async'] ?? '').toLowerCase() !== 'enable')
      throw new ServiceError(403, 'AccessDenied', 'current user api does not support synchronous calls');
    let body;
    try {
      body = JSON.parse(await readBody(req, 1024 * 1024));
    } catch (_) {
      throw new ServiceError(400, 'InvalidParameter', 'the request body is not JSON');
    }
    if (body?.model !== 'fun-asr') throw new ServiceError(400, 'InvalidParameter', 'Model not exist.');
    const urls = body?.input?.file_urls;
    if (!Array.isArray(urls) || urls.length === 0 || urls.length > 100 || !urls.every((u) => typeof u === 'string' && /^https?:\/\//.test(u)))
      throw new ServiceError(400, 'InvalidParameter', 'input.file_urls must list one to 100 http or https addresses');
    const job = {
      task_id: randomUUID(),
      owner,
      file_urls: urls,
      parameters: body.parameters ?? {},
      scenario,
      task_status: 'PENDING',
      submit_time: Date.now(),
    };
    jobs.set(job.task_id, job);
    save();
    enqueue(job);
    sendJson(res, 200, { request_id: randomUUID(), output: { task_id: job.task_id, task_status: 'PENDING' } });
  }

  const stamp = (t) => (t ? new Date(t).toISOString().replace('T', ' ').replace('Z', '') : undefined);

  // The job of a task id as its submitter sees it, or null: unknown, of another user, or past
  // its retention (then dropped).
  function visibleJob(taskId, owner) {
    const job = jobs.get(taskId);
    if (!job || job.owner !== owner) return null;
    if (job.end_time && Date.now() - job.end_time >= retentionMs) {
      forget(job);
      return null;
    }
    return job;
  }

  function forget(job) {
    jobs.delete(job.task_id);
    held.delete(job);
    save();
    for (const l of listeners) l(job.task_id, 'UNKNOWN');
  }

  async function query(req, res, taskId) {
    const owner = await authorize(req);
    if (queryErrorPending) {
      queryErrorPending = false;
      throw new ServiceError(500, 'InternalError', 'the stand-in was told to fail this query');
    }
    if (scenario === 'query-hang' || queryHangPending) {
      queryHangPending = false;
      hung.add(res);
      res.on('close', () => hung.delete(res));
      return;
    }
    const job = visibleJob(taskId, owner);
    if (!job) return sendJson(res, 200, { request_id: randomUUID(), output: { task_id: taskId, task_status: 'UNKNOWN' } });
    const output = {
      task_id: job.task_id,
      task_status: job.task_status,
      submit_time: stamp(job.submit_time),
      scheduled_time: stamp(job.scheduled_time),
      end_time: stamp(job.end_time),
    };
    if (ENDED.has(job.task_status)) {
      output.results = (job.results ?? []).map(({ result_file: file, ...entry }) => (file ? { ...entry, transcription_url: signedResultUrl(file) } : entry));
      output.task_metrics = {
        TOTAL: output.results.length,
        SUCCEEDED: output.results.filter((r) => r.subtask_status === 'SUCCEEDED').length,
        FAILED: output.results.filter((r) => r.subtask_status !== 'SUCCEEDED').length,
      };
    }
    const reply = { request_id: randomUUID(), output };
    if (job.task_status === 'SUCCEEDED') reply.usage = { duration: Math.round((job.usage_ms ?? 0) / 1000) };
    sendJson(res, 200, reply);
  }

  // Only a task that still waits its turn can be cancelled.
  async function cancel(req, res, taskId) {
    const owner = await authorize(req);
    const job = visibleJob(taskId, owner);
    if (!job) throw new ServiceError(400, 'InvalidParameter', 'task not found');
    if (job.task_status !== 'PENDING') throw new ServiceError(400, 'UnsupportedOperation', `a ${job.task_status} task cannot be canceled`);
    job.scenario = 'job-canceled';
    job.results = [];
    setStatus(job, 'CANCELED');
    sendJson(res, 200, { request_id: randomUUID() });
  }

  // A result's address as the service hands it out: signed, and valid `resultUrlTtlMs` (24 hours)
  // from the query that gave it; a fresh query gives a fresh address.
  const urlSecret = randomBytes(32);
  const resultSignature = (name, expires) => createHmac('sha256', urlSecret).update(`${name}\n${expires}`).digest('hex');
  function signedResultUrl(name) {
    const expires = Math.ceil((Date.now() + resultUrlTtlMs) / 1000);
    return `${publicUrl}/results/${name}?Expires=${expires}&Signature=${resultSignature(name, expires)}`;
  }

  function serveResult(res, name, query) {
    const expires = Number(query.get('Expires'));
    const signature = query.get('Signature') ?? '';
    if (!Number.isInteger(expires) || signature !== resultSignature(name, expires))
      return sendJson(res, 403, { code: 'AccessDenied', message: 'The request signature we calculated does not match the signature you provided.' });
    if (expires * 1000 <= Date.now()) return sendJson(res, 403, { code: 'AccessDenied', message: 'Request has expired.' });
    const owner = [...jobs.values()].find((j) => j.results?.some((r) => r.result_file === name));
    const file = join(resultsDir, name);
    if (!owner || (owner.hidden_results && scenario === 'result-404') || !existsSync(file))
      return sendJson(res, 404, { code: 'NoSuchKey', message: 'The specified key does not exist.' });
    const body = readFileSync(file);
    sendText(res, 200, 'application/json; charset=utf-8', body, resultCors());
  }

  const resultCors = () => (scenario === 'result-no-cors' ? {} : { 'access-control-allow-origin': '*' });

  async function route(req, res) {
    const path = new URL(req.url, 'https://transcription').pathname;
    if (path === '/__control') {
      if (req.method === 'POST') setScenario(JSON.parse((await readBody(req)) || '{}').scenario);
      return sendJson(res, 200, { scenario, requests: log });
    }
    if (req.method === 'POST' && path === `${basePath}/services/audio/asr/transcription`) return submit(req, res);
    const t = new RegExp(`^${basePath.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/tasks/([^/]+)$`).exec(path);
    if (t && (req.method === 'POST' || req.method === 'GET')) return query(req, res, decodeURIComponent(t[1]));
    const c = new RegExp(`^${basePath.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/tasks/([^/]+)/cancel$`).exec(path);
    if (c && req.method === 'POST') return cancel(req, res, decodeURIComponent(c[1]));
    const r = /^\/results\/([0-9a-f]{32}\.json)$/.exec(path);
    if (r && req.method === 'GET') return serveResult(res, r[1], new URL(req.url, 'https://transcription').searchParams);
    if (req.method === 'OPTIONS' && path.startsWith('/results/')) {
      res.writeHead(204, scenario === 'result-no-cors' ? {} : { ...resultCors(), 'access-control-allow-methods': 'GET' });
      return res.end();
    }
    throw new ServiceError(404, 'NotFound', 'not found');
  }

  const handler = async (req, res) => {
    // `status` stays 0 for a request never answered; `end` is when its connection let go of it.
    const entry = { method: req.method, path: new URL(req.url, 'https://transcription').pathname, status: 0, start: Date.now(), end: 0 };
    log.push(entry);
    res.on('finish', () => {
      entry.status = res.statusCode;
    });
    res.on('close', () => {
      entry.end = Date.now();
    });
    try {
      await route(req, res);
    } catch (e) {
      if (res.headersSent) return res.destroy();
      const status = e instanceof ServiceError ? e.status : 400;
      sendJson(res, status, { request_id: randomUUID(), code: e.code ?? 'InvalidParameter', message: e.message });
    }
  };

  let server;
  try {
    server = await listenHttps(handler, { host, port: options.port ?? Number(configured.port) });
  } catch (e) {
    throw new Error(`the stand-in transcription service could not listen: ${e.message}`);
  }
  const { port } = server.address();
  const publicUrl = `https://${host}:${port}`;

  // Jobs that had not ended when the service last stopped start again.
  for (const job of jobs.values()) {
    if (!ENDED.has(job.task_status)) {
      job.task_status = 'PENDING';
      enqueue(job);
    }
  }

  return {
    url: `${publicUrl}${basePath}`,
    origin: publicUrl,
    dataDir,
    setScenario,
    requests: () => log.map((e) => ({ ...e })),
    clearRequests: () => {
      log.length = 0;
    },
    job: (taskId) => (jobs.has(taskId) ? structuredClone(jobs.get(taskId)) : null),
    // Resolves when the task reaches one of `statuses`.
    waitForStatus(taskId, statuses) {
      const wanted = new Set(Array.isArray(statuses) ? statuses : [statuses]);
      if (wanted.has(jobs.get(taskId)?.task_status)) return Promise.resolve(jobs.get(taskId).task_status);
      return new Promise((res) => {
        const l = (id, status) => {
          if (id === taskId && wanted.has(status)) {
            listeners.delete(l);
            res(status);
          }
        };
        listeners.add(l);
      });
    },
    async stop() {
      stopped = true;
      for (const timer of timers) clearTimeout(timer);
      for (const res of hung) res.destroy();
      await closeServer(server);
    },
  };
}

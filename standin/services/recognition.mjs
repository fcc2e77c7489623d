// Stand-in real-time speech recognition service: the duplex WebSocket protocol at
// "/api-ws/v1/inference" over wss with the stand-in certificate authority (settings
// `services.recognition_ws`, default port 18601), with real recognition by the stand-in
// recogniser (build/bin/vlm_recognizer, one process per task, several tasks at once).
//
// A connection must carry `Authorization: bearer <key>`, or the upgrade is refused (401);
// `X-DashScope-DataInspection` may come or not. The key is checked with start({verifyKey}),
// a function key -> boolean (or a promise of one), normally the vendor stand-in's
// isValidApiKey; a key it refuses (unknown or expired) fails the task at run-task. Without a
// verifyKey every key is refused. On one connection: run-task -> task-started (once the
// recogniser is ready), binary PCM frames (16 kHz mono s16le) -> result-generated events
// (intermediate and final sentences; finals carry payload.usage.duration, the billed seconds
// so far), finish-task -> the last results, then task-finished. Faults -> task-failed with
// header.error_code and header.error_message, after which the service closes the connection
// (a failed task's connection cannot be reused). A task id is a UUID, with or without its
// dashes. As the service does: a started task that gets no audio for 23 s (`idleTimeoutMs`)
// fails with "request timeout after 23 seconds."; with run-task's `heartbeat` off (the
// default), 60 s of silent audio drop the connection; with it on, the silence is answered by a
// heartbeat result (sentence.heartbeat true, no text) for every 5 s of it and the connection
// stays. Every other result says heartbeat false.
//
// Scenarios, chosen with start({scenario}), setScenario(name, {delayMs, afterResults}),
// POST /__admin/scenario {"scenario", "delayMs", "afterResults"} (loopback, not from a page),
// or VLM_RECOGNITION_SCENARIO for `make run`:
//   "normal"          as above
//   "close-mid-run"   the connection is dropped after `afterResults` results (default 1), or
//                     after `afterFinals` final sentences when that is given
//   "fail-mid-run"    task-failed after `afterResults` results (default 1), or `afterFinals`
//   "start-late"      task-started comes `delayMs` late (default 3000)
//   "start-never"     run-task is never answered
//   "no-finish"       finish-task gets its last results but no task-finished
//   "finish-late"     task-finished comes `delayMs` (default 3000) after the last results, as
//                     from a service whose last results trail the audio
//   "malformed-json"  a broken JSON text frame goes before every result
//   "key-refused"     every key is refused
//   "throttled"       the account is over its rate limit: run-task is answered with task-failed,
//                     error_code "Throttling.RateQuota" and the service's message (its HTTP form
//                     is status 429); the connection is then closed like any failed task's
// GET /__admin/state -> {scenario, runs}: per task its audio and, per final sentence, the
// wall time from the arrival of the audio that ended it to the result being sent, and the
// stream's audio the recogniser had heard when it gave the sentence (heard_ms).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { WebSocketServer } from 'ws';
import { BodyTooLarge, closeServer, listenHttps, readBody, sendJson } from '../lib/http.mjs';
import { repositoryRoot as root, settings } from '../lib/settings.mjs';

export const path = '/api-ws/v1/inference';
export const model = 'fun-asr-realtime';
export const scenarios = [
  'normal',
  'close-mid-run',
  'fail-mid-run',
  'start-late',
  'start-never',
  'no-finish',
  'malformed-json',
  'key-refused',
  'throttled',
  'finish-late',
];
export const defaultRecognizer = join(root, 'build', 'bin', 'vlm_recognizer');
export const errors = {
  invalidKey: 'Invalid API-key provided.',
  badRequest: 'The request is not a valid run-task instruction.',
  notStarted: 'Audio was sent before the task started.',
  wrongTask: 'The task_id does not belong to this connection.',
  busy: 'Too many tasks at the same time, please try again later.',
  recognizer: 'The recognition engine stopped unexpectedly.',
  midRun: 'Internal error during recognition (stand-in fault).',
  idle: 'request timeout after 23 seconds.',
  throttled: 'Requests rate limit exceeded, please try again later.',
};

const IDLE_MS = 23000;
const SILENCE_DROP_MS = 60000;
const HEARTBEAT_EVERY_MS = 5000;
// A frame quieter than this (RMS of its 16-bit samples) is silence.
const SILENCE_RMS = 100;

function rms(frame) {
  const n = Math.floor(frame.length / 2);
  if (n === 0) return 0;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += frame.readInt16LE(i * 2) ** 2;
  return Math.sqrt(sum / n);
}

const BYTES_PER_MS = 32;
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The admin answers carry no cache header.
const sendAdminJson = (res, status, value) => sendJson(res, status, value, { 'cache-control': null });

function refuseUpgrade(socket, status, text) {
  const body = JSON.stringify({ code: status === 401 ? 'InvalidApiKey' : 'InvalidParameter', message: text });
  socket.end(
    `HTTP/1.1 ${status} ${status === 401 ? 'Unauthorized' : 'Bad Request'}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

// The key of "bearer <key>" (the scheme in any case), or null.
export function bearerKey(header) {
  const m = /^bearer ([^\s]+)$/i.exec(header ?? '');
  return m ? m[1] : null;
}

// Why a run-task instruction is not acceptable, or null when it is.
export function runTaskProblem(msg) {
  const h = msg?.header;
  const p = msg?.payload;
  if (!isRecord(h) || !isRecord(p)) return 'header and payload are required';
  if (h.action !== 'run-task') return 'the first instruction must be run-task';
  if (typeof h.task_id !== 'string' || !/^(?:[0-9a-f]{32}|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$/i.test(h.task_id))
    return 'task_id must be a UUID, with or without its dashes';
  if (h.streaming !== 'duplex') return 'streaming must be duplex';
  if (p.task_group !== 'audio' || p.task !== 'asr' || p.function !== 'recognition') return 'not a recognition task';
  if (p.model !== model) return `unknown model ${p.model}`;
  const params = p.parameters;
  if (!isRecord(params) || params.format !== 'pcm' || params.sample_rate !== 16000) return 'only 16000 Hz pcm is supported';
  if (!isRecord(p.input)) return 'payload.input is required';
  return null;
}

// One task on one connection, with its own recogniser process.
class Run {
  constructor(service, socket, key) {
    this.service = service;
    this.socket = socket;
    this.key = key;
    this.taskId = null;
    this.state = 'connected'; // -> starting -> started -> finishing -> finished | failed
    this.child = null;
    this.lines = '';
    this.results = 0;
    this.finalResults = 0;
    this.audioBytes = 0;
    this.arrivals = []; // [byte offset after the frame, arrival time]
    this.stats = { taskId: null, audioMs: 0, frames: 0, firstFrameAt: null, finishedAt: null, finals: [] };
    this.scenario = { ...service.scenario };
    this.heartbeat = false;
    this.silentMs = 0; // silent audio since the last sound
    this.idleTimer = null;
  }

  // Armed at task-started and at every frame; finish-task and the end disarm it.
  armIdle() {
    this.disarmIdle();
    this.idleTimer = setTimeout(() => {
      this.idleTimer = null;
      if (this.state === 'started') this.fail('ResponseTimeout', errors.idle);
    }, this.service.idleTimeoutMs);
  }

  disarmIdle() {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  // Silence in the audio: heartbeat results while it lasts, or, without them, the connection
  // dropped once it has lasted a minute.
  listen(frame) {
    const ms = frame.length / BYTES_PER_MS;
    if (rms(frame) >= SILENCE_RMS) {
      this.silentMs = 0;
      return true;
    }
    const before = this.silentMs;
    this.silentMs += ms;
    if (this.heartbeat) {
      if (Math.floor(this.silentMs / HEARTBEAT_EVERY_MS) > Math.floor(before / HEARTBEAT_EVERY_MS)) this.sendHeartbeat();
      return true;
    }
    if (this.silentMs >= SILENCE_DROP_MS) {
      this.stopChild();
      this.disarmIdle();
      this.state = 'failed';
      this.socket.close();
      return false;
    }
    return true;
  }

  sendHeartbeat() {
    const at = Math.floor(this.audioBytes / BYTES_PER_MS);
    this.send('result-generated', {
      payload: { output: { sentence: { begin_time: at, end_time: at, text: '', heartbeat: true, sentence_end: false, words: [] } } },
    });
  }

  send(event, extra = {}) {
    if (this.socket.readyState !== this.socket.OPEN) return;
    const header = { task_id: this.taskId ?? '', event, attributes: {}, ...extra.header };
    this.socket.send(JSON.stringify({ header, payload: extra.payload ?? {} }));
  }

  fail(code, message) {
    if (this.state === 'failed' || this.state === 'finished') return;
    this.state = 'failed';
    this.disarmIdle();
    this.send('task-failed', { header: { error_code: code, error_message: message } });
    this.stopChild();
    // A failed task's connection is not reused: the service closes it.
    if (this.socket.readyState === this.socket.OPEN) this.socket.close(1000);
  }

  stopChild() {
    const child = this.child;
    this.child = null;
    if (child && child.exitCode === null && child.signalCode === null) {
      child.stdin.destroy();
      child.kill('SIGTERM');
    }
  }

  async onText(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (_) {
      return this.fail('InvalidParameter', 'The instruction is not valid JSON.');
    }
    const action = msg?.header?.action;
    if (this.state === 'connected') {
      const problem = runTaskProblem(msg);
      if (problem) return this.fail('InvalidParameter', `${errors.badRequest} (${problem})`);
      this.taskId = msg.header.task_id;
      this.stats.taskId = this.taskId;
      this.state = 'starting';
      this.heartbeat = msg.payload.parameters.heartbeat === true;
      if (!(await this.service.keyAccepted(this.key))) return this.fail('InvalidApiKey', errors.invalidKey);
      if (this.scenario.name === 'throttled') return this.fail('Throttling.RateQuota', errors.throttled);
      if (this.service.activeRuns() > this.service.maxRuns) return this.fail('Throttling', errors.busy);
      return this.startRecognizer(msg.payload.parameters);
    }
    if (action === 'finish-task') {
      if (msg.header.task_id !== this.taskId) return this.fail('InvalidParameter', errors.wrongTask);
      if (this.state !== 'started') return;
      this.state = 'finishing';
      this.stats.finishedAt = Date.now();
      this.disarmIdle();
      this.child?.stdin.end();
      return;
    }
    if (action === 'run-task') return this.fail('InvalidParameter', 'One connection carries one task.');
    return this.fail('InvalidParameter', `Unknown instruction ${action}.`);
  }

  onBinary(data) {
    if (this.state === 'finishing' || this.state === 'failed' || this.state === 'finished') return;
    if (this.state !== 'started') return this.fail('InvalidParameter', errors.notStarted);
    this.audioBytes += data.length;
    if (this.stats.frames === 0) this.stats.firstFrameAt = Date.now();
    this.stats.frames += 1;
    this.stats.audioMs = Math.floor(this.audioBytes / BYTES_PER_MS);
    this.arrivals.push([this.audioBytes, performance.now()]);
    this.armIdle();
    if (!this.listen(data)) return;
    this.child?.stdin.write(data);
  }

  startRecognizer(parameters) {
    const args = [];
    const silence = Number(parameters?.max_sentence_silence);
    if (Number.isInteger(silence) && silence >= 200 && silence <= 6000) args.push('--max-silence', String(silence));
    const child = spawn(this.service.recognizer, args, { stdio: ['pipe', 'pipe', 'ignore'] });
    this.child = child;
    child.stdin.on('error', () => {}); // the recogniser may go first; its exit says why
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      this.lines += chunk;
      let nl;
      while ((nl = this.lines.indexOf('\n')) >= 0) {
        const line = this.lines.slice(0, nl);
        this.lines = this.lines.slice(nl + 1);
        let parsed;
        try {
          parsed = JSON.parse(line);
        } catch (_) {
          parsed = { type: 'error', message: 'unreadable output' };
        }
        if (line) this.onRecognizer(parsed);
      }
    });
    child.on('close', (code) => {
      if (this.child === child) this.child = null;
      if (this.state === 'starting' || this.state === 'started' || (this.state === 'finishing' && code !== 0)) this.fail('InternalError', errors.recognizer);
    });
  }

  onRecognizer(line) {
    if (this.state === 'failed') return;
    if (line.type === 'ready') {
      const go = () => {
        if (this.state !== 'starting') return;
        this.state = 'started';
        this.send('task-started');
        this.armIdle();
      };
      if (this.scenario.name === 'start-never') return;
      if (this.scenario.name === 'start-late') this.service.later(go, this.scenario.delayMs ?? 3000);
      else go();
    } else if (line.type === 'result') {
      this.onResult(line.sentence, line.decode_ms, line.heard_ms);
    } else if (line.type === 'end') {
      if (this.state !== 'finishing') return;
      this.state = 'finished';
      if (this.scenario.name === 'no-finish') return;
      const finished = () => this.send('task-finished', { payload: { output: {}, usage: { duration: this.billedSeconds() } } });
      if (this.scenario.name === 'finish-late') this.service.later(finished, this.scenario.delayMs ?? 3000);
      else finished();
    } else if (line.type === 'error') {
      this.fail('InternalError', `${errors.recognizer} (${line.message})`);
    }
  }

  billedSeconds() {
    return Math.ceil(this.audioBytes / BYTES_PER_MS / 1000);
  }

  onResult(sentence, decodeMs, heardMs) {
    const { name, afterResults = 1, afterFinals } = this.scenario;
    if (name === 'malformed-json' && this.socket.readyState === this.socket.OPEN) this.socket.send('{"header":{"event":"result-generated","task_id":');
    const payload = { output: { sentence: { ...sentence, heartbeat: false } } };
    if (sentence.sentence_end) {
      payload.usage = { duration: this.billedSeconds() };
      // The audio that ended the sentence: the first frame reaching past its end.
      const end = sentence.end_time * BYTES_PER_MS;
      const arrival = this.arrivals.find(([offset]) => offset >= end)?.[1];
      this.stats.finals.push({
        at: Date.now(),
        text: sentence.text,
        end_time: sentence.end_time,
        decode_ms: decodeMs,
        heard_ms: heardMs,
        service_ms: arrival === undefined ? null : Math.round(performance.now() - arrival),
      });
      this.arrivals = this.arrivals.filter(([offset]) => offset >= end);
    }
    this.send('result-generated', { payload });
    this.results += 1;
    if (sentence.sentence_end) this.finalResults += 1;
    const due = afterFinals === undefined ? this.results >= afterResults : this.finalResults >= afterFinals;
    if (name === 'fail-mid-run' && due) this.fail('InternalError', errors.midRun);
    else if (name === 'close-mid-run' && due) {
      this.stopChild();
      this.state = 'failed';
      this.socket.terminate();
    }
  }

  closed() {
    this.disarmIdle();
    this.stopChild();
    if (this.state !== 'finished') this.state = 'failed';
  }
}

export async function start(options = {}) {
  const configured = new URL(settings.services?.recognition_ws ?? 'wss://127.0.0.1:18601/api-ws/v1/inference');
  const host = options.host ?? configured.hostname;
  const port = options.port ?? Number(configured.port);
  const recognizer = resolve(options.recognizer ?? process.env.VLM_RECOGNIZER ?? defaultRecognizer);
  if (!existsSync(recognizer)) throw new Error(`the stand-in recogniser is not built (${recognizer}): run make native`);
  const verifyKey = options.verifyKey ?? (() => false);

  const timers = new Set();
  const runs = new Set();
  const history = [];
  const service = {
    recognizer,
    maxRuns: options.maxRuns ?? 8,
    idleTimeoutMs: options.idleTimeoutMs ?? IDLE_MS,
    scenario: { name: 'normal' },
    activeRuns: () => [...runs].filter((r) => r.state === 'starting' || r.state === 'started' || r.state === 'finishing').length,
    async keyAccepted(key) {
      if (service.scenario.name === 'key-refused') return false;
      try {
        return (await verifyKey(key)) === true;
      } catch (_) {
        return false;
      }
    },
    later(fn, ms) {
      const t = setTimeout(() => {
        timers.delete(t);
        fn();
      }, ms);
      timers.add(t);
    },
  };
  const setScenario = (name, extra = {}) => {
    if (!scenarios.includes(name)) throw new Error(`unknown recognition scenario: ${name}`);
    const { delayMs, afterResults, afterFinals } = extra;
    service.scenario = { name, delayMs, afterResults, afterFinals };
  };
  setScenario(options.scenario ?? process.env.VLM_RECOGNITION_SCENARIO ?? 'normal', options);

  const adminHandler = async (req, res) => {
    const url = new URL(req.url, 'https://standin');
    // The switches are for tests and people on this machine, never for a page.
    if (!url.pathname.startsWith('/__admin/') || req.headers.origin) return sendAdminJson(res, 404, { error: 'not found' });
    if (url.pathname === '/__admin/state') {
      return sendAdminJson(res, 200, { scenario: service.scenario, runs: history.map((r) => r.stats) });
    }
    if (url.pathname === '/__admin/scenario' && req.method === 'POST') {
      try {
        const body = JSON.parse((await readBody(req)) || '{}');
        setScenario(body.scenario, body);
        return sendAdminJson(res, 200, { scenario: service.scenario });
      } catch (e) {
        return sendAdminJson(res, 400, { error: e instanceof BodyTooLarge ? 'body too large' : e.message });
      }
    }
    return sendAdminJson(res, 404, { error: 'not found' });
  };

  let server;
  try {
    server = await listenHttps(adminHandler, { host, port });
  } catch (e) {
    throw new Error(`the stand-in recognition service could not listen: ${e.message}`);
  }
  const wss = new WebSocketServer({ noServer: true, maxPayload: 4 << 20 });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const url = new URL(req.url, 'https://standin');
    if (url.pathname !== path) return refuseUpgrade(socket, 400, `no service at ${url.pathname}`);
    const key = bearerKey(req.headers.authorization);
    if (!key) return refuseUpgrade(socket, 401, 'the Authorization header must be "bearer <API key>"');
    wss.handleUpgrade(req, socket, head, (ws) => {
      const run = new Run(service, ws, key);
      runs.add(run);
      history.push(run);
      if (history.length > 100) history.shift();
      let pending = Promise.resolve();
      ws.on('message', (data, isBinary) => {
        if (isBinary) pending = pending.then(() => run.onBinary(data));
        else pending = pending.then(() => run.onText(data.toString('utf8')));
      });
      ws.on('close', () => {
        runs.delete(run);
        run.closed();
      });
      ws.on('error', () => {});
    });
  });

  const actualPort = server.address().port;

  return {
    url: `wss://${host}:${actualPort}${path}`,
    admin: `https://${host}:${actualPort}/__admin/`,
    port: actualPort,
    setScenario,
    runs: () => history.map((r) => structuredClone(r.stats)),
    activeRuns: service.activeRuns,
    async stop() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      for (const run of runs) {
        run.stopChild();
        run.socket.terminate();
      }
      wss.close();
      await closeServer(server);
    },
  };
}

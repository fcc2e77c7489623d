// The stand-in recognition service over real wss on loopback, with real flite speech.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { start, errors } from './recognition.mjs';
import { ensureCerts } from '../make_certs.mjs';
import { speakPcm, wordsFound } from '../lib/speech.mjs';

const ca = readFileSync(ensureCerts().caCert);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const keys = new Set(['good-key', 'second-key', 'third-key', 'expiring-key']);
let service;
let url;

const sentences = ['open the window and turn on the light', 'please call me back tomorrow morning'];
let speech;

before(async () => {
  service = await start({ port: 0, verifyKey: async (key) => keys.has(key) });
  url = service.url;
  speech = speakPcm(sentences, { gapMs: 800, tailMs: 800 });
});

after(() => service?.stop());

const runTask = (taskId, parameters = {}) => ({
  header: { action: 'run-task', task_id: taskId, streaming: 'duplex' },
  payload: {
    task_group: 'audio',
    task: 'asr',
    function: 'recognition',
    model: 'fun-asr-realtime',
    parameters: {
      format: 'pcm',
      sample_rate: 16000,
      semantic_punctuation_enabled: false,
      multi_threshold_mode_enabled: true,
      max_sentence_silence: 400,
      heartbeat: true,
      ...parameters,
    },
    input: {},
  },
});

const finishTask = (taskId) => ({
  header: { action: 'finish-task', task_id: taskId, streaming: 'duplex' },
  payload: { input: {} },
});

// A client connection that records every frame it gets.
class Client {
  constructor(ws) {
    this.ws = ws;
    this.events = [];
    this.raw = [];
    this.closed = null;
    this.taskId = randomUUID().replaceAll('-', '');
    ws.on('message', (data, isBinary) => {
      const text = data.toString('utf8');
      this.raw.push(text);
      if (isBinary) return;
      try {
        this.events.push({ ...JSON.parse(text), at: performance.now() });
      } catch (_) {
        // recorded in raw
      }
    });
    ws.on('close', (code) => (this.closed = code));
  }

  static open({ key = 'good-key', headers } = {}) {
    return new Promise((res, rej) => {
      const ws = new WebSocket(url, {
        ca,
        headers: headers ?? { Authorization: `bearer ${key}`, 'X-DashScope-DataInspection': 'enable' },
      });
      ws.once('open', () => res(new Client(ws)));
      ws.once('unexpected-response', (_req, response) => rej(Object.assign(new Error('refused'), { status: response.statusCode })));
      ws.once('error', rej);
    });
  }

  named(event) {
    return this.events.filter((e) => e.header?.event === event);
  }

  async waitFor(event, timeout = 20000) {
    const end = Date.now() + timeout;
    while (Date.now() < end) {
      const found = this.named(event)[0];
      if (found) return found;
      if (this.closed !== null) throw new Error(`closed (${this.closed}) while waiting for ${event}`);
      await sleep(20);
    }
    throw new Error(`no ${event} within ${timeout} ms`);
  }

  start(parameters) {
    this.ws.send(JSON.stringify(runTask(this.taskId, parameters)));
    return this.waitFor('task-started');
  }

  // Streams PCM as the program's file streaming does: 12,800 bytes every 100 ms.
  async stream(pcm, { frame = 12800, everyMs = 100 } = {}) {
    for (let at = 0; at < pcm.length && this.ws.readyState === WebSocket.OPEN; at += frame) {
      this.ws.send(pcm.subarray(at, at + frame));
      await sleep(everyMs);
    }
  }

  finish() {
    this.ws.send(JSON.stringify(finishTask(this.taskId)));
  }

  finals() {
    return this.named('result-generated')
      .map((e) => e.payload.output.sentence)
      .filter((s) => s.sentence_end);
  }

  close() {
    this.ws.close(1000, 'Disconnected by client');
  }
}

async function recognise(client, pcm) {
  await client.start();
  await client.stream(pcm);
  client.finish();
  await client.waitFor('task-finished');
  return client.finals();
}

describe('a whole task', () => {
  test('speech is recognised into final sentences with word times, and task-finished comes last', async () => {
    const client = await Client.open();
    const finals = await recognise(client, speech);
    client.close();

    const heard = finals.map((s) => s.text).join(' ');
    assert.ok(wordsFound(sentences.join(' '), heard) >= 0.7, `heard: ${heard}`);
    assert.ok(finals.length >= 2, `one sentence per pause: ${JSON.stringify(finals.map((s) => s.text))}`);

    const audioMs = speech.length / 32;
    let previousEnd = 0;
    for (const s of finals) {
      assert.equal(typeof s.sentence_id, 'number');
      assert.ok(s.text.length > 0);
      assert.ok(s.begin_time >= previousEnd && s.begin_time < s.end_time && s.end_time <= audioMs, JSON.stringify(s));
      previousEnd = s.end_time;
      for (const w of s.words) {
        assert.ok(w.begin_time >= s.begin_time && w.begin_time < w.end_time && w.end_time <= s.end_time, JSON.stringify(w));
        assert.equal(typeof w.text, 'string');
        assert.equal(typeof w.punctuation, 'string');
      }
    }
    // English as the service writes it: bare words, their punctuation apart, and the sentence
    // text those words with blanks between them, its first word capitalised.
    for (const s of finals) {
      assert.equal(s.heartbeat, false);
      assert.equal(s.words.map((w) => `${w.text}${w.punctuation}`).join(' '), s.text, JSON.stringify(s));
      assert.match(s.words[0].text, /^[A-Z]/, s.text);
      for (const w of s.words) assert.match(w.text, /^[A-Za-z']+$/, JSON.stringify(w));
      assert.equal(s.words.at(-1).punctuation, '.');
    }
    const ids = finals.map((s) => s.sentence_id);
    assert.deepEqual(
      ids,
      [...new Set(ids)].sort((a, b) => a - b),
      'ids rise',
    );

    const results = client.named('result-generated');
    assert.ok(
      results.some((e) => !e.payload.output.sentence.sentence_end),
      'intermediate results arrive too',
    );
    for (const e of results) {
      assert.equal(e.header.task_id, client.taskId);
      if (e.payload.output.sentence.sentence_end) assert.ok(e.payload.usage.duration > 0);
      else assert.equal(e.payload.usage, undefined);
    }
    const events = client.events.map((e) => e.header.event);
    assert.equal(events[0], 'task-started');
    assert.equal(events.at(-1), 'task-finished');
    assert.ok(client.named('task-finished')[0].payload.usage.duration >= Math.floor(audioMs / 1000));

    const run = service.runs().find((r) => r.taskId === client.taskId);
    assert.equal(run.audioMs, Math.floor(audioMs));
    assert.equal(run.finals.length, finals.length);
  });

  test('several tasks at once each hear their own speech', async () => {
    const said = ['we will meet at the station at noon', 'the weather is nice and warm this afternoon', 'open the window and turn on the light'];
    const clients = await Promise.all(['good-key', 'second-key', 'third-key'].map((key) => Client.open({ key })));
    const heard = await Promise.all(clients.map((c, i) => recognise(c, speakPcm(said[i], { gapMs: 500, tailMs: 800 }))));
    clients.forEach((c) => c.close());
    heard.forEach((finals, i) => {
      const text = finals.map((s) => s.text).join(' ');
      assert.ok(wordsFound(said[i], text) >= 0.7, `task ${i} heard: ${text}`);
    });
  });
});

describe('what the service refuses', () => {
  test('an upgrade without a bearer key, or at another path, is refused', async () => {
    const cases = [
      [{ 'X-DashScope-DataInspection': 'enable' }, 401],
      [{ Authorization: 'Basic Z29vZC1rZXk=', 'X-DashScope-DataInspection': 'enable' }, 401],
      [{ Authorization: 'bearer ', 'X-DashScope-DataInspection': 'enable' }, 401],
    ];
    for (const [headers, status] of cases) {
      await assert.rejects(Client.open({ headers }), (e) => e.status === status, JSON.stringify(headers));
    }
    const other = new WebSocket(url.replace('/inference', '/other'), {
      ca,
      headers: { Authorization: 'bearer good-key', 'X-DashScope-DataInspection': 'enable' },
    });
    const status = await new Promise((res) => other.once('unexpected-response', (_q, r) => res(r.statusCode)));
    assert.equal(status, 400);
  });

  test('an unknown, expired or switched-off key fails the task at run-task', async () => {
    const cases = [
      ['unknown-key', () => {}],
      ['expiring-key', () => keys.delete('expiring-key')],
      ['good-key', () => service.setScenario('key-refused')],
    ];
    try {
      for (const [key, prepare] of cases) {
        prepare();
        const client = await Client.open({ key });
        client.ws.send(JSON.stringify(runTask(client.taskId)));
        const failed = await client.waitFor('task-failed');
        assert.equal(failed.header.error_message, errors.invalidKey);
        assert.equal(failed.header.task_id, client.taskId);
        assert.equal(client.named('task-started').length, 0);
        client.close();
      }
    } finally {
      service.setScenario('normal');
    }
  });

  test('malformed instructions and audio before task-started fail the task', async () => {
    const id = randomUUID().replaceAll('-', '');
    const bad = [
      'not json',
      JSON.stringify({ ...runTask(id), payload: { ...runTask(id).payload, model: 'other-model' } }),
      JSON.stringify(runTask('short-id')),
      JSON.stringify(runTask(id, { sample_rate: '16000' })),
      JSON.stringify(finishTask(id)),
      Buffer.alloc(6400),
    ];
    for (const frame of bad) {
      const client = await Client.open();
      client.ws.send(frame);
      const failed = await client.waitFor('task-failed');
      assert.equal(failed.header.error_code, 'InvalidParameter', String(frame).slice(0, 60));
      assert.ok(failed.header.error_message.length > 0);
      client.close();
    }
  });

  test('finish-task of another task id fails the task', async () => {
    const client = await Client.open();
    await client.start();
    client.ws.send(JSON.stringify(finishTask('0'.repeat(32))));
    const failed = await client.waitFor('task-failed');
    assert.equal(failed.header.error_message, errors.wrongTask);
    client.close();
  });
});

describe('how the service behaves on one connection', () => {
  const silence = (ms) => Buffer.alloc(ms * 32);
  const closedWithin = async (client, ms) => {
    const end = Date.now() + ms;
    while (client.closed === null && Date.now() < end) await sleep(20);
    return client.closed;
  };

  test('what starts a task', async () => {
    const cases = [
      { what: 'no data-inspection header', headers: { Authorization: 'bearer good-key' } },
      { what: 'a task id with its dashes', taskId: randomUUID() },
      { what: 'a task id in capitals', taskId: randomUUID().replaceAll('-', '').toUpperCase() },
    ];
    for (const c of cases) {
      const client = await Client.open({ headers: c.headers });
      if (c.taskId) client.taskId = c.taskId;
      const started = await client.start();
      assert.equal(started.header.task_id, client.taskId, c.what);
      client.finish();
      await client.waitFor('task-finished');
      client.close();
    }
  });

  test('a failed task is reported once and its connection closed', async () => {
    const client = await Client.open();
    client.ws.send(JSON.stringify(runTask('short-id')));
    assert.equal(await closedWithin(client, 5000), 1000);
    assert.equal(client.named('task-failed').length, 1);
  });

  test("a started task that gets no audio fails with the service's timeout text", async () => {
    const quick = await start({ port: 0, verifyKey: () => true, idleTimeoutMs: 600 });
    try {
      const ws = new WebSocket(quick.url, { ca, headers: { Authorization: 'bearer any' } });
      const client = await new Promise((res, rej) => {
        ws.once('open', () => res(new Client(ws)));
        ws.once('error', rej);
      });
      await client.start();
      // Audio holds the timer off; then nothing comes.
      for (let i = 0; i < 4; i++) {
        client.ws.send(silence(100));
        await sleep(300);
      }
      assert.equal(client.named('task-failed').length, 0);
      const failed = await client.waitFor('task-failed', 5000);
      assert.equal(failed.header.error_message, 'request timeout after 23 seconds.');
      assert.equal(await closedWithin(client, 5000), 1000);
    } finally {
      await quick.stop();
    }
  });

  test('a minute of silent audio drops the connection unless heartbeat is on', async () => {
    const minute = silence(61000);
    const off = await Client.open();
    await off.start({ heartbeat: false });
    await off.stream(minute, { everyMs: 0 });
    assert.notEqual(await closedWithin(off, 5000), null, 'dropped');
    assert.equal(off.named('task-failed').length, 0);
    assert.ok(off.named('result-generated').every((e) => !e.payload.output.sentence.heartbeat));

    const on = await Client.open();
    await on.start({ heartbeat: true });
    await on.stream(minute, { everyMs: 0 });
    on.finish();
    await on.waitFor('task-finished');
    const beats = on
      .named('result-generated')
      .map((e) => e.payload.output.sentence)
      .filter((s) => s.heartbeat);
    assert.equal(beats.length, 12, 'one heartbeat result for every 5 s of silence');
    assert.ok(beats.every((b) => b.text === '' && b.sentence_end === false));
    assert.equal(on.closed, null);
    on.close();
  });
});

describe('scenario switches', () => {
  const short = () => speakPcm('please call me back tomorrow morning', { gapMs: 300, tailMs: 800 });

  test('close-mid-run drops the connection after the first result', async () => {
    service.setScenario('close-mid-run');
    try {
      const client = await Client.open();
      await client.start();
      await client.stream(short());
      while (client.closed === null) await sleep(20);
      assert.equal(client.closed, 1006);
      assert.equal(client.named('result-generated').length, 1);
      assert.equal(client.named('task-finished').length, 0);
    } finally {
      service.setScenario('normal');
    }
  });

  test('fail-mid-run fails the task after the first result', async () => {
    service.setScenario('fail-mid-run');
    try {
      const client = await Client.open();
      await client.start();
      await client.stream(short());
      const failed = await client.waitFor('task-failed');
      assert.equal(failed.header.error_message, errors.midRun);
      assert.equal(client.named('result-generated').length, 1);
      while (client.closed === null) await sleep(20);
      assert.equal(client.closed, 1000, "the service closes a failed task's connection");
      assert.equal(client.named('task-finished').length, 0);
    } finally {
      service.setScenario('normal');
    }
  });

  test('throttled answers run-task with the rate-limit failure and closes the connection; nothing starts', async () => {
    service.setScenario('throttled');
    try {
      const client = await Client.open();
      client.ws.send(JSON.stringify(runTask(client.taskId)));
      const failed = await client.waitFor('task-failed');
      assert.equal(failed.header.error_code, 'Throttling.RateQuota');
      assert.equal(failed.header.error_message, errors.throttled);
      while (client.closed === null) await sleep(20);
      assert.equal(client.closed, 1000);
      assert.equal(client.named('task-started').length, 0);
    } finally {
      service.setScenario('normal');
    }
  });

  test('start-late answers run-task after the delay; start-never does not answer', async () => {
    try {
      service.setScenario('start-late', { delayMs: 1500 });
      const late = await Client.open();
      const sent = performance.now();
      const started = await late.start();
      assert.ok(started.at - sent >= 1400, `task-started after ${started.at - sent} ms`);
      late.close();

      service.setScenario('start-never');
      const never = await Client.open();
      never.ws.send(JSON.stringify(runTask(never.taskId)));
      await sleep(2000);
      assert.equal(never.events.length, 0);
      never.close();
    } finally {
      service.setScenario('normal');
    }
  });

  test('finish-late answers finish-task after the delay', async () => {
    service.setScenario('finish-late', { delayMs: 1500 });
    try {
      const client = await Client.open();
      await client.start();
      await client.stream(short());
      const sent = performance.now();
      client.ws.send(JSON.stringify(finishTask(client.taskId)));
      await client.waitFor('task-finished');
      assert.ok(performance.now() - sent >= 1400, `task-finished after ${performance.now() - sent} ms`);
    } finally {
      service.setScenario('normal');
    }
  });

  test('no-finish sends the last results but never task-finished', async () => {
    service.setScenario('no-finish');
    try {
      const client = await Client.open();
      await client.start();
      await client.stream(short());
      client.finish();
      const end = Date.now() + 30000;
      while (client.finals().length === 0 && Date.now() < end) await sleep(50);
      assert.ok(client.finals().length >= 1);
      await sleep(1500);
      assert.equal(client.named('task-finished').length, 0);
      client.close();
    } finally {
      service.setScenario('normal');
    }
  });

  test('malformed-json puts a broken frame before every result, and the task still ends', async () => {
    service.setScenario('malformed-json');
    try {
      const client = await Client.open();
      const finals = await recognise(client, short());
      const broken = client.raw.filter((t) => {
        try {
          JSON.parse(t);
          return false;
        } catch (_) {
          return true;
        }
      });
      assert.equal(broken.length, client.named('result-generated').length);
      assert.ok(finals.length >= 1);
      client.close();
    } finally {
      service.setScenario('normal');
    }
  });

  test('the admin switch answers loopback requests but not a page', async () => {
    const call = (headers) =>
      new Promise((res, rej) => {
        const req = https.request(`${service.admin}scenario`, { method: 'POST', ca, headers }, (r) => {
          let body = '';
          r.on('data', (d) => (body += d));
          r.on('end', () => res({ status: r.statusCode, body }));
        });
        req.on('error', rej);
        req.end(JSON.stringify({ scenario: 'start-never' }));
      });
    assert.equal((await call({ Origin: 'corvane://localhost' })).status, 404);
    const ok = await call({});
    assert.equal(ok.status, 200);
    assert.equal(JSON.parse(ok.body).scenario.name, 'start-never');
    service.setScenario('normal');
  });
});

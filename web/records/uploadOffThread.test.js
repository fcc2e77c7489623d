// The page's half of the upload worker: what the worker says reaches the observer as the
// library would say it, and the worker ends with the upload.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { upload } from './uploadOffThread.js';

afterEach(() => vi.unstubAllGlobals());

function fakeWorker() {
  const workers = [];
  vi.stubGlobal(
    'Worker',
    class {
      constructor(url, options) {
        Object.assign(this, { url: String(url), options, posted: [], terminated: false });
        workers.push(this);
      }
      postMessage(message) {
        this.posted.push(message);
      }
      terminate() {
        this.terminated = true;
      }
      say(data) {
        this.onmessage({ data });
      }
    },
  );
  return workers;
}

const observer = () => {
  const heard = [];
  return { heard, next: (p) => heard.push(['next', p.total.percent]), error: (e) => heard.push(['error', e]), complete: (r) => heard.push(['complete', r]) };
};

describe('an upload in its worker', () => {
  it("hands the library's arguments to a module worker of its own and passes on progress and the completion", () => {
    const workers = fakeWorker();
    const file = new File(['abc'], 'a.mp3');
    const o = observer();
    upload(file, 'vlmrec_1_a.mp3', 'tok', { fname: 'a.mp3' }, { region: 'z1' }).subscribe(o);
    const [w] = workers;
    expect(w.url).toMatch(/uploadWorker\.js/);
    expect(w.options).toEqual({ type: 'module' });
    expect(w.posted).toEqual([{ file, key: 'vlmrec_1_a.mp3', token: 'tok', putExtra: { fname: 'a.mp3' }, config: { region: 'z1' } }]);
    w.say({ type: 'next', progress: { total: { percent: 40 } } });
    w.say({ type: 'complete', reply: { key: 'k', url: 'u/' } });
    w.say({ type: 'next', progress: { total: { percent: 99 } } });
    expect(o.heard).toEqual([
      ['next', 40],
      ['complete', { key: 'k', url: 'u/' }],
    ]);
    expect(w.terminated).toBe(true);
  });

  it("a failure arrives as an Error with the library's fields, once, and ends the worker", () => {
    const workers = fakeWorker();
    const o = observer();
    upload(new File([''], 'a'), 'k', 't', {}, {}).subscribe(o);
    workers[0].say({ type: 'error', error: { name: 'RequestError', message: 'xhr request failed, code: 401', code: 401, reqId: 'r1' } });
    workers[0].say({ type: 'complete', reply: {} });
    expect(o.heard).toHaveLength(1);
    const [[kind, error]] = o.heard;
    expect(kind).toBe('error');
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ name: 'RequestError', message: 'xhr request failed, code: 401', code: 401, reqId: 'r1' });
    expect(workers[0].terminated).toBe(true);
  });

  it('a worker that cannot start is a failure of the upload', () => {
    const workers = fakeWorker();
    const o = observer();
    upload(new File([''], 'a'), 'k', 't', {}, {}).subscribe(o);
    workers[0].onerror({ message: 'script failed to load', preventDefault() {} });
    expect(o.heard.map(([k, e]) => [k, e.message])).toEqual([['error', 'script failed to load']]);
  });
});

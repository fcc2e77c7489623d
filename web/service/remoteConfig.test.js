// The remote configuration: which keys are taken, the fallback to the second feed, and links
// that may not be opened.
import { beforeEach, expect, test, vi } from 'vitest';

const http = vi.hoisted(() => ({ replies: {}, urls: [] }));
vi.mock('@shell/http', () => ({
  fetch: vi.fn(async (url) => {
    http.urls.push(url);
    const r = http.replies[http.urls.length - 1] ?? http.replies.default;
    if (r instanceof Error) throw r;
    return new Response(typeof r.body === 'string' ? r.body : JSON.stringify(r.body), { status: r.status ?? 200 });
  }),
}));

const { applyRemoteConfig, loadRemoteConfig, remoteConfig } = await import('./remoteConfig.js');
const { services } = await import('../shared/installSettings.js');

const defaults = { noticeMoreUrl: '', studyMoreUrl: '', srtStudyUrl: '', notice: [], study: [] };
beforeEach(() => {
  Object.assign(remoteConfig, structuredClone(defaults));
  http.urls.length = 0;
  http.replies = {};
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

test('keys of the right type are taken, others leave what was there', () => {
  applyRemoteConfig({ studyMoreUrl: 'https://a.example/study', notice: [{ title: 'N1', url: 'https://a.example/1', extra: 1 }] });
  applyRemoteConfig({
    notice: { title: 'not a list' },
    study: [{ title: 'S1', url: 'https://a.example/s1' }, 'not an item'],
    noticeMoreUrl: 5,
    srtStudyUrl: 'https://a.example/srt',
    other: 'ignored',
  });
  expect({ ...remoteConfig }).toEqual({
    noticeMoreUrl: '',
    studyMoreUrl: 'https://a.example/study',
    srtStudyUrl: 'https://a.example/srt',
    notice: [{ title: 'N1', url: 'https://a.example/1' }],
    study: [{ title: 'S1', url: 'https://a.example/s1' }],
  });
});

test('only http and https links are kept', () => {
  applyRemoteConfig({
    studyMoreUrl: 'javascript:alert(1)',
    srtStudyUrl: 'file:///etc/passwd',
    notice: [
      { title: '<b>bold</b>', url: 'javascript:alert(2)' },
      { title: 'ok', url: 'http://a.example/' },
    ],
  });
  expect(remoteConfig.studyMoreUrl).toBe('');
  expect(remoteConfig.srtStudyUrl).toBe('');
  expect(remoteConfig.notice).toEqual([
    { title: '<b>bold</b>', url: '' },
    { title: 'ok', url: 'http://a.example/' },
  ]);
});

test("the first feed's file is used when it can be read", async () => {
  http.replies.default = { body: { studyMoreUrl: 'https://one.example/' } };
  expect(await loadRemoteConfig()).toEqual({ studyMoreUrl: 'https://one.example/' });
  expect(http.urls).toEqual([new URL('config.json', services.feeds[0]).href]);
  expect(remoteConfig.studyMoreUrl).toBe('https://one.example/');
});

test.each([
  ['an error status', { status: 500, body: 'no' }],
  ['a transport error', new Error("Couldn't connect to server")],
  ['unreadable JSON', { body: '{"notice": [' }],
])('after %s on the first feed the second one is read', async (_, first) => {
  http.replies = { 0: first, 1: { body: { noticeMoreUrl: 'https://two.example/' } } };
  await loadRemoteConfig();
  expect(http.urls).toEqual([new URL('config.json', services.feeds[0]).href, new URL('config.json', services.feeds[1]).href]);
  expect(remoteConfig.noticeMoreUrl).toBe('https://two.example/');
});

test('when both feeds fail the load fails and the values stay', async () => {
  applyRemoteConfig({ notice: [{ title: 'kept', url: 'https://a.example/' }] });
  http.replies = { 0: { status: 404, body: '' }, 1: { status: 503, body: '' } };
  await expect(loadRemoteConfig()).rejects.toThrow('备用地址请求失败');
  expect(remoteConfig.notice).toEqual([{ title: 'kept', url: 'https://a.example/' }]);
});

// The action API client against a scripted HTTP plugin: the request it sends, how replies
// and failures come back, and the key and usage helpers' results.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const http = vi.hoisted(() => ({ reply: null, requests: [] }));
vi.mock('@shell/http', () => ({
  fetch: vi.fn(async (url, init) => {
    http.requests.push({ url, ...init, json: init.body ? JSON.parse(init.body) : undefined });
    const r = await http.reply(JSON.parse(init.body ?? 'null'), init);
    if (r instanceof Error) throw r;
    const { status = 200, body } = r;
    return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
  }),
}));

const api = await import('./vendorApi.js');
const { callCloudFunction, getApiKey, updateSeconds } = api;
const { userInfo, mergeUserRecord, logOut } = await import('./session.js');
const { vendorAddress } = await import('../shared/vendorAddress.js');

const envelope = (data) => ({ body: { code: 200, data } });

beforeEach(() => {
  http.requests.length = 0;
  http.reply = () => envelope({});
  logOut();
});
afterEach(() => vi.useRealTimers());

describe('callCloudFunction', () => {
  test('posts {action, data, token} as JSON with only a content type, the token key left out when there is none', async () => {
    await callCloudFunction('LOGIN', {}, 'tok-1');
    await callCloudFunction('LOGIN', {}, undefined);
    const [withToken, without] = http.requests;
    expect(withToken.url).toBe(vendorAddress('/api/vlm_rec'));
    expect(new URL(withToken.url).pathname).toBe('/api/vlm_rec');
    expect(withToken.method).toBe('POST');
    expect(withToken.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(withToken.json).toEqual({ action: 'LOGIN', data: {}, token: 'tok-1' });
    expect('token' in without.json).toBe(false);
  });

  test('a reply merges only the user-record keys; null is taken, a missing key leaves the field', async () => {
    http.reply = () => envelope({ uid: 7, name: 'n', seconds: 90, chat: [], createdAt: 'c', updatedAt: 'u', api_key: 'k', extra: 1 });
    expect(await callCloudFunction('LOGIN', {}, 't')).toMatchObject({ api_key: 'k' });
    expect({ ...userInfo }).toEqual({ uid: 7, name: 'n', seconds: 90, chat: [], createdAt: 'c', updatedAt: 'u' });
    mergeUserRecord({ seconds: null });
    expect(userInfo.seconds).toBeNull();
    mergeUserRecord({ name: 'm' });
    expect(userInfo.seconds).toBeNull();
    expect(userInfo.name).toBe('m');
  });

  test.each([
    ['an HTTP error status', { status: 502, body: 'Bad Gateway' }, '请求失败: 502 Bad Gateway'],
    ['a code other than 200 with a reason', { body: { code: 401, data: null, error: '登录已失效' } }, '登录已失效'],
    ['a code other than 200 without one', { body: { code: 500 } }, '云函数返回错误'],
    ['a truncated body', { body: '{"code":200,"data":{"uid":' }, '服务返回的数据无法解析'],
    ['a body that is not an object', { body: '42' }, '服务返回的数据无法解析'],
  ])('%s fails with a clear text and leaves the user record as it was', async (_, reply, text) => {
    userInfo.seconds = 5;
    http.reply = () => reply;
    await expect(callCloudFunction('LOGIN', {}, 't')).rejects.toThrow(text);
    expect(userInfo.seconds).toBe(5);
  });

  test("a transport failure fails with the plugin's text; a silent service times out", async () => {
    http.reply = () => new Error("Couldn't connect to server");
    await expect(callCloudFunction('LOGIN', {}, 't')).rejects.toThrow("Couldn't connect to server");
    vi.useFakeTimers();
    http.reply = (_, init) => new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason)));
    const pending = callCloudFunction('LOGIN', {}, 't');
    const check = expect(pending).rejects.toThrow('请求超时，请检查网络后重试');
    await vi.advanceTimersByTimeAsync(20000);
    await check;
  });

  test('no log line carries the token or a key', async () => {
    const lines = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug']) vi.spyOn(console, level).mockImplementation((...a) => lines.push(a.map(String).join(' ')));
    http.reply = () => envelope({ success: true, api_key: 'sk-secret-key' });
    localStorage.setItem('vlmtoken', 'tok-secret');
    await getApiKey({ api_target: 'aliyun', api_type: 'realtime' });
    http.reply = () => new Error('boom');
    await expect(getApiKey({ api_target: 'aliyun', api_type: 'realtime' })).rejects.toThrow('boom');
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.join('\n')).not.toMatch(/tok-secret|sk-secret-key/);
  });
});

describe('getApiKey', () => {
  test.each([
    ['a key with success true', { success: true, api_key: 'k1' }, { api_key: 'k1' }],
    ['a key without success', { api_key: 'k2' }, { api_key: 'k2' }],
    ['a refusal with a message', { success: false, message: '剩余转写时长不足' }, { error: '剩余转写时长不足' }],
    ['a refusal without one', { success: false, api_key: 'ignored' }, { error: '获取API Key失败' }],
    ['neither', { success: true }, { error: '无效的API响应格式' }],
    ['no data', null, { error: '无效的API响应格式' }],
  ])('%s', async (_, data, result) => {
    http.reply = () => envelope(data);
    expect(await getApiKey({ api_target: 'aliyun', api_type: 'realtime' })).toEqual(result);
  });

  test('sends the stored token and audio_duration only when given; a failure is thrown on', async () => {
    localStorage.setItem('vlmtoken', 'stored');
    await getApiKey({ api_target: 'aliyun', api_type: 'realtime' });
    await getApiKey({ api_target: 'aliyun', api_type: 'realtime', audio_duration: 12 });
    expect(http.requests.map((r) => r.json)).toEqual([
      { action: 'GET_APIKEY', data: { api_target: 'aliyun', api_type: 'realtime' }, token: 'stored' },
      { action: 'GET_APIKEY', data: { api_target: 'aliyun', api_type: 'realtime', audio_duration: 12 }, token: 'stored' },
    ]);
    http.reply = () => ({ body: { code: 500, error: '服务器繁忙' } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(getApiKey({ api_target: 'aliyun', api_type: 'realtime' })).rejects.toThrow('服务器繁忙');
  });
});

describe('updateSeconds', () => {
  test.each([
    [1.5, 'record', '消费时长不合法'],
    [-1, 'record', '消费时长不合法'],
    ['10', 'record', '消费时长不合法'],
    [10, 'live', 'usage_type必须为以下之一: record/file/list'],
  ])('%s seconds of type %s send nothing', async (seconds, type, error) => {
    expect(await updateSeconds(seconds, type)).toEqual({ success: false, error });
    expect(http.requests).toHaveLength(0);
  });

  test("0 seconds are reported; without a type the data has no usage_type; the reply's gaps are filled", async () => {
    http.reply = () => envelope({ success: true, data: { remaining_seconds: 40 } });
    expect(await updateSeconds(0, 'record')).toEqual({
      success: true,
      data: { requested_seconds: 0, actual_consumed_seconds: 0, remaining_seconds: 40, usage_type: '未指定', log_status: '未知状态' },
      message: '消费成功',
    });
    await updateSeconds(5);
    expect(http.requests.map((r) => r.json.data)).toEqual([{ usage_seconds: 0, usage_type: 'record' }, { usage_seconds: 5 }]);
    expect('token' in http.requests[0].json).toBe(false);
  });

  test.each([
    ['success without data', { success: true, message: 'ok' }, '云函数返回数据异常：data 字段缺失'],
    ['a refusal with a message', { success: false, message: '余额不足' }, '余额不足'],
    ['a refusal without one', {}, '消费失败'],
  ])('%s', async (_, data, error) => {
    http.reply = () => envelope(data);
    expect(await updateSeconds(3, 'file')).toEqual({ success: false, error });
  });

  test('never throws: a failure of the call becomes its text', async () => {
    http.reply = () => new Error('TLS handshake failed');
    expect(await updateSeconds(3, 'file')).toEqual({ success: false, error: 'TLS handshake failed' });
    http.reply = () => ({ body: { code: 403 } });
    expect(await updateSeconds(3, 'file')).toEqual({ success: false, error: '云函数返回错误' });
  });
});

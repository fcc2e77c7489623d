// The upload's token request, region mapping and the task record it keeps current. The
// library's own requests are exercised in the real window against the stand-in storage.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const http = vi.hoisted(() => ({ fetch: vi.fn() }));
vi.mock('@shell/http', () => http);
vi.mock('../shared/installSettings.js', () => ({ services: { vendor: 'https://vendor.test:1/', upload: 'https://127.0.0.1:18603' } }));
const toasts = vi.hoisted(() => []);
vi.mock('../shared/toast.js', () => ({ toast: (type, message, options) => toasts.push({ type, message, ...options }) }));
const library = vi.hoisted(() => ({ calls: [], observer: null }));
vi.mock('qiniu-js', () => ({ region: { z0: 'z0', z1: 'z1', z2: 'z2', na0: 'na0', as0: 'as0', cnEast2: 'cn-east-2' } }));
vi.mock('./uploadOffThread.js', () => ({
  upload: (...args) => {
    library.calls.push(args);
    return { subscribe: (observer) => (library.observer = observer) };
  },
}));

const { QiniuError, QiniuNetworkError, QiniuRequestError } = await vi.importActual('qiniu-js');
const { getQiniuUploadToken, mapQiniuRegion, objectKey, uploadConfig, uploadFileToQiniu } = await import('./upload.js');

const tokenReply = (body, status = 200) => new Response(JSON.stringify(body), { status, statusText: status === 200 ? 'OK' : 'Unauthorized' });
const granted = () => tokenReply({ success: true, data: { token: 'ak:sig:policy', bucket: 'media', region: 'z2' } });
const file = new File(['abc'], 'team meeting.mp3', { type: 'audio/mpeg' });

beforeEach(() => {
  http.fetch.mockReset();
  toasts.length = 0;
  library.calls.length = 0;
  library.observer = null;
});

describe('getQiniuUploadToken', () => {
  it('asks the vendor with the login token when there is one', async () => {
    http.fetch.mockResolvedValueOnce(granted()).mockResolvedValueOnce(granted());
    expect(await getQiniuUploadToken()).toEqual({ token: 'ak:sig:policy', bucket: 'media', region: 'z2' });
    localStorage.setItem('vlmtoken', 'login-1');
    await getQiniuUploadToken();
    const [[url, first], [, second]] = http.fetch.mock.calls;
    expect(url).toBe('https://vendor.test:1/api/qiniu_upload');
    expect(first).toMatchObject({ method: 'POST', headers: [['Content-Type', 'application/json']] });
    expect(first.signal).toBeInstanceOf(AbortSignal);
    expect(second.headers).toEqual([
      ['Content-Type', 'application/json'],
      ['Authorization', 'Bearer login-1'],
    ]);
  });

  it.each([
    ['a refusal', () => tokenReply({ error: 'no login' }, 401)],
    ['success false', () => tokenReply({ success: false, error: 'quota' })],
    ['no token in the reply', () => tokenReply({ success: true, data: {} })],
    ['a body that is not JSON', () => new Response('<html>')],
    ['no connection', () => Promise.reject(new Error('connection refused'))],
  ])('%s tells the user the login has expired', async (_, reply) => {
    http.fetch.mockImplementationOnce(reply);
    await expect(getQiniuUploadToken()).rejects.toThrow('身份过期，请重新登录!');
    expect(toasts).toEqual([{ type: 'error', message: '身份过期，请重新登录!', duration: 6000, offset: 156 }]);
  });

  it('a vendor that does not answer within the bound is said to have timed out, not the login', async () => {
    // What the shell's fetch does once the request's signal runs out.
    http.fetch.mockImplementationOnce((url, init) => {
      expect(init.signal).toBeInstanceOf(AbortSignal);
      return Promise.reject(new DOMException('The operation timed out.', 'TimeoutError'));
    });
    await expect(getQiniuUploadToken()).rejects.toThrow('获取上传凭证超时，请检查网络后重试');
    expect(toasts).toEqual([{ type: 'error', message: '获取上传凭证超时，请检查网络后重试', duration: 6000, offset: 156 }]);
  });
});

describe('mapQiniuRegion', () => {
  it.each([
    ['z0', 'z0'],
    ['z1', 'z1'],
    ['z2', 'z2'],
    ['na0', 'na0'],
    ['as0', 'as0'],
    ['cn-east-2', 'z1'],
    [undefined, 'z1'],
    ['', 'z1'],
  ])('%s -> %s', (code, region) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(mapQiniuRegion(code)).toBe(region);
    if (region === code) expect(warn).not.toHaveBeenCalled();
    else expect(warn).toHaveBeenCalledWith(`未知的七牛云区域: ${code}，将回退使用 z1（华北）`);
  });
});

describe('uploadConfig', () => {
  it.each([
    ['no upload host: the region decides, statistics off', undefined, { region: 'z0', disableStatisticsReport: true }],
    ['an empty setting is none', '', { region: 'z0', disableStatisticsReport: true }],
    [
      'an upload host of the settings, statistics off',
      'http://127.0.0.1:9000',
      { region: 'z0', uphost: '127.0.0.1:9000', upprotocol: 'http', disableStatisticsReport: true },
    ],
  ])('%s', (_, setting, want) => {
    expect(uploadConfig('z0', setting)).toEqual(want);
  });
});

describe('uploadFileToQiniu', () => {
  it('keeps the task current from pending to processing with the public address', async () => {
    http.fetch.mockResolvedValueOnce(granted());
    const task = { status: 'x', uploadProgress: 50 };
    const onComplete = vi.fn();
    const started = uploadFileToQiniu(file, task, onComplete, vi.fn());
    expect(task).toEqual({ status: 'pending', uploadProgress: 0 });
    await started;
    const [[passedFile, key, token, extra, config]] = library.calls;
    expect(passedFile).toBe(file);
    expect(key).toMatch(/^vlmrec_\d{13}_team meeting\.mp3$/);
    expect(token).toBe('ak:sig:policy');
    expect(extra).toEqual({ fname: 'team meeting.mp3' });
    expect(config).toEqual({ region: 'z2', uphost: '127.0.0.1:18603', upprotocol: 'https', disableStatisticsReport: true });

    library.observer.next({ total: { percent: 0 } });
    expect(task).toEqual({ status: 'uploading', uploadProgress: 0 });
    library.observer.next({ total: { percent: 99.6 } });
    expect(task.uploadProgress).toBe(100);
    expect(task.status).toBe('uploading');
    library.observer.complete({ url: 'https://127.0.0.1:18603/files/media/', key });
    expect(task.status).toBe('processing');
    expect(task.uploadProgress).toBe(100);
    expect(task.file_url).toBe(`https://127.0.0.1:18603/files/media/${key.replace(/ /g, '%20')}`);
    expect(onComplete).toHaveBeenCalledWith({ status: 'processing', file_url: task.file_url });
    expect(toasts).toEqual([]);
  });

  it('a library error turns the task to error and goes to onError, or to a toast without one', async () => {
    for (const onError of [vi.fn(), undefined]) {
      toasts.length = 0;
      http.fetch.mockResolvedValueOnce(granted());
      const task = {};
      await uploadFileToQiniu(file, task, undefined, onError);
      library.observer.next({ total: { percent: 40 } });
      const error = new QiniuNetworkError('network error.', 'req-1');
      library.observer.error(error);
      expect(task).toEqual({ status: 'error', uploadProgress: 0 });
      if (onError) expect(onError).toHaveBeenCalledWith(expect.objectContaining({ cause: error }), task);
      else expect(toasts).toEqual([{ type: 'error', message: '文件上传失败，请重试' }]);
    }
  });

  // The library's own errors, as its request helper makes them from the storage's answers.
  const refused = (code, error) => new QiniuRequestError(code, 'req-1', `xhr request failed, code: ${code} response: ${JSON.stringify({ error })}`, { error });
  it.each([
    ['a token that expired partway', refused(401, 'expired token'), '上传凭证已过期，请重新上传'],
    ['a token the storage does not take', refused(401, 'bad token'), '上传凭证无效，请重新上传'],
    ['a token the library cannot read', new QiniuError('InvalidToken', 'invalid token segments.'), '上传凭证无效，请重新上传'],
    ['no answer at all', new QiniuNetworkError('network error.', ''), '网络连接失败，文件未能上传，请检查网络后重试'],
    ['a file too large for the storage', refused(413, 'file too large for a form upload'), '文件过大，存储服务拒绝了上传'],
    ['the storage failing', refused(503, 'service unavailable'), '存储服务暂时不可用，请稍后重试'],
    ['another refusal, with the storage words kept', refused(631, 'no such bucket'), '存储服务拒绝了上传（631）：no such bucket'],
    ['a refusal without a reply body', new QiniuRequestError(403, 'req-1', 'xhr request failed, code: 403'), '存储服务拒绝了上传（403）'],
    ['a file that cannot be read', new QiniuError('FileReaderReadFailed', 'read failed'), '无法读取文件，请确认文件仍可打开'],
    [
      'any other failure, with its detail',
      new QiniuError('InvalidFile', 'file size exceed maximum value 10000G'),
      '文件上传失败：file size exceed maximum value 10000G',
    ],
  ])('%s is the reason in the program words', async (_, error, says) => {
    http.fetch.mockResolvedValueOnce(granted());
    const onError = vi.fn();
    await uploadFileToQiniu(file, {}, vi.fn(), onError);
    // As the error crosses from the upload worker: its own fields, its name and message.
    library.observer.error(Object.assign(new Error(error.message), { ...error }));
    expect(onError.mock.calls[0][0].message).toBe(says);
  });

  it('a failed token request starts no upload and hands the expiry text to onError', async () => {
    http.fetch.mockResolvedValueOnce(tokenReply({}, 401));
    const task = {};
    const onError = vi.fn();
    await uploadFileToQiniu(file, task, vi.fn(), onError);
    expect(library.calls).toEqual([]);
    expect(task).toEqual({ status: 'error', uploadProgress: 0 });
    expect(onError.mock.calls[0][0].message).toBe('身份过期，请重新登录!');
  });

  it.each([
    ['url', { key: 'k', hash: 'h' }],
    ['url', { url: '', key: 'k' }],
    ['key', { url: 'https://cdn.test/' }],
  ])('a storage reply without %s fails the task naming the field, with no address', async (field, reply) => {
    http.fetch.mockResolvedValueOnce(granted());
    const task = {};
    const onComplete = vi.fn();
    const onError = vi.fn();
    await uploadFileToQiniu(file, task, onComplete, onError);
    library.observer.complete(reply);
    expect(task).toEqual({ status: 'error', uploadProgress: 0 });
    expect(onComplete).not.toHaveBeenCalled();
    expect(onError.mock.calls[0][0].message).toContain(`缺少 ${field} 字段`);
  });

  it('never logs the upload token', async () => {
    const logged = [];
    for (const level of ['log', 'warn', 'error', 'info']) vi.spyOn(console, level).mockImplementation((...a) => logged.push(JSON.stringify(a)));
    http.fetch.mockResolvedValueOnce(granted());
    await uploadFileToQiniu(file, {}, vi.fn(), vi.fn());
    library.observer.next({ total: { percent: 10 } });
    library.observer.complete({ url: 'u/', key: 'k' });
    expect(logged.join('\n')).not.toContain('ak:sig:policy');
  });
});

it('the object key keeps the file name as it is', () => {
  expect(objectKey('会议 录音.mp3', 1700000000123)).toBe('vlmrec_1700000000123_会议 录音.mp3');
});

// Upload of a media file to cloud storage with the storage's upload library, from the page
// (the library itself runs in a worker, off the page's thread). The vendor service issues an
// upload token; the task record's status and progress follow the upload. Tokens are never logged.
import { region as qiniuRegion } from 'qiniu-js';
import { upload } from './uploadOffThread.js';
import { fetch as shellFetch } from '@shell/http';
import { toast } from '../shared/toast.js';
import { services } from '../shared/installSettings.js';
import { vendorAddress } from '../shared/vendorAddress.js';

const EXPIRED = '身份过期，请重新登录!';
// The token request is bounded like every other call to the vendor; running out is said as such.
const TOKEN_TIMEOUT_MS = 20000;
const TOKEN_TIMED_OUT = '获取上传凭证超时，请检查网络后重试';

export function mapQiniuRegion(region) {
  const known = { z0: qiniuRegion.z0, z1: qiniuRegion.z1, z2: qiniuRegion.z2, na0: qiniuRegion.na0, as0: qiniuRegion.as0 };
  if (Object.hasOwn(known, region)) return known[region];
  console.warn(`未知的七牛云区域: ${region}，将回退使用 z1（华北）`);
  return qiniuRegion.z1;
}

export function objectKey(fileName, now = Date.now()) {
  return `vlmrec_${now}_${fileName}`;
}

// The public address of a stored object: the bucket's base followed by the encoded key. The
// reply holds what the token's policy asks for; an address is never made from a field it lacks.
function publicAddress(reply) {
  for (const field of ['url', 'key']) {
    if (typeof reply?.[field] !== 'string' || reply[field] === '') throw new Error(`存储服务的上传回复缺少 ${field} 字段，无法得到文件地址`);
  }
  return `${reply.url}${encodeURIComponent(reply.key)}`;
}

export async function getQiniuUploadToken() {
  try {
    const headers = [['Content-Type', 'application/json']];
    const loginToken = localStorage.getItem('vlmtoken');
    if (loginToken) headers.push(['Authorization', `Bearer ${loginToken}`]);
    const response = await shellFetch(vendorAddress('/api/qiniu_upload'), {
      method: 'POST',
      headers,
      signal: AbortSignal.timeout(TOKEN_TIMEOUT_MS),
    });
    if (!response.ok) throw new Error(`获取上传token失败！: ${response.statusText}`);
    const reply = await response.json();
    if (reply?.success !== true || !reply?.data?.token) throw new Error(reply?.error || '返回数据格式错误，未包含有效的token');
    const { token, bucket, region } = reply.data;
    return { token, bucket, region };
  } catch (e) {
    console.error('请求七牛云上传token失败:', e?.message ?? e);
    const text = e?.name === 'TimeoutError' ? TOKEN_TIMED_OUT : EXPIRED;
    toast('error', text, { duration: 6000, offset: 156 });
    throw new Error(text);
  }
}

// The library's configuration: the region's own upload hosts, unless the installation settings
// name an upload host (the stand-ins' settings do), given as "host:port" with the scheme apart.
// The library reports statistics, with the user's upload token, to its maker's host by default;
// that report is always switched off.
export function uploadConfig(region, uploadSetting) {
  const config = { region: mapQiniuRegion(region), disableStatisticsReport: true };
  if (!uploadSetting) return config;
  const address = new URL(uploadSetting);
  return { ...config, uphost: address.host, upprotocol: address.protocol.replace(/:$/, '') };
}

// The upload library's failure in the program's words, as the row's reason; the library's error
// stays as the cause. Its errors carry `name`, `message` and, for a request the storage answered
// or that never got an answer, the HTTP `code` (0 for no answer) and the storage's reply `data`
// ({error}). A storage refusal of its own kind keeps the storage's words after a colon.
function uploadFailure(error) {
  const code = error?.code;
  const said = typeof error?.data?.error === 'string' ? error.data.error : '';
  let text;
  if (code === 401 && /expired/i.test(said)) text = '上传凭证已过期，请重新上传';
  else if (code === 401 || error?.name === 'InvalidToken') text = '上传凭证无效，请重新上传';
  else if (code === 0) text = '网络连接失败，文件未能上传，请检查网络后重试';
  else if (code === 413) text = '文件过大，存储服务拒绝了上传';
  else if (Number.isInteger(code) && code >= 500 && code < 600) text = '存储服务暂时不可用，请稍后重试';
  else if (Number.isInteger(code)) text = `存储服务拒绝了上传（${code}）${said ? `：${said}` : ''}`;
  else if (error?.name === 'FileReaderReadFailed') text = '无法读取文件，请确认文件仍可打开';
  else if (error?.name === 'NotAvailableUploadHost') text = '没有可用的上传服务器，请稍后重试';
  else text = `文件上传失败：${error?.message ?? String(error)}`;
  return new Error(text, { cause: error });
}

function failed(task, error, onError, fallbackText) {
  task.status = 'error';
  task.uploadProgress = 0;
  if (onError) onError(error, task);
  else toast('error', fallbackText);
}

// Returns once the upload has started or failed to start; the outcome arrives through the
// task's fields and the callbacks.
export async function uploadFileToQiniu(file, task, onComplete, onError) {
  task.status = 'pending';
  task.uploadProgress = 0;
  try {
    const { token, bucket, region } = await getQiniuUploadToken();
    console.log('[请求七牛服务端返回] ', { bucket, region });
    const key = objectKey(file.name);
    const observable = upload(file, key, token, { fname: file.name }, uploadConfig(region, services.upload));
    observable.subscribe({
      next(progress) {
        if (task.status !== 'uploading') task.status = 'uploading';
        task.uploadProgress = Math.round(progress.total.percent);
        console.log('[上传进度] ', task.uploadProgress);
      },
      error(error) {
        console.error('七牛云文件上传失败:', error?.message ?? error);
        failed(task, uploadFailure(error), onError, '文件上传失败，请重试');
      },
      complete(reply) {
        console.log('[✅ 上传完成,服务器返回] ', reply);
        let fileUrl;
        try {
          fileUrl = publicAddress(reply);
        } catch (e) {
          console.error('七牛云文件上传失败:', e.message);
          failed(task, e, onError, e.message);
          return;
        }
        task.status = 'processing';
        task.uploadProgress = 100;
        task.file_url = fileUrl;
        if (onComplete) onComplete({ status: 'processing', file_url: fileUrl });
        else toast('success', '文件上传成功！');
      },
    });
  } catch (e) {
    console.error('上传过程发生异常:', e instanceof Error ? e.message : e);
    failed(task, e, onError, '上传异常，请重试');
  }
}

// Upload of a media file to cloud storage with the storage's upload library, in the page
// itself. The vendor service issues an upload token; the task record's status and
// progress follow the upload. Tokens are never logged.
import { upload, region as qiniuRegion } from 'qiniu-js';
import { fetch as shellFetch } from '@shell/http';
import { toast } from '../shared/toast.js';
import { services } from '../shared/installSettings.js';
import { vendorAddress } from '../shared/vendorAddress.js';

const EXPIRED = '身份过期，请重新登录!';

export function mapQiniuRegion(region) {
  const known = { z0: qiniuRegion.z0, z1: qiniuRegion.z1, z2: qiniuRegion.z2, na0: qiniuRegion.na0, as0: qiniuRegion.as0 };
  if (Object.hasOwn(known, region)) return known[region];
  console.warn(`未知的七牛云区域: ${region}，将回退使用 z1（华北）`);
  return qiniuRegion.z1;
}

export function objectKey(fileName, now = Date.now()) {
  return `vlmrec_${now}_${fileName}`;
}

// The public address of a stored object: the bucket's base followed by the encoded key.
export function publicAddress(reply) {
  return `${reply.url}${encodeURIComponent(reply.key)}`;
}

export async function getQiniuUploadToken() {
  try {
    const headers = [['Content-Type', 'application/json']];
    const loginToken = localStorage.getItem('vlmtoken');
    if (loginToken) headers.push(['Authorization', `Bearer ${loginToken}`]);
    const response = await shellFetch(vendorAddress('/api/qiniu_upload'), { method: 'POST', headers });
    if (!response.ok) throw new Error(`获取上传token失败！: ${response.statusText}`);
    const reply = await response.json();
    if (reply?.success !== true || !reply?.data?.token) throw new Error(reply?.error || '返回数据格式错误，未包含有效的token');
    const { token, bucket, region } = reply.data;
    return { token, bucket, region };
  } catch (e) {
    console.error('请求七牛云上传token失败:', e instanceof Error ? e.message : e);
    toast('error', EXPIRED, { duration: 6000, offset: 156 });
    throw new Error(EXPIRED);
  }
}

// The library's configuration: the region's own upload hosts, unless the installation settings
// name an upload host (the stand-ins' settings do), given as "host:port" with the scheme apart.
// The library reports statistics to its maker's host by default; with an upload host of our own
// that report is switched off, so that nothing goes anywhere the settings do not name.
export function uploadConfig(region, uploadSetting) {
  const config = { region: mapQiniuRegion(region) };
  if (!uploadSetting) return config;
  const address = new URL(uploadSetting);
  return { ...config, uphost: address.host, upprotocol: address.protocol.replace(/:$/, ''), disableStatisticsReport: true };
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
        failed(task, error, onError, '文件上传失败，请重试');
      },
      complete(reply) {
        console.log('[✅ 上传完成,服务器返回] ', reply);
        const fileUrl = publicAddress(reply);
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

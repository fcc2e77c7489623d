// Client of the vendor's action API: one POST of {action, data, token} to "/api/vlm_rec",
// answered by the envelope {code, data, error}. Every successful reply refreshes the shared
// user record. The login token is read from local storage at each call and never logged.
import { fetch } from '@shell/http';
import { vendorAddress } from '../shared/vendorAddress.js';
import { mergeUserRecord, userInfo } from './session.js';

export const TOKEN_KEY = 'vlmtoken';

// A wait on the service is bounded, so a slow or silent service never holds a caller forever.
const REQUEST_TIMEOUT_MS = 20000;
const timeoutText = '请求超时，请检查网络后重试';
const unreadableText = '服务返回的数据无法解析';

function actionEndpoint() {
  return vendorAddress('/api/vlm_rec');
}

// The stored login token, or undefined when there is none (or storage cannot be read).
export function readToken() {
  try {
    const token = localStorage.getItem(TOKEN_KEY);
    return token ? token : undefined;
  } catch (_) {
    return undefined;
  }
}

const snapshot = () => JSON.parse(JSON.stringify(userInfo));

// A request whose bound ran out: it may have reached the service and been carried out all the
// same, as a server goes on with a request its client has given up on.
class Unanswered extends Error {}

// fetch through the shell with a bounded wait; the timeout becomes a plain error text.
export async function boundedFetch(url, init = {}, timeoutMs = REQUEST_TIMEOUT_MS) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Unanswered(timeoutText)), timeoutMs);
  try {
    return await fetch(url, { ...init, signal: controller.signal });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  } finally {
    clearTimeout(timer);
  }
}

export async function callCloudFunction(action, data, token) {
  const body = JSON.stringify(token === undefined ? { action, data } : { action, data, token });
  const response = await boundedFetch(actionEndpoint(), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const text = await response.text();
  if (response.status < 200 || response.status > 299) throw new Error(`请求失败: ${response.status} ${text}`);
  let envelope;
  try {
    envelope = JSON.parse(text);
  } catch (_) {
    throw new Error(unreadableText);
  }
  if (!envelope || typeof envelope !== 'object') throw new Error(unreadableText);
  if (envelope.code !== 200) throw new Error(envelope.error || '云函数返回错误');
  const reply = envelope.data;
  console.log(`[callCloudFunction] ${action} userInfo before:`, snapshot());
  if (reply) mergeUserRecord(reply);
  console.log(`[callCloudFunction] ${action} userInfo after:`, snapshot());
  return reply;
}

export async function getApiKey({ api_target, api_type, audio_duration } = {}) {
  const data = { api_target, api_type };
  if (audio_duration !== undefined) data.audio_duration = audio_duration;
  let reply;
  try {
    reply = await callCloudFunction('GET_APIKEY', data, readToken());
  } catch (e) {
    console.error('[getApiKey]', e?.message ?? e);
    throw e;
  }
  if (reply?.success === false) return { error: reply.message || '获取API Key失败' };
  if (reply?.api_key) return { api_key: reply.api_key };
  return { error: '无效的API响应格式' };
}

const usageTypes = ['record', 'file', 'list'];

export async function updateSeconds(usage_seconds, usage_type = '') {
  if (!Number.isInteger(usage_seconds) || usage_seconds < 0) return { success: false, error: '消费时长不合法' };
  if (usage_type !== '' && !usageTypes.includes(usage_type)) return { success: false, error: `usage_type必须为以下之一: ${usageTypes.join('/')}` };
  const data = usage_type === '' ? { usage_seconds } : { usage_seconds, usage_type };
  try {
    const reply = await callCloudFunction('UPDATE_SECONDS', data, readToken());
    if (reply?.success === true) {
      const d = reply.data;
      if (!d || typeof d !== 'object') return { success: false, error: '云函数返回数据异常：data 字段缺失' };
      return {
        success: true,
        data: {
          requested_seconds: d.requested_seconds ?? 0,
          actual_consumed_seconds: d.actual_consumed_seconds ?? 0,
          remaining_seconds: d.remaining_seconds ?? 0,
          usage_type: d.usage_type ?? '未指定',
          log_status: d.log_status ?? '未知状态',
        },
        message: reply.message || '消费成功',
      };
    }
    return { success: false, error: reply?.message || '消费失败' };
  } catch (e) {
    const failure = { success: false, error: e?.message || '网络错误或云函数执行异常' };
    // The seconds may have been deducted although no answer came.
    if (e instanceof Unanswered) failure.unanswered = true;
    return failure;
  }
}

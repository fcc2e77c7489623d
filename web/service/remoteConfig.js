// The remote configuration "config.json" from the update feeds: the user centre's link lists
// and more-links and the settings page's subtitle tutorial link. Only http and https links
// are kept; the texts are shown as text.
import { reactive } from 'vue';
import { services } from '../shared/installSettings.js';
import { boundedFetch } from './vendorApi.js';
import { webAddress } from './webAddress.js';

export const remoteConfig = reactive({
  noticeMoreUrl: '',
  studyMoreUrl: '',
  srtStudyUrl: '',
  notice: [],
  study: [],
});

function linkList(items) {
  return items
    .filter((item) => item !== null && typeof item === 'object')
    .map((item) => ({ title: typeof item.title === 'string' ? item.title : String(item.title ?? ''), url: webAddress(item.url) }));
}

export function applyRemoteConfig(content) {
  if (!content || typeof content !== 'object') return;
  for (const key of ['noticeMoreUrl', 'studyMoreUrl', 'srtStudyUrl']) if (typeof content[key] === 'string') remoteConfig[key] = webAddress(content[key]);
  for (const key of ['notice', 'study']) if (Array.isArray(content[key])) remoteConfig[key] = linkList(content[key]);
}

function feedFile(index) {
  const feed = services.feeds?.[index];
  if (!feed) throw new Error('未配置更新地址');
  return new URL('config.json', feed).href;
}

async function loadFrom(index, statusText) {
  const response = await boundedFetch(feedFile(index), { method: 'GET' });
  if (response.status < 200 || response.status > 299) throw new Error(statusText);
  const content = JSON.parse(await response.text());
  applyRemoteConfig(content);
  return content;
}

export async function loadRemoteConfig() {
  try {
    const content = await loadFrom(0, '主地址请求失败');
    console.log('✅ 地址1加载config成功');
    return content;
  } catch (e) {
    console.warn('主地址加载失败:', e?.message ?? e);
  }
  try {
    const content = await loadFrom(1, '备用地址请求失败');
    console.log('✅ 地址2加载config成功');
    return content;
  } catch (e) {
    console.warn('备用地址加载失败:', e?.message ?? e);
    throw e;
  }
}

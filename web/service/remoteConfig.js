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

// The main address first, then the backup; the backup's failure is the caller's.
const feeds = [
  { index: 0, statusText: '主地址请求失败', loaded: '✅ 地址1加载config成功', failed: '主地址加载失败:' },
  { index: 1, statusText: '备用地址请求失败', loaded: '✅ 地址2加载config成功', failed: '备用地址加载失败:' },
];

export async function loadRemoteConfig() {
  for (const [i, feed] of feeds.entries()) {
    try {
      const content = await loadFrom(feed.index, feed.statusText);
      console.log(feed.loaded);
      return content;
    } catch (e) {
      console.warn(feed.failed, e?.message ?? e);
      if (i === feeds.length - 1) throw e;
    }
  }
}

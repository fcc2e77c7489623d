// HTML of the stand-in's pages: the QR-connect page and its confirmation, the login callback
// page that posts the login message to the page holding the frame, and the vendor's web site.
import { escapeHtml } from '../../lib/http.mjs';

// JSON for an inline script: "<" escaped so that no text of a value can close the script.
const scriptJson = (value) => JSON.stringify(value).replace(/</g, '\\u003c');

function page({ title, body, nonce, style = '', stylesheet = '' }) {
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>${escapeHtml(title)}</title>
<style nonce="${nonce}">
body{margin:0;font-family:"Noto Sans CJK SC","Microsoft YaHei",sans-serif;color:#333;background:#fff}
${style}
</style>
${stylesheet ? `<link rel="stylesheet" href="${escapeHtml(stylesheet)}">` : ''}
</head><body>${body}</body></html>`;
}

// Content-security policy of every page: nothing but its own nonce'd script and style, images
// from itself and data addresses.
export function pageHeaders(nonce, { frameable = true } = {}) {
  return {
    'content-security-policy': [
      "default-src 'none'",
      `script-src 'nonce-${nonce}'`,
      `style-src 'nonce-${nonce}' https:`,
      "img-src 'self' data:",
      "connect-src 'self'",
      "form-action 'self'",
      "base-uri 'none'",
      frameable ? '' : "frame-ancestors 'none'",
    ]
      .filter(Boolean)
      .join('; '),
    'referrer-policy': 'no-referrer',
    'x-content-type-options': 'nosniff',
  };
}

export function qrConnectPage({ nonce, qrSvg, confirmUrl, pollUrl, stylesheet, selfRedirect }) {
  const body = `
<div class="impowerBox">
  <div class="title">微信登录</div>
  <div class="qrcode" data-confirm="${escapeHtml(confirmUrl)}">${qrSvg}</div>
  <div class="status" id="status">使用微信扫一扫登录</div>
  <div class="app">「Velmora录音整理」</div>
  <button class="confirm-here" id="confirmHere" type="button">本机确认登录</button>
</div>
<script nonce="${nonce}">
(() => {
  const confirmUrl = ${scriptJson(confirmUrl)};
  const pollUrl = ${scriptJson(pollUrl)};
  const selfRedirect = ${selfRedirect ? 'true' : 'false'};
  const status = document.getElementById('status');
  const button = document.getElementById('confirmHere');
  button.addEventListener('click', () => {
    button.disabled = true;
    fetch(confirmUrl, { method: 'POST' }).catch(() => { button.disabled = false; });
  });
  const poll = async () => {
    try {
      const reply = await (await fetch(pollUrl, { cache: 'no-store' })).json();
      if (reply.status === 'confirmed' && reply.redirect) {
        status.textContent = '登录成功，正在跳转…';
        (selfRedirect ? window : window.top).location.href = reply.redirect;
        return;
      }
      if (reply.status === 'expired') {
        status.textContent = '二维码已失效，请刷新二维码';
        button.disabled = true;
        return;
      }
    } catch (_) {
      status.textContent = '网络异常，正在重试…';
    }
    setTimeout(poll, 1000);
  };
  setTimeout(poll, 1000);
})();
</script>`;
  const style = `
.impowerBox{text-align:center;padding:8px}
.title{font-size:20px;margin:12px 0}
.qrcode svg{width:180px;height:180px;display:block;margin:0 auto}
.status{font-size:13px;color:#666;margin-top:8px}
.app{font-size:13px;color:#999}
.confirm-here{margin-top:10px;border:1px solid #07c160;background:#fff;color:#07c160;border-radius:4px;padding:4px 10px;cursor:pointer}
.confirm-here:disabled{opacity:.5;cursor:default}`;
  return page({ title: '微信登录', body, nonce, style, stylesheet });
}

export function errorPage({ nonce, title, message }) {
  return page({
    title,
    nonce,
    style: '.error{padding:24px;text-align:center;color:#c00;font-size:14px}',
    body: `<div class="error"><h3>${escapeHtml(title)}</h3><p>${escapeHtml(message)}</p></div>`,
  });
}

export function confirmedPage({ nonce, nickname }) {
  return page({
    title: '已确认登录',
    nonce,
    style: '.done{padding:24px;text-align:center;font-size:15px}',
    body: `<div class="done"><p>${escapeHtml(nickname)}，已确认登录</p><p>请返回电脑端继续操作</p></div>`,
  });
}

// The login callback page: posts the login message to the window holding the frame.
export function callbackPage({ nonce, message, targetOrigin }) {
  const ok = message.type === 'wx_login_success';
  const text = ok ? '登录成功' : `登录失败：${message.error ?? ''}`;
  return page({
    title: ok ? '登录成功' : '登录失败',
    nonce,
    style: '.result{padding:24px;text-align:center;font-size:15px}',
    body: `<div class="result">${escapeHtml(text)}</div>
<script nonce="${nonce}">
(() => {
  const holder = window.parent !== window ? window.parent : window.opener;
  if (holder) holder.postMessage(${scriptJson(message)}, ${scriptJson(targetOrigin)});
})();
</script>`,
  });
}

export function avatarSvg(name, uidText) {
  let hash = 0;
  for (const ch of uidText) hash = (hash * 31 + ch.codePointAt(0)) >>> 0;
  const hue = hash % 360;
  const initial = escapeHtml([...String(name || '?')][0] ?? '?');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="132" height="132" viewBox="0 0 132 132">
<rect width="132" height="132" fill="hsl(${hue},55%,55%)"/>
<text x="66" y="84" font-size="56" text-anchor="middle" fill="#fff" font-family="sans-serif">${initial}</text></svg>`;
}

// The restyling sheet the program asks the QR-connect page to load: only the code remains.
export const qrConnectStylesheet = `
.impowerBox{padding:0}
.impowerBox .title,.impowerBox .app{display:none}
.impowerBox .qrcode svg{width:150px;height:150px}
.impowerBox .status{display:none}
.impowerBox .confirm-here{margin-top:2px;font-size:12px;padding:1px 8px}
`;

const articles = {
  '/': ['Velmora录音整理', '键盘听打、AI实时录音转写、音视频文件转写，所有文稿本地存储，保护隐私。'],
  '/notice/': ['官方动态', '这里发布 Velmora录音整理 的版本更新与活动消息。'],
  '/notice/9.0.0.html': ['Velmora录音整理 9.0.0 发布', '识别更快，字幕按语义自动分行，修复了若干已知问题。'],
  '/notice/offer.html': ['转写时长优惠活动', '活动期间充值转写时长享受优惠。'],
  '/study/': ['学习资源', '键盘听打、实时转写与字幕制作的入门教程。'],
  '/study/typing.html': ['三分钟上手键盘听打', '空格键暂停与播放，左右方向键快退快进，回车插入时间标记。'],
  '/study/live.html': ['实时录音转写入门', '点击“实时录音转写”，对着麦克风说话，文字会实时出现在编辑器里。'],
  '/study/srt.html': ['字幕文件的制作与校对', '识别完成后保存 SRT 字幕，在校对模式下逐句核对。'],
};

export function sitePage({ nonce, path }) {
  const article = articles[path];
  if (!article) return null;
  const [title, text] = article;
  const links = Object.entries(articles)
    .map(([href, [t]]) => `<li><a href="${escapeHtml(href)}">${escapeHtml(t)}</a></li>`)
    .join('');
  return page({
    title,
    nonce,
    style: 'main{max-width:720px;margin:40px auto;padding:0 20px}h1{color:#ff7e5f}nav ul{padding-left:18px}',
    body: `<main><h1>${escapeHtml(title)}</h1><p>${escapeHtml(text)}</p><nav><ul>${links}</ul></nav></main>`,
  });
}

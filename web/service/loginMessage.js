// The QR-connect address of the login frame and the checks on the login window message.
import { services } from '../shared/installSettings.js';
import { webAddress } from './webAddress.js';

// Fixed by the login partner's protocol.
const QR_CONNECT_T = '1761201033199';

export function callbackOrigin() {
  try {
    return new URL(services.login_callback_origin || services.vendor).origin;
  } catch (_) {
    return '';
  }
}

// The address of the QR-connect page, parameters in the order the login partner expects.
export function qrConnectAddress(random = Math.random()) {
  const redirect = new URL('/wxlogin-callback', services.login_callback_origin || services.vendor).href;
  const state = String(random).split('.')[1] ?? '0';
  const query = [
    `appid=${encodeURIComponent(services.login_appid ?? '')}`,
    `redirect_uri=${encodeURIComponent(redirect)}`,
    'response_type=code',
    `state=${state}`,
    // The stylesheet address goes in as it stands.
    `href=${services.login_stylesheet ?? ''}`,
    'self_redirect=true',
    `t=${QR_CONNECT_T}`,
    'scope=snsapi_login',
  ].join('&');
  return `${services.login_page}?${query}#wechat_redirect`;
}

const nonEmpty = (v) => typeof v === 'string' && v.trim() !== '';

// The login message of a window message event, or null when the event is not one to take:
// it must come from the callback page's origin and from the login frame's own window, and a
// success must carry a token and a union id.
export function acceptLoginMessage(event, frameWindow) {
  if (!event || event.origin !== callbackOrigin() || !frameWindow || event.source !== frameWindow) return null;
  const data = event.data;
  if (!data || typeof data !== 'object' || typeof data.type !== 'string') return null;
  if (data.type === 'wx_login_success') {
    const profile = data.data;
    if (!nonEmpty(data.vlmtoken) || !profile || typeof profile !== 'object' || !nonEmpty(profile.unionid)) return null;
    return {
      type: data.type,
      vlmtoken: data.vlmtoken,
      data: {
        unionid: profile.unionid,
        nickname: typeof profile.nickname === 'string' ? profile.nickname : '',
        headimgurl: webAddress(profile.headimgurl),
      },
    };
  }
  if (data.type === 'wx_login_error') return { type: data.type, error: data.error };
  return null;
}

// The login window message is taken only from the callback page's origin and the login
// frame's window, and only with a token and a union id; the QR-connect address.
import { expect, test } from 'vitest';
import { acceptLoginMessage, callbackOrigin, qrConnectAddress } from './loginMessage.js';
import { services } from '../shared/installSettings.js';

const frame = {};
const good = {
  type: 'wx_login_success',
  vlmtoken: 'tok',
  data: { unionid: 'o123', nickname: '张三', headimgurl: 'https://img.example/a.png' },
};
const event = (over = {}) => ({ origin: callbackOrigin(), source: frame, data: good, ...over });

test('a success from the callback page in the login frame is taken', () => {
  expect(acceptLoginMessage(event(), frame)).toEqual(good);
  expect(acceptLoginMessage(event({ data: { type: 'wx_login_error', error: 'x' } }), frame)).toEqual({ type: 'wx_login_error', error: 'x' });
});

test.each([
  ['another origin', { origin: 'https://evil.example' }],
  ['the callback origin over plain http', { origin: callbackOrigin().replace('https:', 'http:') }],
  ['another window', { source: {} }],
  ['no data', { data: null }],
  ['data that is text', { data: 'wx_login_success' }],
  ['no type', { data: { vlmtoken: 'tok', data: good.data } }],
  ['an unknown type', { data: { ...good, type: 'other' } }],
  ['an empty token', { data: { ...good, vlmtoken: '' } }],
  ['a token that is not text', { data: { ...good, vlmtoken: 5 } }],
  ['no profile', { data: { ...good, data: undefined } }],
  ['an empty union id', { data: { ...good, data: { ...good.data, unionid: ' ' } } }],
])('%s is ignored', (_, over) => {
  expect(acceptLoginMessage(event(over), frame)).toBeNull();
});

test('without the frame nothing is taken; a picture that is not a web address is dropped', () => {
  expect(acceptLoginMessage(event(), null)).toBeNull();
  const taken = acceptLoginMessage(event({ data: { ...good, data: { ...good.data, headimgurl: 'javascript:alert(1)' } } }), frame);
  expect(taken.data.headimgurl).toBe('');
});

test('the QR-connect address carries its parameters in order', () => {
  const address = qrConnectAddress(0.123456789);
  const [base, rest] = address.split('?');
  expect(base).toBe(services.login_page);
  const [query, fragment] = rest.split('#');
  expect(fragment).toBe('wechat_redirect');
  const names = query.split('&').map((p) => p.split('=')[0]);
  expect(names).toEqual(['appid', 'redirect_uri', 'response_type', 'state', 'href', 'self_redirect', 't', 'scope']);
  const params = new URLSearchParams(query);
  expect(params.get('redirect_uri')).toBe(`${callbackOrigin()}/wxlogin-callback`);
  expect(query).toContain(`redirect_uri=${encodeURIComponent(`${callbackOrigin()}/wxlogin-callback`)}`);
  expect(params.get('state')).toBe('123456789');
  expect(params.get('self_redirect')).toBe('true');
  expect(params.get('t')).toBe('1761201033199');
  expect(params.get('scope')).toBe('snsapi_login');
  expect(query).toContain(`href=${services.login_stylesheet}`);
});

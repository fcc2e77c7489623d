// The login overlay, the support chat and the user centre, mounted with a scripted service.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { installFakeShell, shownToasts } from '../test/fakeShell.js';

vi.mock('@shell/http', () => import('../test/scriptedHttp.js'));
const { http } = await import('../test/scriptedHttp.js');
vi.mock('@shell/http', () => ({
  fetch: vi.fn(async (url, init) => {
    http.requests.push(JSON.parse(init.body));
    const r = await http.reply(JSON.parse(init.body));
    if (r instanceof Error) throw r;
    return new Response(JSON.stringify(r), { status: 200 });
  }),
}));

const { default: WxLogin } = await import('./WxLogin.vue');
const { default: ContactSupport } = await import('./ContactSupport.vue');
const { default: UserCenter } = await import('./UserCenter.vue');
const { userInfo, logOut } = await import('./session.js');
const { remoteConfig } = await import('./remoteConfig.js');
const { callbackOrigin } = await import('./loginMessage.js');
const { vendorSite } = await import('../shared/installSettings.js');

const user = { unionid: 'o-1', nickname: '小明', headimgurl: 'https://img.example/a.png' };
const guest = { unionid: '', nickname: '', headimgurl: '' };
const mountIt = (component, props) => mount(component, { props, global: { plugins: [ElementPlus] }, attachTo: document.body });

let shell;
beforeEach(() => {
  shell = installFakeShell();
  http.requests.length = 0;
  http.reply = () => ({ code: 200, data: {} });
  logOut();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('WxLogin', () => {
  // The login frame's window as the page sees it (the test's DOM loads no cross-origin page).
  const frameWindows = new WeakMap();
  const frameWindow = (w) => {
    const el = w.find('#wxFrame').element;
    if (!frameWindows.has(el)) {
      const win = { name: 'login frame' };
      Object.defineProperty(el, 'contentWindow', { get: () => win, configurable: true });
      frameWindows.set(el, win);
    }
    return frameWindows.get(el);
  };
  const post = (w, data, { origin = callbackOrigin(), source } = {}) => {
    window.dispatchEvent(new MessageEvent('message', { data, origin, source: source ?? frameWindow(w) }));
    return flushPromises();
  };
  const success = { type: 'wx_login_success', vlmtoken: 'tok-9', data: user };

  test('shows the QR page in its frame and the loading state until the frame loads', async () => {
    const w = mountIt(WxLogin, { visible: true });
    const frame = w.find('#wxFrame');
    expect(frame.attributes('src')).toMatch(/\/connect\/qrconnect\?appid=/);
    expect(w.find('.qr-loading').exists()).toBe(true);
    expect(w.find('.login-status').text()).toBe('二维码加载中...');
    await frame.trigger('load');
    expect(w.find('.qr-loading').exists()).toBe(false);
    expect(w.find('.login-status').text()).toBe('请使用微信扫描二维码');
    w.unmount();
  });

  test('a login message stores the token, hands over the profile, closes and asks for the user record once', async () => {
    http.reply = () => ({ code: 200, data: { uid: 3, seconds: 3600, chat: [] } });
    const w = mountIt(WxLogin, { visible: true });
    await post(w, success);
    expect(localStorage.getItem('vlmtoken')).toBe('tok-9');
    expect(w.emitted('login-success')).toEqual([[user]]);
    expect(w.emitted('close')).toHaveLength(1);
    expect(http.requests).toEqual([{ action: 'LOGIN', data: {}, token: 'tok-9' }]);
    expect(userInfo.seconds).toBe(3600);
    w.unmount();
  });

  test('forged messages change nothing', async () => {
    const w = mountIt(WxLogin, { visible: true });
    await post(w, success, { origin: 'https://evil.example' });
    await post(w, success, { source: window });
    await post(w, { ...success, vlmtoken: '' });
    await post(w, { ...success, data: { ...user, unionid: '' } });
    await post(w, 'wx_login_success');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await post(w, { type: 'wx_login_error', error: 'bad' });
    expect(w.emitted('login-success')).toBeUndefined();
    expect(w.emitted('close')).toBeUndefined();
    expect(localStorage.getItem('vlmtoken')).toBeNull();
    expect(http.requests).toHaveLength(0);
    w.unmount();
  });

  test('opened and closed several times, one message still counts once; a failed LOGIN keeps the login', async () => {
    for (let i = 0; i < 3; i++) mountIt(WxLogin, { visible: true }).unmount();
    const w = mountIt(WxLogin, { visible: true });
    http.reply = () => new Error("Couldn't connect to server");
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await post(w, success);
    expect(w.emitted('login-success')).toHaveLength(1);
    expect(w.emitted('close')).toHaveLength(1);
    expect(http.requests).toHaveLength(1);
    expect(userInfo.seconds).toBeUndefined();
    w.unmount();
  });

  test('the refresh button reloads the frame and the close button closes', async () => {
    vi.useFakeTimers();
    const w = mountIt(WxLogin, { visible: true });
    await w.find('#wxFrame').trigger('load');
    const first = w.find('#wxFrame').attributes('src');
    await w.find('.refresh-btn').trigger('click');
    // Another address (a new state), not the same one with its fragment, which would not load.
    const second = w.find('#wxFrame').attributes('src');
    expect(second).not.toBe(first);
    expect(second.replace(/state=\d+/, '')).toBe(first.replace(/state=\d+/, ''));
    expect(w.find('.login-status').text()).toBe('二维码刷新中...');
    expect(w.find('.qr-loading').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.find('.login-status').text()).toBe('请使用微信扫描二维码');
    await w.find('.login-close').trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
    w.unmount();
    vi.useRealTimers();
  });
});

describe('ContactSupport', () => {
  test('a guest sees a disabled input and the login button', async () => {
    const w = mountIt(ContactSupport, { wxInfo: guest, isLogined: false });
    expect(w.find('.chat-field').attributes('disabled')).toBeDefined();
    expect(w.find('.chat-field').attributes('placeholder')).toBe('游客请点击右方按钮登录或注册');
    await w.find('.support-login').trigger('click');
    expect(w.emitted('btnLogin')).toEqual([['user-center']]);
    expect(w.findAll('.chat-bubble').map((b) => b.text())).toEqual(['欢迎使用Velmora，有任何疑问，请在这里给客服留言。']);
    expect(w.find('.awaiting-reply').exists()).toBe(false);
    w.unmount();
  });

  test("sending: the reply's conversation is shown with the waiting note, the input emptied", async () => {
    http.reply = (req) => ({ code: 200, data: { chat: [{ content: req.data.chatdata.content, type: 'user', time: req.data.chatdata.time }] } });
    const w = mountIt(ContactSupport, { wxInfo: user, isLogined: true });
    await w.find('.chat-field').setValue('  导出字幕失败  ');
    await w.find('.chat-send').trigger('click');
    await flushPromises();
    expect(http.requests[0].action).toBe('CHAT_ADD');
    expect(http.requests[0].data.chatdata).toMatchObject({ content: '导出字幕失败', type: 'user' });
    expect(w.findAll('.chat-bubble').map((b) => b.text())).toEqual(['导出字幕失败']);
    expect(w.find('.from-user .chat-avatar').attributes('src')).toBe(user.headimgurl);
    expect(w.find('.awaiting-reply').text()).toBe('感谢留言请等待客服反馈');
    expect(w.find('.chat-field').element.value).toBe('');
    expect(shownToasts()).toContainEqual({ type: 'success', text: '给客服留言发送成功' });
    // A support reply arriving later in the user record ends the wait.
    userInfo.chat = [...userInfo.chat, { content: '已修复', type: 'support', time: Date.now() }];
    await flushPromises();
    expect(w.findAll('.chat-bubble').map((b) => b.text())).toEqual(['导出字幕失败', '已修复']);
    expect(w.find('.awaiting-reply').exists()).toBe(false);
    w.unmount();
  });

  test('Enter pressed again while sending sends once; the Enter that ends a composition sends nothing', async () => {
    let answer;
    http.reply = () => new Promise((r) => (answer = r));
    const w = mountIt(ContactSupport, { wxInfo: user, isLogined: true });
    const field = w.find('.chat-field');
    await field.setValue('你好');
    await field.trigger('keydown', { key: 'Enter', isComposing: true, keyCode: 229 });
    await field.trigger('keydown', { key: 'Enter', keyCode: 229 });
    expect(http.requests).toHaveLength(0);
    await field.trigger('keydown', { key: 'Enter', keyCode: 13 });
    await field.trigger('keydown', { key: 'Enter', keyCode: 13 });
    await flushPromises();
    expect(http.requests).toHaveLength(1);
    answer({ code: 200, data: {} });
    await flushPromises();
    expect(field.element.value).toBe('');
    w.unmount();
  });

  test('an empty message is not sent; a failed one keeps the text; a reply without the conversation shows nothing new', async () => {
    const w = mountIt(ContactSupport, { wxInfo: user, isLogined: true });
    await w.find('.chat-field').setValue('   ');
    await w.find('.chat-send').trigger('click');
    expect(shownToasts()).toContainEqual({ type: 'warning', text: '请输入消息内容' });
    expect(http.requests).toHaveLength(0);
    http.reply = () => ({ code: 500, error: '服务器繁忙' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await w.find('.chat-field').setValue('hello');
    await w.find('.chat-field').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(shownToasts()).toContainEqual({ type: 'warning', text: '留言发送失败' });
    expect(w.find('.chat-field').element.value).toBe('hello');
    expect(w.find('.chat-send i').classes()).toContain('fa-paper-plane');
    http.reply = () => ({ code: 200, data: {} });
    await w.find('.chat-send').trigger('click');
    await flushPromises();
    expect(w.find('.chat-field').element.value).toBe('');
    expect(w.findAll('.chat-bubble')).toHaveLength(1);
    w.unmount();
  });
});

describe('UserCenter', () => {
  test('a guest profile: the default name and picture, no copy icon, no time yet', () => {
    const w = mountIt(UserCenter, { wxInfo: guest });
    expect(w.find('.profile-name').text()).toBe('Velmora游客');
    expect(w.find('.profile-avatar').attributes('src')).toBe('/niming-user.svg');
    expect(w.find('.copy-icon').exists()).toBe(false);
    expect(w.find('.profile-remaining').text()).toBe('剩余转写时长: 0秒');
    w.unmount();
  });

  test("a user's profile follows the user record; the number copies", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const w = mountIt(UserCenter, { wxInfo: user });
    userInfo.seconds = 3725;
    await flushPromises();
    expect(w.find('.profile-name').text()).toBe('小明');
    expect(w.find('.profile-uid').text()).toContain('用户编号: o-1');
    expect(w.find('.profile-remaining').text()).toBe('剩余转写时长: 1小时2分5秒');
    await w.find('.copy-icon').trigger('click');
    expect(writeText).toHaveBeenCalledWith('o-1');
    w.unmount();
  });

  test('links of the remote configuration as text; "更多" opens the given address or the vendor\'s site', async () => {
    Object.assign(remoteConfig, {
      studyMoreUrl: '',
      noticeMoreUrl: 'https://vendor.example/notice/',
      study: [{ title: '<img src=x onerror=alert(1)>', url: 'https://vendor.example/s' }],
      notice: [{ title: '公告', url: '' }],
    });
    const w = mountIt(UserCenter, { wxInfo: user });
    const study = w.find('.link-card-study');
    expect(study.find('.link-list a').text()).toBe('<img src=x onerror=alert(1)>');
    expect(study.find('.link-list img').exists()).toBe(false);
    expect(study.find('.link-list a').attributes('target')).toBe('_blank');
    expect(w.find('.link-card-notice .more-link').attributes('href')).toBe('https://vendor.example/notice/');
    expect(w.find('.link-card-notice .link-list a').exists()).toBe(false);
    await study.find('.more-button').trigger('click');
    await flushPromises();
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([{ url: vendorSite }]);
    w.unmount();
  });
});

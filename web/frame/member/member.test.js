import { describe, it, expect, beforeEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { nextTick } from 'vue';
import { installFakeShell } from '../../test/fakeShell.js';
import { logOut, userInfo } from '../../service/index.js';
import { vendorSite } from '../../shared/installSettings.js';
import Member from './Member.vue';
import HelpCenter from './HelpCenter.vue';

const guest = { unionid: '', nickname: '', headimgurl: '' };
const user = { unionid: 'u-1', nickname: '小明', headimgurl: 'https://img.example/a.png' };

let shell;
beforeEach(() => {
  shell = installFakeShell();
  logOut();
});

function mountMember(props = {}) {
  return mount(Member, {
    props: { isShow: true, wxInfo: guest, isLogined: false, activeNav: 'system-settings', ...props },
    global: { plugins: [ElementPlus] },
  });
}

const shownPage = (w) => ['user-center', 'transcribe-records', 'system-settings', 'help-center'].find((k) => w.find(`.member-left .${k}`).exists());
const nav = (w, key) => w.find(`.nav-item[data-nav="${key}"]`).trigger('click');

describe('page switching', () => {
  it('lists the four pages in order and opens on the given page', () => {
    const w = mountMember();
    expect(w.findAll('.nav-item').map((n) => n.text())).toEqual(['用户中心', '转写记录', '系统设置', '帮助中心']);
    expect(w.findAll('.nav-item i').map((n) => n.classes().join(' '))).toEqual(['fa fa-user', 'fa fa-file-text-o', 'fa fa-cog', 'fa fa-question-circle']);
    expect(shownPage(w)).toBe('system-settings');
    expect(w.find('.nav-item.active').text()).toBe('系统设置');
  });

  it.each([
    ['help-center', false, 'help-center', false],
    ['system-settings', false, 'system-settings', false],
    ['transcribe-records', false, null, true],
    ['user-center', false, null, true],
    ['transcribe-records', true, 'transcribe-records', false],
    ['user-center', true, 'user-center', false],
  ])('choosing %s (logged in: %s)', async (key, isLogined, page, sentToLogin) => {
    const w = mountMember({ isLogined, wxInfo: isLogined ? user : guest, activeNav: 'help-center' });
    await nav(w, key);
    if (sentToLogin) {
      expect(w.emitted('update:isShow')).toEqual([[false]]);
      expect(w.emitted('relogin')).toHaveLength(1);
    } else {
      expect(w.emitted('update:isShow')).toBeUndefined();
      expect(w.emitted('relogin')).toBeUndefined();
      expect(shownPage(w)).toBe(page);
    }
  });

  it("the support panel's login button sends a guest to the login like choosing the user centre", async () => {
    const w = mountMember();
    await w.find('.support-login').trigger('click');
    expect(w.emitted('update:isShow')).toEqual([[false]]);
    expect(w.emitted('relogin')).toHaveLength(1);
  });

  it('follows the play bar page key and resetActiveNav, without touching the play bar', async () => {
    const w = mountMember();
    await w.setProps({ activeNav: 'help-center' });
    expect(shownPage(w)).toBe('help-center');
    w.vm.resetActiveNav('system-settings');
    await nextTick();
    expect(shownPage(w)).toBe('system-settings');
    await nav(w, 'help-center');
    expect(w.emitted('update:activeNav')).toBeUndefined();
  });

  it('an unknown page key shows an empty left column', () => {
    const w = mountMember({ activeNav: 'nothing-here' });
    expect(w.find('.member-left').element.children).toHaveLength(0);
  });

  it.each([['.header-close-text'], ['.member-close']])('%s closes the member centre', async (selector) => {
    const w = mountMember();
    await w.find(selector).trigger('click');
    expect(w.emitted('update:isShow')).toEqual([[false]]);
  });
});

describe('side bar profile', () => {
  it('a guest sees the anonymous avatar and "Velmora游客" on both lines', () => {
    const w = mountMember();
    expect(w.find('.profile-avatar').attributes('src')).toBe('/niming-user.svg');
    expect(w.find('.profile-name').text()).toBe('Velmora游客');
    expect(w.find('.profile-seconds').text()).toBe('Velmora游客');
  });

  it('a user sees the avatar, the name and the remaining time, "0秒" until the record has seconds', async () => {
    const w = mountMember({ wxInfo: user, isLogined: true });
    expect(w.find('.profile-avatar').attributes('src')).toBe(user.headimgurl);
    expect(w.find('.profile-name').text()).toBe('小明');
    expect(w.find('.profile-seconds').text()).toBe('0秒');
    userInfo.seconds = 3725;
    await nextTick();
    expect(w.find('.profile-seconds').text()).toBe('1小时2分5秒');
  });

  it("the site links open the vendor's web site in the system browser", async () => {
    const w = mountMember();
    await w.find('.site-link').trigger('click');
    await w.find('.header-site').trigger('click');
    await flushPromises();
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([{ url: vendorSite }, { url: vendorSite }]);
  });
});

describe('help page', () => {
  const lineTexts = (w) => w.findAll('.help-line').map((l) => l.text());

  it('shows the shortcut lines exactly, with their no-break spaces', () => {
    const w = mount(HelpCenter, { global: { plugins: [ElementPlus] } });
    expect(w.find('.card-title').text()).toBe('帮助中心');
    expect(w.find('.help-subtitle').text()).toBe('📢 音频播放快捷键当前生效情况，编辑器下方状态栏会实时显示。');
    expect(w.findAll('.help-section-title').map((t) => t.element.textContent)).toEqual([
      ' 音频播放相关快捷键列表说明 ',
      ' 文字编辑相关快捷键列表说明 ',
      ' 界面显示相关快捷键列表说明 ',
    ]);
    const lines = lineTexts(w);
    expect(lines).toHaveLength(14);
    expect(lines).toContain('播放 / 暂停：F4，Tab，Enter 回车，Space 空格');
    expect(lines).toContain('变速\u00a0\u00a0\u00a0播放：Ctrl+↑/↓');
    expect(lines).toContain('特殊\u00a0\u00a0\u00a0按键：F1，右Ctrl代替Enter 换行或Space 空格');
    expect(lines).toContain('插入感叹号：\u00a0\u00a0shift键启用时，建议用F2代替感叹号');
    expect(lines).toContain('全屏\u00a0\u00a0\u00a0模式：F11');
    const save = w.findAll('.help-line').find((l) => l.text().startsWith('保存'));
    expect(save.findAll('kbd').map((k) => k.text())).toEqual(['Ctrl', 'S', 'Ctrl', 'Shift', 'S']);
    expect(save.find('.help-gap').attributes('style')).toContain('margin-left: 60px');
    const styled = w.findAll('.help-line').at(-2);
    expect([styled.find('u').text(), styled.find('b').text(), styled.find('i').text()]).toEqual(['下划', '粗体', '斜体']);
  });

  it('opens with all three sections open, each closing on its own', async () => {
    const w = mount(HelpCenter, { global: { plugins: [ElementPlus] }, attachTo: document.body });
    expect(w.findAll('.el-collapse-item.is-active')).toHaveLength(3);
    await w.find('.help-section-edit .el-collapse-item__header').trigger('click');
    expect(w.findAll('.el-collapse-item.is-active').map((i) => i.classes().find((c) => c.startsWith('help-section-')))).toEqual([
      'help-section-play',
      'help-section-view',
    ]);
    w.unmount();
  });
});

import { describe, it, expect, beforeEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { fireEvent, screen } from '@testing-library/vue';
import ElementPlus from 'element-plus';
import { installFakeShell, shownToasts } from '../../test/fakeShell.js';
import { appSettings, settingDefaults } from '../../shared/appSettings.js';
import { remoteConfig } from '../../service/index.js';
import { vendorSite } from '../../shared/installSettings.js';
import SystemSettings from './SystemSettings.vue';

let shell;
beforeEach(() => {
  shell = installFakeShell();
  for (const k of Object.keys(appSettings)) delete appSettings[k];
  Object.assign(appSettings, settingDefaults);
  remoteConfig.srtStudyUrl = '';
});

const stored = () => JSON.parse(localStorage.getItem('app-settings'));

function mountPage() {
  return mount(SystemSettings, { global: { plugins: [ElementPlus] }, attachTo: document.body });
}

async function typeNumber(w, id, value) {
  const input = w.find(`.${id} input`);
  await input.setValue(String(value));
  await input.trigger('change');
  await flushPromises();
}

describe('settings page', () => {
  it('shows the four cards with their titles', () => {
    const w = mountPage();
    expect(w.find('.card-title').element.textContent).toBe(' 系统设置');
    expect(w.findAll('.setting-card-header > span').map((s) => s.text())).toEqual(['音频播放设置', '文字编辑设置', '字幕生成设置', '语音识别设置']);
    expect(w.findAll('.setting-card')[3].find('.setting-rows').element.children).toHaveLength(0);
    expect(w.find('.set-backSetp').text()).toBe('秒');
    expect(w.find('.set-autoSaveTime').text()).toBe('分钟');
    expect(w.find('.set-maxWords').text()).toBe('字');
    w.unmount();
  });

  it.each([
    ['set-backSetp', 'backSetp', 8, 8],
    ['set-forwardSetp', 'forwardSetp', 25, 10],
    ['set-maxWords', 'maxWords', 3, 10],
  ])('%s edits the live setting, clamped to its range, and saves the whole object', async (id, key, typed, expected) => {
    const w = mountPage();
    await typeNumber(w, id, typed);
    expect(appSettings[key]).toBe(expected);
    expect(stored()).toEqual({ ...settingDefaults, [key]: expected });
    w.unmount();
  });

  it.each(['backSetp', 'forwardSetp', 'autoSaveTime', 'maxWords'])(
    'an emptied %s box keeps the last valid value in the store, in storage and on screen',
    async (key) => {
      appSettings.autoSave = true;
      const w = mountPage();
      await typeNumber(w, `set-${key}`, 7 + (key === 'maxWords' ? 10 : 0));
      const kept = appSettings[key];
      const input = w.find(`.set-${key} input`);
      await input.setValue('');
      expect(appSettings[key]).toBe(kept);
      await input.trigger('change');
      await input.trigger('blur');
      await flushPromises();
      expect(appSettings[key]).toBe(kept);
      expect(stored()[key]).toBe(kept);
      expect(input.element.value).toBe(String(kept));
      w.unmount();
    },
  );

  it('the Esc choice and the switches save their key', async () => {
    const w = mountPage();
    await fireEvent.click(screen.getByRole('radio', { name: '快退' }));
    await w.find('.set-delPunc').trigger('click');
    await flushPromises();
    expect(appSettings.escKey).toBe(true);
    expect(appSettings.delPunc).toBe(false);
    expect(stored()).toMatchObject({ escKey: true, delPunc: false });
    expect(w.find('.set-askSrtSave').text()).toBe('是');
    w.unmount();
  });

  it('the interval cannot be edited while auto-save is off', async () => {
    const w = mountPage();
    expect(w.find('.set-autoSaveTime input').element.disabled).toBe(true);
    await w.find('.set-autoSave').trigger('click');
    await flushPromises();
    expect(appSettings.autoSave).toBe(true);
    expect(w.find('.set-autoSaveTime input').element.disabled).toBe(false);
    w.unmount();
  });

  it('changing the interval tells the user it applies from the next switch, then saves', async () => {
    appSettings.autoSave = true;
    const w = mountPage();
    await typeNumber(w, 'set-autoSaveTime', 5);
    expect(stored().autoSaveTime).toBe(5);
    expect(shownToasts()).toContainEqual({ type: 'info', text: '自动保存间隔改为 5 分钟，切换自动保存开关 生效' });
    w.unmount();
  });

  it('"恢复默认" resets only the three subtitle settings, without a toast', async () => {
    Object.assign(appSettings, { backSetp: 2, forwardSetp: 9, escKey: true, maxWords: 12, delPunc: false, askSrtSave: false });
    const w = mountPage();
    await fireEvent.click(screen.getByRole('button', { name: '恢复默认' }));
    await flushPromises();
    expect(appSettings).toMatchObject({ backSetp: 2, forwardSetp: 9, escKey: true, maxWords: 20, delPunc: true, askSrtSave: true });
    expect(stored()).toMatchObject({ backSetp: 2, maxWords: 20, delPunc: true, askSrtSave: true });
    expect(shownToasts()).toEqual([]);
    w.unmount();
  });

  it("the tutorial button opens the remote tutorial address, or the vendor's site when there is none", async () => {
    const w = mountPage();
    const tutorial = screen.getByRole('button', { name: 'SRT字幕文件使用教程' });
    await fireEvent.click(tutorial);
    remoteConfig.srtStudyUrl = 'https://example.com/srt-help';
    await fireEvent.click(tutorial);
    await flushPromises();
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([{ url: vendorSite }, { url: 'https://example.com/srt-help' }]);
    w.unmount();
  });
});

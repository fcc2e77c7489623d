import { describe, it, expect, vi, beforeEach, afterEach, onTestFinished } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { fireEvent, screen } from '@testing-library/vue';
import ElementPlus from 'element-plus';
import { installFakeShell, shownToasts } from '../test/fakeShell.js';
import { appSettings, settingDefaults } from '../shared/appSettings.js';
import tinymce from './tinymce/tinymce.js';
import PlayBar from './playbar/PlayBar.vue';
import InsertKeyBoard from './InsertKeyBoard.vue';
import TinymceEditor from './TinymceEditor.vue';
import views from '../views.js';
import { logIn, logOut } from '../service/index.js';
import { http } from '../test/scriptedHttp.js';

vi.mock('@shell/http', () => import('../test/scriptedHttp.js'));

// The library's Vue component would create a real editor; this one hands over its options.
const editorProps = vi.hoisted(() => ({ init: null }));
vi.mock('@tinymce/tinymce-vue', async () => {
  const { defineComponent, h } = await import('vue');
  return {
    default: defineComponent({
      props: { init: { type: Object, default: null }, id: { type: String, default: '' } },
      setup(props) {
        editorProps.init = props.init;
        return () => h('textarea', { id: props.id });
      },
    }),
  };
});

let shell;
let wrapper;

beforeEach(() => {
  Object.assign(appSettings, settingDefaults);
  shell = installFakeShell();
  for (const level of ['log', 'info', 'warn']) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = '';
  Object.assign(appSettings, settingDefaults);
});

const playBarEvents = () => wrapper.emitted('emit_playBar') ?? [];

describe('PlayBar', () => {
  async function mountBar() {
    wrapper = mount(PlayBar, { global: { plugins: [ElementPlus, views] }, attachTo: document.body });
    await flushPromises();
  }

  it('takes relay messages from the editor frame and stops listening when it goes', async () => {
    await mountBar();
    await shell.emit('corvane_playbar', { msg: 'save', data: null });
    await shell.emit('corvane_playbar', { msg: 'FullScreen', data: null });
    await shell.emit('corvane_playbar', { msg: 'myAiButton', data: '' });
    // The status row belongs to the recognition controls, loaded at their first use.
    await vi.dynamicImportSettled();
    await flushPromises();
    expect(playBarEvents()).toEqual([['f_saveFile'], ['f_FullScreen']]);
    expect(wrapper.find('.myAiButton').exists()).toBe(true);
    await shell.emit('corvane_playbar', { msg: 'myAiButton', data: '' });
    await flushPromises();
    expect(wrapper.find('.myAiButton').exists()).toBe(false);
    expect(shell.listenerCount('corvane_playbar')).toBe(1);
    expect(shell.listenerCount('corvane://close-requested')).toBe(1);
    wrapper.unmount();
    wrapper = undefined;
    expect(shell.listenerCount('corvane_playbar')).toBe(0);
    expect(shell.listenerCount('corvane://close-requested')).toBe(0);
  });

  it('blocks the page context menu', async () => {
    await mountBar();
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(console.log).toHaveBeenCalledWith('右键菜单禁用成功;');
  });

  it('closes the window at once while no recognition runs', async () => {
    await mountBar();
    await shell.emit('corvane://close-requested', null);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([{ label: 'main' }]);
    expect(shell.callsOf('plugin:dialog|confirm')).toEqual([]);
  });

  it('asks before closing while a recognition runs; no keeps the window', async () => {
    shell.answer('plugin:dialog|confirm', false);
    // A file still being decoded: its run goes on for as long as the test needs.
    vi.stubGlobal(
      'AudioContext',
      class {
        decodeAudioData = () => new Promise(() => {});
        close = async () => {};
      },
    );
    http.reply = () => ({ code: 200, data: { api_key: 'k-1' } });
    logIn({ unionid: 'u-1', nickname: '听众', headimgurl: '' });
    onTestFinished(() => {
      logOut();
      vi.unstubAllGlobals();
    });
    await mountBar();
    const picker = wrapper.find('#audio_ai').element;
    await fireEvent.change(picker, { target: { files: [new File(['not yet decoded'], 'talk.mp3', { type: 'audio/mpeg' })] } });
    await screen.findByText('状态：开始识别');
    await shell.emit('corvane://close-requested', null);
    expect(shell.callsOf('plugin:dialog|confirm')).toEqual([
      { message: '识别任务进行中，确认结束?', title: 'Velmora录音整理', kind: undefined, okLabel: '确定', cancelLabel: '取消' },
    ]);
    expect(shell.callsOf('plugin:window|destroy')).toEqual([]);
  });

  it('starts with the clock at zero, the rate "正常" and no medium', async () => {
    await mountBar();
    expect(wrapper.find('#NowSecond').text()).toBe('00:00:00');
    expect(wrapper.find('.rate').text()).toBe('正常');
    await wrapper.find('#btn-play').trigger('click');
    expect(shownToasts()).toEqual([{ type: 'warning', text: '请载入音频' }]);
  });

  it('a picked file without extension, or of a kind that cannot play, is refused with its toast', async () => {
    await mountBar();
    const input = wrapper.find('#open_sound');
    const pick = async (name) => {
      Object.defineProperty(input.element, 'files', { value: [new File(['x'], name)], configurable: true });
      await input.trigger('change');
    };
    await pick('README');
    await pick('clip.mkv');
    // The audio library loads apart from the page, before the first medium is looked at.
    await vi.waitFor(() =>
      expect(shownToasts()).toEqual([
        { type: 'warning', text: '无法获取文件扩展名' },
        { type: 'error', text: '不支持的文件类型:mkv ,请转成 mp3 格式' },
      ]),
    );
    expect(playBarEvents()).toEqual([]);
  });

  it('the Shift button flips its setting; Space and Enter exclude each other', async () => {
    await mountBar();
    await wrapper.find('.shift-btn').trigger('click');
    expect(appSettings.useShift).toBe(false);
    expect(wrapper.find('.shift-btn').classes()).not.toContain('shift-btn-active');
    const [space, enter] = wrapper.findAll('.checkbox input');
    await space.setValue(true);
    expect([appSettings.useSpace, appSettings.useEnter]).toEqual([true, false]);
    await enter.setValue(true);
    expect([appSettings.useSpace, appSettings.useEnter]).toEqual([false, true]);
    expect(JSON.parse(localStorage.getItem('app-settings'))).toMatchObject({ useShift: false, useSpace: false, useEnter: true });
    expect(playBarEvents()).toEqual([['f_use_shift_change'], ['f_use_space_change'], ['f_use_enter_change']]);
  });
});

describe('InsertKeyBoard', () => {
  async function mountStrip(props = {}) {
    const host = document.createElement('div');
    host.id = 'KeyBoard';
    document.body.appendChild(host);
    wrapper = mount(InsertKeyBoard, { props: { visible: true, ...props }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    return host;
  }
  const box = (host, cls) => host.querySelector(`.${cls}`)?.textContent.replace(/\s+/g, '') ?? null;

  it('shows the keys as the settings make them, and follows them live', async () => {
    const host = await mountStrip();
    expect(box(host, 'play-keys')).toBe('播放/暂停：F4或Tab或Esc');
    expect(box(host, 'back-keys')).toBe('快退：F5或左Shift');
    expect(box(host, 'forward-keys')).toBe('快进：F6或右Shift');
    expect(box(host, 'space-keys')).toBeNull();
    Object.assign(appSettings, { escKey: true, useShift: false, useEnter: true });
    await flushPromises();
    expect(box(host, 'play-keys')).toBe('播放/暂停：F4或Tab或Enter回车');
    expect(box(host, 'back-keys')).toBe('快退：F5或Esc');
    expect(box(host, 'forward-keys')).toBe('快进：F6');
    expect(box(host, 'enter-keys')).toBe('换行：由F1或右Ctrl临时代替');
    Object.assign(appSettings, { useEnter: false, useSpace: true });
    await flushPromises();
    expect(box(host, 'play-keys')).toBe('播放/暂停：F4或Tab或Space空格');
    expect(box(host, 'space-keys')).toBe('空格：由F1或右Ctrl临时代替');
  });

  it('names the document in lower case after the last separator, and nothing without one', async () => {
    const host = await mountStrip({ filePath: '/home/u/Docs/会议 Notes.DOC' });
    expect(host.querySelector('.file-name').textContent).toBe('会议 notes.doc');
    await wrapper.setProps({ filePath: 'C:\\Users\\u\\A.txt' });
    expect(host.querySelector('.file-name').textContent).toBe('a.txt');
    await wrapper.setProps({ filePath: '' });
    expect(host.querySelector('.file-name').textContent).toBe('');
  });

  it('the auto-save button flips and saves the setting, and says the new state at the bottom left', async () => {
    const host = await mountStrip();
    host.querySelector('.autosave-btn').click();
    await flushPromises();
    expect(appSettings.autoSave).toBe(true);
    expect(JSON.parse(localStorage.getItem('app-settings')).autoSave).toBe(true);
    expect(host.querySelector('.autosave-btn').textContent.trim()).toBe('自动保存：开');
    expect(shownToasts()).toEqual([{ type: 'success', text: '自动保存已 开启' }]);
    host.querySelector('.autosave-btn').click();
    await flushPromises();
    expect(appSettings.autoSave).toBe(false);
    expect(shownToasts()).toContainEqual({ type: 'info', text: '自动保存已 关闭' });
    const shown = document.querySelector('.el-message');
    expect([shown.classList.contains('is-left'), shown.style.bottom]).toEqual([true, '30px']);
  });

  it('the proofreading button shows the loaded cues and asks the root view to switch', async () => {
    const host = await mountStrip({ isJiaoDui: true, totalCount: 12, fileName: 'a.mp3' });
    expect(host.querySelector('.jiaodui-btn').textContent.trim()).toBe('高亮校对：开 已加载字幕 12 条');
    host.querySelector('.jiaodui-btn').click();
    expect(wrapper.emitted('emit_keyBoard')).toEqual([['toggle_jiaodui']]);
    await wrapper.setProps({ isJiaoDui: false });
    expect(host.querySelector('.jiaodui-btn').textContent.trim()).toBe('高亮校对：关');
  });

  it('draws nothing while its host is missing', async () => {
    wrapper = mount(InsertKeyBoard, { props: { visible: true }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    expect(document.querySelector('.boxs')).toBeNull();
  });
});

describe('TinymceEditor', () => {
  let init;
  async function mountEditor() {
    wrapper = mount(TinymceEditor, { global: { plugins: [ElementPlus] }, attachTo: document.body });
    await flushPromises();
    init = editorProps.init;
  }

  function fakeEditor() {
    const handlers = {};
    const body = document.createElement('div');
    return {
      icons: {},
      buttons: {},
      ui: {
        registry: {
          addIcon(name, svg) {
            this.owner.icons[name] = svg;
          },
          addButton(name, spec) {
            this.owner.buttons[name] = spec;
          },
        },
      },
      on: (name, fn) => (handlers[name] ??= []).push(fn),
      fire: (name) => handlers[name]?.forEach((fn) => fn()),
      getBody: () => body,
      getContainer: () => document.createElement('div'),
    };
  }

  it('announces itself, publishes the facade while mounted and runs with the fixed configuration', async () => {
    await mountEditor();
    expect(wrapper.emitted('msg_tinymce')).toEqual([['Editor_Init', null]]);
    expect(Object.keys(tinymce.editorComponent).sort()).toEqual(['getCorrectionStats', 'getCurrentTask', 'saveCorrection', 'setSubtitles', 'setTaskToEditor']);
    expect(wrapper.find('textarea#tinymce_body').exists()).toBe(true);
    expect(init.plugins).toBe('lists,image,print,hr,save,searchreplace,wordcount,autosave,second');
    expect(init.toolbar).toContain('undo redo |save restoredraft');
    expect(init.toolbar.endsWith('print searchreplace second myAiButton')).toBe(true);
    wrapper.unmount();
    wrapper = undefined;
    expect(tinymce.editorComponent).toBeUndefined();
  });

  it('before the editor is ready its content methods do nothing, and act on it once it is', async () => {
    await mountEditor();
    const calls = [];
    const loading = {
      initialized: false,
      removed: false,
      setContent: (html) => calls.push(['setContent', html]),
      getContent: () => '<p>early</p>',
      notificationManager: { open: (n) => calls.push(['open', n.text]) },
    };
    const before = tinymce.activeEditor;
    tinymce.activeEditor = loading;
    try {
      expect(wrapper.vm.getContent()).toBe('');
      expect(wrapper.vm.getContent(true)).toBe('');
      wrapper.vm.setContent('<p>x</p>');
      wrapper.vm.showMessage('info', 'x', 1000, false);
      expect(calls).toEqual([]);
      loading.initialized = true;
      wrapper.vm.setContent('<p>y</p>');
      expect(wrapper.vm.getContent(true)).toBe('<p>early</p>');
      expect(calls).toEqual([['setContent', '<p>y</p>']]);
    } finally {
      tinymce.activeEditor = before;
    }
  });

  it('the "识别" button relays "myAiButton" with ""; once ready the editor says so and gets its body styles', async () => {
    await mountEditor();
    const editor = fakeEditor();
    editor.ui.registry.owner = editor;
    init.setup(editor);
    expect(editor.icons.ai).toMatch(/^<svg width="24" height="24" viewBox="0 0 1024 1024"/);
    expect(editor.buttons.myAiButton).toMatchObject({ icon: 'ai', text: '识别', tooltip: 'Ai语音识别' });
    editor.buttons.myAiButton.onAction();
    let ready = false;
    wrapper.vm.whenReady().then(() => (ready = true));
    await flushPromises();
    expect(ready).toBe(false);
    editor.fire('init');
    await flushPromises();
    expect(ready).toBe(true);
    const style = editor.getBody().style;
    expect([style.fontSize, style.textAlign, style.textIndent]).toEqual(['24pt', 'justify', '2em']);
    await flushPromises();
    expect(shell.callsOf('editor')).toEqual([{ msg: 'myAiButton', data: '' }]);
  });

  it('the save handler relays "save" after the correction step', async () => {
    await mountEditor();
    init.save_onsavecallback();
    expect(shell.callsOf('editor')).toEqual([]);
    await flushPromises();
    expect(console.log).toHaveBeenCalledWith('菜单栏按钮ctrl+s保存中.');
    expect(shell.callsOf('editor')).toEqual([{ msg: 'save' }]);
  });
});

import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import { defineComponent, h, onMounted } from 'vue';
import ElementPlus from 'element-plus';
import { installFakeShell, shownToasts } from '../test/fakeShell.js';
import { appSettings, settingDefaults } from '../shared/appSettings.js';
import { db } from '../shared/taskStore.js';
import { showFileTaskList } from '../shared/viewState.js';
import { updateState } from './updater/updateCheck.js';
import App from './App.vue';
import views from '../views.js';
import { markEditorDrawn } from '../shared/editorDrawn.js';

// Children that record what the root view asks of them.
const barCalls = [];
const editorCalls = [];
let barPlays = true;

const FakePlayBar = defineComponent({
  name: 'PlayBar',
  props: { isDark: Boolean, isTop: Boolean },
  emits: ['emit_playBar'],
  setup(_, { expose }) {
    const record =
      (name) =>
      (...args) => {
        barCalls.push([name, ...args]);
      };
    expose({
      doPlay: async (...args) => {
        barCalls.push(['doPlay', ...args]);
        return barPlays;
      },
      ...Object.fromEntries(
        ['pp', 'f_toSeekLeft', 'f_toSeekRight', 'changeRate', 'f_openDoc', 'f_saveAsDoc', 'f_toggleRecording', 'handleAudioAiClick', 'f_taskList'].map((m) => [
          m,
          record(m),
        ]),
      ),
    });
    return () => h('div', { class: 'fake-play-bar' }, [h('input', { class: 'page-field' }), h('button', { class: 'page-button' })]);
  },
});

const FakeEditor = defineComponent({
  name: 'TinymceEditor',
  props: { isJiaoDui: Boolean },
  emits: ['msg_tinymce'],
  setup(_, { expose }) {
    const record =
      (name) =>
      (...args) => {
        editorCalls.push([name, ...args]);
      };
    expose({
      showMessage: record('showMessage'),
      updateHighlight: record('updateHighlight'),
      clearHighlight: record('clearHighlight'),
      setContent: record('setContent'),
      getContent: () => '',
      whenReady: () => editorReady,
    });
    // As the real editor does once it has been drawn.
    onMounted(markEditorDrawn);
    return () => h('div', { id: 'tinymce_body' });
  },
});

let shell;
let wrapper;
let editorReady = Promise.resolve();

beforeEach(async () => {
  barCalls.length = 0;
  editorCalls.length = 0;
  barPlays = true;
  Object.assign(appSettings, settingDefaults);
  Object.assign(updateState, { isShow: false, version: '', versionNote: '', UPDATER: null });
  showFileTaskList.value = false;
  if (!db.isOpen()) await db.open();
  await db.tasks.clear();
  shell = installFakeShell();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
  document.body.innerHTML = '';
});

async function mountApp({ fakes = true } = {}) {
  wrapper = mount(App, {
    global: { plugins: [ElementPlus, views], stubs: fakes ? { PlayBar: FakePlayBar, TinymceEditor: FakeEditor } : {} },
    attachTo: document.body,
  });
  await settled();
  return wrapper;
}

// The views loaded when first shown have arrived and rendered.
async function settled() {
  await flushPromises();
  await vi.dynamicImportSettled();
  await flushPromises();
}

const playBar = () => wrapper.findComponent({ name: 'PlayBar' });
const editor = () => wrapper.findComponent({ name: 'TinymceEditor' });
const sendBar = async (command, arg) => {
  playBar().vm.$emit('emit_playBar', command, arg);
  await settled();
};
const sendEditor = async (name, payload) => {
  editor().vm.$emit('msg_tinymce', name, payload);
  await flushPromises();
};
const press = (code, init = {}, target = document.body) => {
  const event = new KeyboardEvent('keydown', { code, key: init.key ?? code, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};
const titles = () => shell.callsOf('plugin:window|set_title').map((a) => a.value);

describe('start-up', () => {
  it('sets the title with the version, registers drag and drop and checks for an update', async () => {
    await mountApp();
    expect(titles()).toEqual(['Velmora录音整理 8.2.0']);
    expect(shell.callsOf('plugin:updater|check')).toEqual([{}]);
    expect(shell.listenerCount('corvane://drag-drop')).toBe(1);
    expect(wrapper.find('#qmx #qmx_body #tinymce_body').exists()).toBe(true);
  });

  it('shows the update dialog when the feed offers a version', async () => {
    shell.answer('plugin:updater|check', { rid: 1, currentVersion: '8.2.0', version: '8.3.0', body: 'fa-rocket|新|更好' });
    await mountApp();
    expect(document.querySelector('.updater-version').textContent).toBe('v8.3.0');
    expect(document.querySelector('.note-title').textContent).toBe('新');
  });

  it('shows the file task list instead of the editor row while the flag is on, keeping the editor', async () => {
    await mountApp();
    const editorEl = wrapper.find('#tinymce_body').element;
    showFileTaskList.value = true;
    await flushPromises();
    expect(wrapper.find('#qmx_body').isVisible()).toBe(false);
    expect(wrapper.find('.file-list-asr').isVisible()).toBe(true);
    showFileTaskList.value = false;
    await flushPromises();
    expect(wrapper.find('#tinymce_body').element).toBe(editorEl);
  });
});

describe('window operations', () => {
  it('the skin switch restyles the play bar and two switches return to light', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('#btn-skin').trigger('click');
    expect(wrapper.find('.PlayBar').classes()).toContain('PlayBar_Dark');
    await wrapper.find('#btn-skin').trigger('click');
    expect(wrapper.find('.PlayBar').classes()).not.toContain('PlayBar_Dark');
  });

  it('F11 and the full-screen button flip one flag', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('#btn-fullscreen').trigger('click');
    press('F11');
    await wrapper.find('#btn-fullscreen').trigger('click');
    await flushPromises();
    expect(shell.callsOf('plugin:window|set_fullscreen').map((a) => a.value)).toEqual([true, false, true]);
  });

  it('always on top reaches the window and marks the pin', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('#btn-ontop').trigger('click');
    expect(wrapper.find('#btn-ontop').classes()).toContain('istop');
    await wrapper.find('#btn-ontop').trigger('click');
    await flushPromises();
    expect(shell.callsOf('plugin:window|set_always_on_top')).toEqual([
      { label: 'main', value: true },
      { label: 'main', value: false },
    ]);
    expect(wrapper.find('#btn-ontop').classes()).not.toContain('istop');
  });

  it('a refused window command does not break the page', async () => {
    shell.answer('plugin:window|set_fullscreen', () => {
      throw 'not allowed';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await mountApp();
    await sendBar('f_FullScreen');
    await sendBar('f_FullScreen');
    expect(shell.callsOf('plugin:window|set_fullscreen').map((a) => a.value)).toEqual([true, false]);
  });

  it('keeps the editor at the window height less the play bar', async () => {
    await mountApp();
    const outer = document.createElement('div');
    outer.className = 'tox-tinymce';
    document.body.appendChild(outer);
    window.innerHeight = 900;
    window.dispatchEvent(new Event('resize'));
    expect(outer.style.height).toBe('760px');
  });
});

describe('member centre through the play bar', () => {
  it('a guest opens settings and help but is sent to the login for records', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('#btn-settings').trigger('click');
    await settled();
    expect(wrapper.find('.member-overlay').isVisible()).toBe(true);
    expect(wrapper.find('.member-left .system-settings').exists()).toBe(true);
    await wrapper.find('.nav-item[data-nav="help-center"]').trigger('click');
    expect(wrapper.find('#help-center').exists()).toBe(true);
    await wrapper.find('.nav-item[data-nav="transcribe-records"]').trigger('click');
    await flushPromises();
    expect(wrapper.find('.login-overlay').exists()).toBe(true);
    expect(wrapper.find('.member-overlay').isVisible()).toBe(false);
  });

  it('a guest starting a live recording is shown the login', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('.record-btn').trigger('click');
    await settled();
    expect(wrapper.find('.login-overlay').exists()).toBe(true);
    expect(shownToasts()).toContainEqual({ type: 'warning', text: '请登录使用此功能' });
  });

  it('the account button sends a guest to the login', async () => {
    await mountApp({ fakes: false });
    await wrapper.find('#btn-account').trigger('click');
    expect(wrapper.find('.login-overlay').exists()).toBe(true);
    await wrapper.find('.login-close').trigger('click');
    expect(wrapper.find('.login-overlay').exists()).toBe(false);
  });
});

describe('document keys', () => {
  it('F5 seeks back and never reloads; Alt+Tab is left alone; Tab plays', async () => {
    await mountApp();
    expect(press('F5').defaultPrevented).toBe(true);
    expect(press('Tab', { altKey: true }).defaultPrevented).toBe(false);
    expect(press('Tab').defaultPrevented).toBe(true);
    expect(barCalls).toEqual([['f_toSeekLeft'], ['pp']]);
  });

  it("Space in a text field of the page is the field's; on a button it is stopped and plays only when switched on", async () => {
    await mountApp();
    appSettings.useSpace = true;
    const field = wrapper.find('.page-field').element;
    const seen = vi.fn();
    field.addEventListener('keydown', seen);
    expect(press('Space', { key: ' ' }, field).defaultPrevented).toBe(false);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(barCalls).toEqual([]);
    const button = wrapper.find('.page-button').element;
    appSettings.useSpace = false;
    expect(press('Space', { key: ' ' }, button).defaultPrevented).toBe(true);
    expect(barCalls).toEqual([]);
    appSettings.useSpace = true;
    press('Space', { key: ' ' }, button);
    expect(barCalls).toEqual([['pp']]);
  });

  it('Shift keys follow the setting and their side; Ctrl+Down slows down', async () => {
    await mountApp();
    press('ShiftLeft', { key: 'Shift', location: 1 });
    press('ShiftRight', { key: 'Shift', location: 2 });
    appSettings.useShift = false;
    press('ShiftLeft', { key: 'Shift', location: 1 });
    press('ArrowDown', { ctrlKey: true });
    expect(barCalls).toEqual([['f_toSeekLeft'], ['f_toSeekRight'], ['changeRate', true]]);
  });

  it('stops listening when the root view goes', async () => {
    await mountApp();
    wrapper.unmount();
    wrapper = undefined;
    await flushPromises();
    expect(press('F5').defaultPrevented).toBe(false);
    expect(shell.listenerCount('corvane://drag-drop')).toBe(0);
  });
});

describe('messages from the play bar', () => {
  it('sets the music title with the version and the note sign', async () => {
    await mountApp();
    await sendBar('f_setMusicTitle', 'song.mp3');
    expect(titles().at(-1)).toBe('Velmora录音整理 8.2.0  ♬ song.mp3');
  });

  it.each([
    [
      'f_use_shift_change',
      'useShift',
      true,
      ['success', '左右shift键控制快退和快进已生效。如果与输入法或系统的的切换中英文快捷键冲突，请调整系统或输入法的快捷键设置。', 5000, false],
    ],
    ['f_use_shift_change', 'useShift', false, ['info', '左右shift控制快退和快进已取消', 3000, false]],
    ['f_use_space_change', 'useSpace', true, ['success', 'Space(空格)键控制暂停/播放已生效。Space空格功能由[F1]或[右ctrl]临时代替', 4000, false]],
    ['f_use_space_change', 'useSpace', false, ['info', 'Space(空格)键恢复正常功能', 3000, false]],
    ['f_use_enter_change', 'useEnter', true, ['success', 'Enter(回车)键控制暂停/播放已生效。回车换行功能由[F1]或[右ctrl]临时代替', 4000, false]],
    ['f_use_enter_change', 'useEnter', false, ['info', 'Enter(回车)键恢复正常功能', 3000, false]],
  ])('%s with %s now %s notifies in the editor', async (command, key, value, message) => {
    await mountApp();
    appSettings[key] = value;
    await sendBar(command);
    expect(editorCalls).toEqual([['showMessage', ...message]]);
  });

  it('highlights only while proofreading; clearing always reaches the editor', async () => {
    await mountApp();
    await sendBar('f_updateHighlight', 3.5);
    await sendBar('clearHighlight');
    await sendEditor('zimu-loaded', { totalCount: 4, taskInfo: { fileName: '🎤 实时录音转写' } });
    await sendBar('f_updateHighlight', 0);
    await sendBar('f_updateHighlight');
    expect(editorCalls).toEqual([['clearHighlight'], ['updateHighlight', 0]]);
  });

  it('document commands without a path only warn', async () => {
    await mountApp();
    await sendBar('f_read_file');
    await sendBar('f_saveAs_file', '');
    expect(console.warn).toHaveBeenCalledWith('文件路径为空，无法读取文件');
    expect(console.warn).toHaveBeenCalledWith('文件路径为空，无法保存文件');
  });

  it('a command it does not know is warned about and changes nothing', async () => {
    await mountApp();
    const before = titles().length;
    await sendBar('f_saveFiles');
    await sendBar('toString');
    expect(console.warn).toHaveBeenCalledWith('[App] 未知的播放条命令: f_saveFiles');
    expect(console.warn).toHaveBeenCalledWith('[App] 未知的播放条命令: toString');
    expect([titles().length, editorCalls]).toEqual([before, []]);
  });
});

describe('proofreading messages', () => {
  const listOpen = () => wrapper.findComponent({ name: 'JiaoDuiList' }).props('isShowJiaoDuiList');
  const strip = () => wrapper.findComponent({ name: 'InsertKeyBoard' }).props();

  it('"zimu-loaded" switches proofreading on for the record', async () => {
    await mountApp();
    await sendEditor('zimu-loaded', { totalCount: 12, taskInfo: { fileName: '🎵 a.mp3' } });
    expect(strip()).toMatchObject({ isJiaoDui: true, fileName: '🎵 a.mp3', totalCount: 12, filePath: '' });
    expect(editor().props('isJiaoDui')).toBe(true);
    expect(shownToasts()).toContainEqual({ type: 'success', text: '高亮校对已 开启' });
  });

  it('"jiaodui-ended" switches proofreading off and empties the strip\'s record', async () => {
    await mountApp();
    await sendEditor('zimu-loaded', { totalCount: 12, taskInfo: { fileName: '🎵 a.mp3' } });
    await sendEditor('jiaodui-ended', null);
    expect(strip()).toMatchObject({ isJiaoDui: false, fileName: '', totalCount: 0 });
    expect(editor().props('isJiaoDui')).toBe(false);
    expect(shownToasts()).toContainEqual({ type: 'info', text: '高亮校对已 关闭' });
    editorCalls.length = 0;
    await sendBar('f_updateHighlight', 3);
    expect(editorCalls).toEqual([]);
  });

  it('"jiaodui-saved" writes a copy of the record and says so with its name', async () => {
    await mountApp();
    const id = await db.tasks.add({ fileName: '🎵 a.mp3', status: 'completed', unionid: 'u', createdAt: 5 });
    const record = { id, fileName: '🎵 a.mp3', status: 'completed', unionid: 'u', createdAt: 5, srt: '1\n00:00:00,000 --> 00:00:01,000\n好' };
    await sendEditor('jiaodui-saved', record);
    await flushPromises();
    expect((await db.tasks.get(id)).srt).toBe(record.srt);
    expect(shownToasts()).toContainEqual({ type: 'success', text: ' 校对结果已保存！ 🎵 a.mp3' });
  });

  it('"toggle_jiaodui" opens the list before any record was loaded, and again after it closed itself', async () => {
    await mountApp();
    const keyBoard = wrapper.findComponent({ name: 'InsertKeyBoard' });
    keyBoard.vm.$emit('emit_keyBoard', 'toggle_jiaodui');
    await flushPromises();
    expect(listOpen()).toBe(true);
    const seen = [];
    const list = wrapper.findComponent({ name: 'JiaoDuiList' });
    const stop = list.vm.$watch('isShowJiaoDuiList', (v) => seen.push(v));
    await sendBar('showJiaoDuiList');
    stop();
    expect(seen).toEqual([false, true]);
    expect(strip().isJiaoDui).toBe(false);
  });

  it('"toggle_jiaodui" flips proofreading once a record is loaded', async () => {
    await mountApp();
    await sendEditor('zimu-loaded', { totalCount: 2, taskInfo: { fileName: 'x' } });
    const keyBoard = wrapper.findComponent({ name: 'InsertKeyBoard' });
    keyBoard.vm.$emit('emit_keyBoard', 'toggle_jiaodui');
    await flushPromises();
    expect(strip().isJiaoDui).toBe(false);
    expect(shownToasts()).toContainEqual({ type: 'info', text: '高亮校对已 关闭' });
    keyBoard.vm.$emit('emit_keyBoard', 'toggle_jiaodui');
    await flushPromises();
    expect(strip().isJiaoDui).toBe(true);
    expect(listOpen()).toBe(false);
  });

  it.each([
    ['realtime', 'f_toggleRecording'],
    ['single-file', 'handleAudioAiClick'],
    ['file-list', 'f_taskList'],
  ])('the list mode %s runs the play bar %s', async (mode, method) => {
    await mountApp();
    wrapper.findComponent({ name: 'JiaoDuiList' }).vm.$emit('emit_jiaoDuiList', mode);
    await flushPromises();
    expect(barCalls).toEqual([[method]]);
    expect(console.log).toHaveBeenCalledWith('用户选择了转写模式:', mode);
  });

  it('an unknown list mode does nothing', async () => {
    await mountApp();
    wrapper.findComponent({ name: 'JiaoDuiList' }).vm.$emit('emit_jiaoDuiList', 'other');
    expect(barCalls).toEqual([]);
  });
});

describe('skin', () => {
  it('a dark skin chosen before the editor has loaded reaches its style sheets once it has', async () => {
    let loaded;
    editorReady = new Promise((r) => (loaded = r));
    try {
      await mountApp();
      editor().vm.$emit('msg_tinymce', 'Editor_Init', null);
      await sendBar('f_changeSkin');
      // The editor appends its skin sheet as it loads.
      const sheet = document.createElement('link');
      sheet.rel = 'stylesheet';
      sheet.setAttribute('href', '/tinymce/skins/ui/oxide/skin.min.css');
      document.head.appendChild(sheet);
      loaded();
      await flushPromises();
      expect(sheet.getAttribute('href')).toBe('/tinymce/skins/ui/oxide-dark/skin.min.css');
      sheet.remove();
    } finally {
      editorReady = Promise.resolve();
    }
  });
});

describe('status strip host', () => {
  it('goes into the editor status bar 500 ms after "Editor_Init", and the strip is shown', async () => {
    vi.useFakeTimers();
    try {
      await mountApp();
      const statusBar = document.createElement('div');
      statusBar.className = 'tox-statusbar';
      statusBar.innerHTML = '<span class="words">0 words</span>';
      document.body.appendChild(statusBar);
      editor().vm.$emit('msg_tinymce', 'Editor_Init', null);
      vi.advanceTimersByTime(499);
      expect(document.getElementById('KeyBoard')).toBeNull();
      vi.advanceTimersByTime(1);
      await flushPromises();
      expect(statusBar.firstElementChild.id).toBe('KeyBoard');
      expect(wrapper.findComponent({ name: 'InsertKeyBoard' }).props('visible')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('drag and drop', () => {
  it('a dropped MP3 in capitals plays and sets the title in lower case', async () => {
    await mountApp();
    await shell.emit('corvane://drag-drop', { paths: ['/home/u/Music/SONG.MP3', '/home/u/b.txt'], position: { x: 1, y: 1 } });
    await flushPromises();
    expect(barCalls).toEqual([['doPlay', `http://127.0.0.1:9/media/${encodeURIComponent('/home/u/Music/SONG.MP3')}`, 'mp3']]);
    expect(titles().at(-1)).toBe('Velmora录音整理 8.2.0  ♬ song.mp3');
  });

  it('a medium the play bar refuses leaves the title as it was', async () => {
    barPlays = false;
    await mountApp();
    await shell.emit('corvane://drag-drop', { paths: ['/home/u/a.mkv'], position: { x: 1, y: 1 } });
    await flushPromises();
    expect(titles()).toEqual(['Velmora录音整理 8.2.0']);
  });
});

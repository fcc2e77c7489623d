// The file task list and the records page, mounted with the component library; jobs, resume
// and the peers' pieces are replaced by recording doubles.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { nextTick } from 'vue';

const toasts = vi.hoisted(() => []);
vi.mock('../shared/toast.js', () => ({ toast: (type, message) => toasts.push({ type, message }) }));
vi.mock('../shared/installSettings.js', () => ({ services: {} }));
const jobs = vi.hoisted(() => ({ started: [] }));
vi.mock('./fileJob.js', () => ({
  startFileJob: async (file) => {
    jobs.started.push(file);
    await new Promise((r) => setTimeout(r, 20));
    return { entry: {}, done: Promise.resolve(null) };
  },
}));
// The resume runs after the list shows; `resume` is what it gives back (by default at once).
const records = vi.hoisted(() => ({ list: [], resume: null, resumed: [] }));
vi.mock('./resume.js', () => ({
  loadRecords: async () => ({ list: records.list, records: records.list }),
  resumeUnfinished: (all) => {
    records.resumed.push(all);
    return records.resume ?? Promise.resolve();
  },
}));
const peers = vi.hoisted(() => ({
  saveSrtFile: vi.fn(async () => true),
  SrtEditor: null,
}));
// The user key is the login session's own, set by logging in.
vi.mock('./peers.js', async () => {
  const { defineComponent: define, h: render } = await import('vue');
  peers.globalUnionid = (await import('../service/session.js')).globalUnionid;
  peers.SrtEditor = define({
    props: { currentSrt: String },
    emits: ['save'],
    setup:
      (props, { emit }) =>
      () =>
        render('textarea', { class: 'srt-editor-double', value: props.currentSrt, onChange: (e) => emit('save', e.target.value) }),
  });
  return peers;
});

const { taskStore, db } = await import('../shared/taskStore.js');
const { showFileTaskList } = await import('../shared/viewState.js');
const { logIn, logOut } = await import('../service/session.js');
const FileListASR = (await import('./FileListASR.vue')).default;
const TranscribeRecords = (await import('./TranscribeRecords.vue')).default;

// The table registers its columns a few ticks after mounting.
async function settle() {
  for (let i = 0; i < 3; i++) {
    await flushPromises();
    await nextTick();
  }
}

const mountIt = (component, props = {}) => mount(component, { props, global: { plugins: [ElementPlus] }, attachTo: document.body });

beforeEach(async () => {
  records.resume = null;
  records.resumed.length = 0;
  toasts.length = 0;
  jobs.started.length = 0;
  taskStore.tasks = [];
  logOut();
  showFileTaskList.value = true;
  peers.saveSrtFile.mockReset();
  delete globalThis.tinymce;
  await db.tasks.clear();
  document.body.innerHTML = '';
});

function choose(wrapper, file) {
  const input = wrapper.find('input[type=file]');
  Object.defineProperty(input.element, 'files', { value: file ? [file] : [], configurable: true });
  return input.trigger('change');
}

const completed = (fields = {}) => ({
  fileName: '🎵 talk.mp3',
  fileSize: 1536,
  duration: 3725,
  usageSec: 61,
  uploadProgress: 100,
  status: 'completed',
  results_text: '第一行\n<b>第二行</b>',
  srt: '1\n00:00:00,000 --> 00:00:01,000\n<i>字幕</i>',
  createdAt: 1,
  id: 7,
  ...fields,
});

describe('FileListASR', () => {
  it('takes audio and video files only, and warns for video', async () => {
    const w = mountIt(FileListASR);
    await choose(w, new File(['x'], 'notes.txt', { type: 'text/plain' }));
    expect(toasts).toEqual([{ type: 'warning', message: '请选择音频文件' }]);
    expect(w.find('.fl-add').attributes('disabled')).toBeDefined();
    await choose(w, new File(['x'.repeat(1536)], 'clip.mp4', { type: 'video/mp4' }));
    expect(w.find('.fl-selected').text()).toContain('clip.mp4');
    expect(w.find('.fl-selected').text()).toContain('(1.5KB)');
    expect(w.find('.fl-warning').text()).toContain('视频文件上传和识别时间均较长');
    expect(w.find('.fl-selected').attributes('style')).toContain('max-width: 430px');
    await w.find('.fl-close-warning').trigger('click');
    expect(w.find('.fl-warning').exists()).toBe(false);
    expect(w.find('.fl-selected').attributes('style')).toContain('max-width: 730px');
  });

  it('a double press adds the file once', async () => {
    const w = mountIt(FileListASR);
    await choose(w, new File(['x'], 'a.mp3', { type: 'audio/mpeg' }));
    const add = w.find('.fl-add');
    add.element.click();
    add.element.click();
    await flushPromises();
    expect(jobs.started.map((f) => f.name)).toEqual(['a.mp3']);
    expect(w.find('.fl-selected').exists()).toBe(false);
  });

  it('shows the rows, their states and the statistics', async () => {
    taskStore.tasks = [
      { ...completed(), createdAt: 3, duration: 3725 },
      { fileName: '🎥 clip', fileSize: 0, duration: 0, usageSec: 0, uploadProgress: 40.4, status: 'uploading', createdAt: 2 },
      { fileName: '🎵 bad.wav', fileSize: 2048, duration: 0, usageSec: 0, uploadProgress: 0, status: 'error', message: '身份过期，请重新登录!', createdAt: 1 },
    ];
    const w = mountIt(FileListASR);
    await settle();
    const rows = w.findAll('.el-table__body-wrapper tbody tr');
    expect(rows).toHaveLength(3);
    const text = rows.map((r) => r.text());
    expect(text[0]).toMatch(/^3/);
    expect(text[0]).toContain('01:02:05');
    expect(text[0]).toContain('00:01:01');
    expect(text[0]).toContain('已完成');
    expect(text[1]).toContain('--:--:--');
    expect(text[1]).toContain('40%');
    expect(text[1]).toContain('0 B');
    // A name without a dot gives its own first four UTF-16 units.
    expect(text[1]).toContain('🎥 C');
    expect(text[2]).toContain('失败');
    expect(rows[1].find('.fl-delete').attributes('disabled')).toBeDefined();
    expect(rows[2].find('.fl-delete').attributes('disabled')).toBeUndefined();
    expect(rows[1].find('.fl-view').exists()).toBe(false);
    expect(w.find('.fl-stats').text()).toBe('总任务数3进行中1已完成1完成时长01:02:05');

    await rows[2].find('.fl-delete').trigger('click');
    expect(taskStore.tasks.map((t) => t.createdAt)).toEqual([3, 2]);
  });

  it('the result dialog shows text as text, copies, saves and sends to the editor', async () => {
    taskStore.tasks = [completed()];
    const w = mountIt(FileListASR);
    await settle();
    await w.find('.fl-view').trigger('click');
    await flushPromises();
    const panel = () => document.querySelector('.fl-result');
    expect(panel().textContent).toBe('第一行 <b>第二行</b>');
    expect(panel().querySelector('b')).toBeNull();
    document.querySelector('.fl-dialog .result-view-srt').click();
    await nextTick();
    expect(panel().textContent).toBe('1\n00:00:00,000 --> 00:00:01,000\n<i>字幕</i>');

    const writes = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => writes.push(t) }, configurable: true });
    document.querySelector('.fl-dialog .result-copy').click();
    await flushPromises();
    expect(writes).toEqual([completed().srt]);

    peers.saveSrtFile.mockResolvedValueOnce(true).mockResolvedValueOnce(false).mockRejectedValueOnce(new Error('disk full'));
    for (let i = 0; i < 3; i++) {
      document.querySelector('.fl-dialog .result-save-srt').click();
      await flushPromises();
    }
    expect(toasts).toEqual([
      { type: 'success', message: 'SRT字幕已保存到本地文件' },
      { type: 'error', message: 'SRT字幕保存失败，请重试' },
    ]);

    document.querySelector('.fl-dialog .result-send').click();
    await flushPromises();
    expect(toasts.at(-1)).toEqual({ type: 'error', message: '编辑器未初始化，请稍后重试' });
    expect(showFileTaskList.value).toBe(true);
    const sent = [];
    globalThis.tinymce = { editorComponent: { setTaskToEditor: (r) => sent.push(r) } };
    document.querySelector('.fl-dialog .result-send').click();
    await flushPromises();
    expect(sent).toHaveLength(1);
    expect(sent[0].id).toBe(7);
    expect(showFileTaskList.value).toBe(false);
    expect(toasts.at(-1)).toEqual({ type: 'success', message: '文本和字幕已发送到编辑器' });
  });

  it('a completed job without text opens no dialog', async () => {
    taskStore.tasks = [completed({ results_text: '' })];
    const w = mountIt(FileListASR);
    await settle();
    await w.find('.fl-view').trigger('click');
    await flushPromises();
    expect(document.querySelector('.fl-result')).toBeNull();
  });
});

describe('TranscribeRecords', () => {
  it('shows the placeholder when there are no records', async () => {
    records.list = [];
    const before = Date.now();
    const w = mountIt(TranscribeRecords);
    await flushPromises();
    expect(toasts).toContainEqual({ type: 'success', message: '成功加载 0 条记录' });
    const card = w.find('.records-result');
    expect(card.find('.records-title').text()).toBe('');
    expect(card.text()).toContain('计费时长：--:--:--');
    expect(card.text()).toMatch(new RegExp(`任务时间：${new Date(before).getFullYear()}/\\d\\d/\\d\\d \\d\\d:\\d\\d`));
  });

  it('lists every record at once while a resume is still waiting for the service', async () => {
    records.list = [completed({ id: 1, createdAt: 2 }), completed({ id: 2, createdAt: 1, status: 'processing', taskId: 't-1' })];
    records.resume = new Promise(() => {});
    const w = mountIt(TranscribeRecords);
    await settle();
    expect(w.findAll('.records-table tbody tr')).toHaveLength(2);
    expect(toasts).toContainEqual({ type: 'success', message: '成功加载 2 条记录' });
    expect(records.resumed).toEqual([records.list]);
  });

  it('selects the newest record, shows its text as text, edits and saves its subtitles', async () => {
    const first = completed({ id: 1, createdAt: Date.UTC(2025, 2, 7, 1, 5), fileName: '🎵 <img src=x onerror=alert(1)>.mp3' });
    const second = completed({
      id: 2,
      createdAt: 1000,
      fileName: '🎤 实时录音转写',
      srt: '',
      results_text: 'live',
      status: 'error',
      message: '未检测到有效语音人声',
    });
    await db.tasks.bulkPut([{ ...first }, { ...second }]);
    records.list = [first, second];
    const w = mountIt(TranscribeRecords);
    await flushPromises();
    expect(w.findAll('.records-table tbody tr')).toHaveLength(2);
    expect(w.find('.records-title').text()).toBe('🎵 <img src=x onerror=alert(1)>.mp3');
    expect(w.find('.records-result img[src="x"]').exists()).toBe(false);
    expect(w.find('.records-text').text()).toBe('第一行\n<b>第二行</b>');

    await w.find('.records-views .result-view-srt').trigger('click');
    const editor = w.find('.srt-editor-double');
    expect(editor.element.value).toBe(first.srt);
    editor.element.value = '1\n00:00:00,000 --> 00:00:02,000\n改过';
    await editor.trigger('change');
    await flushPromises();
    expect((await db.tasks.get(1)).srt).toBe('1\n00:00:00,000 --> 00:00:02,000\n改过');
    expect(toasts).toContainEqual({ type: 'success', message: '字幕已保存' });

    await w.findAll('.records-view')[1].trigger('click');
    await w.find('.records-result .result-save-srt').trigger('click');
    expect(toasts.at(-1)).toEqual({ type: 'error', message: '音频列表识别模式下，方可生成SRT字幕。' });
    expect(peers.saveSrtFile).not.toHaveBeenCalled();
  });

  it('sends the selection to the editor and closes', async () => {
    records.list = [completed()];
    const w = mountIt(TranscribeRecords);
    await flushPromises();
    await w.find('.records-result .result-send').trigger('click');
    await flushPromises();
    expect(showFileTaskList.value).toBe(false);
    expect(toasts.at(-1)).toEqual({ type: 'error', message: '编辑器未初始化，请稍后重试' });
    expect(w.emitted('close')).toBeUndefined();
    // The user keeps the editor's unsaved changes: the page stays.
    globalThis.tinymce = { editorComponent: { setTaskToEditor: async () => false } };
    await w.find('.records-result .result-send').trigger('click');
    await flushPromises();
    expect(w.emitted('close')).toBeUndefined();
    const sent = [];
    globalThis.tinymce = { editorComponent: { setTaskToEditor: async (r) => sent.push(r) } };
    await w.find('.records-result .result-send').trigger('click');
    await flushPromises();
    expect(sent[0].id).toBe(7);
    expect(w.emitted('close')).toHaveLength(1);
  });

  it("deletes the user's records only after a confirmation that says how many", async () => {
    logIn({ unionid: 'u', nickname: '小明', headimgurl: '' });
    await db.tasks.bulkAdd([
      { unionid: 'u', status: 'completed', createdAt: 1 },
      { unionid: 'u', status: 'error', createdAt: 2 },
      { unionid: 'other', status: 'processing', taskId: 't-other', createdAt: 3 },
    ]);
    records.list = [];
    const w = mountIt(TranscribeRecords);
    await flushPromises();
    await w.find('.records-delete-all').trigger('click');
    await flushPromises();
    const box = document.querySelector('.el-message-box');
    expect(box.textContent).toContain('删除全部 2 条记录?');
    [...box.querySelectorAll('button')].find((b) => b.textContent.includes('取消')).click();
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    expect(await db.tasks.count()).toBe(3);
    await w.find('.records-delete-all').trigger('click');
    await flushPromises();
    const boxes = document.querySelectorAll('.el-message-box');
    [...boxes[boxes.length - 1].querySelectorAll('button')].find((b) => b.textContent.includes('确认')).click();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    expect((await db.tasks.toArray()).map((t) => t.unionid)).toEqual(['other']);
  });
});

import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { mount, flushPromises } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { db } from '../shared/taskStore.js';
import { logIn, logOut } from '../service/index.js';
import JiaoDuiList from './JiaoDuiList.vue';

function mountList(props = {}) {
  return mount(JiaoDuiList, { props: { isShowJiaoDuiList: true, ...props }, global: { plugins: [ElementPlus] }, attachTo: document.body });
}

const messages = () => [...document.querySelectorAll('.el-message')].map((m) => m.textContent.trim());

beforeEach(async () => {
  await db.tasks.clear();
  logOut();
});
afterEach(() => {
  delete globalThis.tinymce;
  document.body.innerHTML = '';
});

describe('proofreading list', () => {
  it('offers the three recognition modes to a user without records, and closes on a choice', async () => {
    await db.tasks.add({ unionid: 'someone-else', fileName: 'x', createdAt: '2026-01-01T00:00:00Z', status: 'completed' });
    const w = mountList();
    await flushPromises();
    expect(document.body.textContent).toContain('未发现转写记录');
    expect(document.body.textContent).toContain('请先进行语音转写任务');
    const modes = [...document.querySelectorAll('.jiaodui-mode')].map((b) => b.dataset.mode);
    expect(modes).toEqual(['realtime', 'single-file', 'file-list']);
    document.querySelector('.jiaodui-mode[data-mode="file-list"]').click();
    await flushPromises();
    expect(w.emitted('emit_jiaoDuiList')).toEqual([['file-list']]);
    expect(w.emitted('update:isShowJiaoDuiList')).toEqual([[false]]);
  });

  it("lists the user's runs newest first; only finished ones go to the editor", async () => {
    logIn({ unionid: 'u1', nickname: '小明', headimgurl: '' });
    await db.tasks.bulkAdd([
      { unionid: 'u1', fileName: 'old.mp3', createdAt: '2026-01-01T08:00:00Z', status: 'completed', usageSec: 3725, results_text: 'a', srt: '' },
      { unionid: 'u1', fileName: 'new.wav', createdAt: '2026-02-01T08:00:00Z', status: 'processing', usageSec: 0 },
      { unionid: 'u1', fileName: 'no-date' },
    ]);
    const sent = [];
    globalThis.tinymce = { editorComponent: { setTaskToEditor: (t) => sent.push(t.fileName) } };
    const w = mountList();
    await vi.waitFor(() => expect(document.querySelectorAll('.el-table__body-wrapper tbody tr')).toHaveLength(2), { timeout: 5000 });
    const rows = [...document.querySelectorAll('.el-table__body-wrapper tbody tr')];
    expect(rows.map((r) => r.querySelector('td').textContent.trim())).toEqual(['new.wav', 'old.mp3']);
    const buttons = [...document.querySelectorAll('.el-table__body-wrapper .jiaodui-send')];
    expect(buttons.map((b) => b.disabled)).toEqual([true, false]);
    buttons[1].click();
    await flushPromises();
    expect(sent).toEqual(['old.mp3']);
    expect(w.emitted('update:isShowJiaoDuiList')).toEqual([[false]]);
    expect(messages()).toContain('文本和字幕已发送到编辑器，请加载音频开始校对！');
  });

  it("says so when the editor is not there, or loading into it fails, and stays open, as when the user keeps the editor's text", async () => {
    logIn({ unionid: 'u1', nickname: '小明', headimgurl: '' });
    await db.tasks.add({ unionid: 'u1', fileName: 'a', createdAt: '2026-01-01T08:00:00Z', status: 'completed' });
    const w = mountList();
    await flushPromises();
    document.querySelector('.el-table__body-wrapper .jiaodui-send').click();
    await flushPromises();
    expect(messages()).toContain('编辑器未初始化，请稍后重试');
    globalThis.tinymce = {
      editorComponent: {
        setTaskToEditor: () => {
          throw new Error('boom');
        },
      },
    };
    document.querySelector('.el-table__body-wrapper .jiaodui-send').click();
    await flushPromises();
    expect(messages()).toContain('发送任务失败，请检查编辑器状态');
    expect(w.emitted('update:isShowJiaoDuiList')).toBeUndefined();
    // The user kept the editor's unsaved changes: nothing was sent.
    globalThis.tinymce = { editorComponent: { setTaskToEditor: async () => false } };
    document.querySelector('.el-table__body-wrapper .jiaodui-send').click();
    await flushPromises();
    expect(messages()).not.toContain('文本和字幕已发送到编辑器，请加载音频开始校对！');
    expect(w.emitted('update:isShowJiaoDuiList')).toBeUndefined();
  });

  it('reloads its rows every time it is opened again', async () => {
    logIn({ unionid: 'u1', nickname: '小明', headimgurl: '' });
    const w = mountList({ isShowJiaoDuiList: false });
    await flushPromises();
    await db.tasks.add({ unionid: 'u1', fileName: 'later.mp3', createdAt: '2026-01-01T08:00:00Z', status: 'completed' });
    await w.setProps({ isShowJiaoDuiList: true });
    await flushPromises();
    expect(document.body.textContent).toContain('later.mp3');
  });
});

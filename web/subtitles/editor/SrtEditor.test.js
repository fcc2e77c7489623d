import { afterEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { shownToasts } from '../../test/fakeShell.js';
import { LiveSrtGenerator } from '../liveSrtGenerator.js';
import SrtEditor from './SrtEditor.vue';
import { useSrtEditor, writeBlocks } from './useSrtEditor.js';
import { EDIT_HEIGHT, ROW_HEIGHT } from './rowLayout.js';

const cue = (number, start, end, text) => `${number}\n${start} --> ${end}\n${text}\n\n`;
const THREE =
  cue(1, '00:00:00,050', '00:00:01,000', '第一句') + cue(2, '00:00:01,500', '00:00:02,000', '第二句') + cue(3, '00:00:02,000', '00:00:03,000', 'third line');

function model(srt = THREE) {
  const notes = [];
  const confirm = vi.fn(async () => true);
  const ed = useSrtEditor({ notify: (type, text) => notes.push([type, text]), confirmReset: confirm });
  ed.load(srt);
  return { ed, notes, confirm };
}
const times = (ed) => ed.blocks.value.map((b) => [b.startTime, b.endTime]);
const rows = (ed) => ed.blocks.value.map((b) => [b.number, b.startTime, b.endTime, b.text]);

function nudge(ed, index, type, key, times = 1) {
  ed.setNudgeTarget(index, type);
  for (let i = 0; i < times; i++) expect(ed.nudge(key)).toBe(true);
  ed.clearNudgeTarget();
  return ed.blocks.value[index][type === 'start' ? 'startTime' : 'endTime'];
}

describe('loading', () => {
  test("the live generator's text and the editor's own text give the same blocks, clean", () => {
    const gen = new LiveSrtGenerator({}, { settings: { maxWords: 20, delPunc: true }, log: () => {} });
    gen.addSentence({ sentence_id: 1, text: '你好。', begin_time: 0, end_time: 900, sentence_end: true });
    const live = gen.addSentence({ sentence_id: 2, text: '世界。', begin_time: 1000, end_time: 1900, sentence_end: true });
    const a = model(live);
    const b = model(writeBlocks(a.ed.blocks.value));
    expect(rows(a.ed)).toEqual(rows(b.ed));
    expect(a.ed.dirty.value).toBe(false);
    expect(b.ed.dirty.value).toBe(false);
  });

  test('a cue of two text lines is one block, saved as one line', () => {
    const { ed } = model('1\n00:00:01,000 --> 00:00:02,000\n第一行\n第二行\n');
    expect(rows(ed)).toEqual([[1, '00:00:01,000', '00:00:02,000', '第一行 第二行']]);
    expect(ed.save()).toBe('1\n00:00:01,000 --> 00:00:02,000\n第一行 第二行\n\n');
  });

  test('display keys are unique, also for blocks made in the same moment', () => {
    const { ed } = model(THREE);
    ed.add();
    ed.split(0);
    const again = model(THREE).ed;
    const ids = [...ed.blocks.value, ...again.blocks.value].map((b) => b.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  test('an unreadable text is shown as an error, nothing can be saved, and nothing is lost', () => {
    const { ed, notes } = model('not subtitles at all');
    expect(ed.blocks.value).toEqual([]);
    expect(ed.readError.value).toMatch(/没有找到字幕时间行/);
    expect(notes[0][0]).toBe('error');
    ed.add();
    expect(ed.dirty.value).toBe(false);
    expect(ed.save()).toBeNull();
  });

  test('times out of order are loaded and reported', () => {
    const { ed, notes } = model(cue(1, '00:00:02,000', '00:00:01,000', 'a'));
    expect(times(ed)).toEqual([['00:00:02,000', '00:00:01,000']]);
    expect(notes).toEqual([['warning', '字幕时间有误：第1条字幕的结束时间早于开始时间']]);
  });
});

describe('nudging times', () => {
  test.each([
    ['the first start stops at zero', 0, 'start', 'ArrowLeft', 1, '00:00:00,000'],
    ['a start moves right in steps', 1, 'start', 'ArrowRight', 2, '00:00:01,700'],
    ['a start stops 100 ms before its own end', 1, 'start', 'ArrowRight', 9, '00:00:01,900'],
    ['a start stops at the previous end', 1, 'start', 'ArrowLeft', 9, '00:00:01,000'],
    ['an end stops 100 ms after its own start', 0, 'end', 'ArrowLeft', 20, '00:00:00,150'],
    ['an end stops at the next start', 0, 'end', 'ArrowRight', 9, '00:00:01,500'],
    ['the last end has no upper bound', 2, 'end', 'ArrowRight', 3, '00:00:03,300'],
  ])('%s', (_, index, type, key, presses, expected) => {
    const { ed } = model();
    expect(nudge(ed, index, type, key, presses)).toBe(expected);
  });

  test('where the neighbours leave less than a step, the time stays put instead of overlapping', () => {
    const { ed } = model(
      cue(1, '00:00:00,000', '00:00:01,000', 'a') + cue(2, '00:00:01,000', '00:00:01,050', 'b') + cue(3, '00:00:01,050', '00:00:02,000', 'c'),
    );
    expect(nudge(ed, 1, 'start', 'ArrowRight')).toBe('00:00:01,000');
    expect(nudge(ed, 1, 'end', 'ArrowLeft')).toBe('00:00:01,050');
    expect(times(ed)).toEqual([
      ['00:00:00,000', '00:00:01,000'],
      ['00:00:01,000', '00:00:01,050'],
      ['00:00:01,050', '00:00:02,000'],
    ]);
  });

  test('other keys, or no target, are left alone', () => {
    const { ed } = model();
    expect(ed.nudge('ArrowLeft')).toBe(false);
    ed.setNudgeTarget(0, 'start');
    expect(ed.nudge('ArrowUp')).toBe(false);
    expect(ed.dirty.value).toBe(false);
  });
});

describe('block operations', () => {
  test('only neighbouring ticked blocks merge; the merged block keeps the first start and takes the last end', () => {
    const four = THREE + cue(4, '00:00:03,000', '00:00:04,000', '第四句');
    const { ed, notes } = model(four);
    ed.blocks.value[1].selected = true;
    ed.blocks.value[3].selected = true;
    expect(ed.canMerge.value).toBe(false);
    ed.blocks.value[3].selected = false;
    ed.blocks.value[2].selected = true;
    expect(ed.selection.value).toEqual([1, 2]);
    expect(ed.canMerge.value).toBe(true);
    const id = ed.blocks.value[1].id;
    ed.merge();
    expect(rows(ed)).toEqual([
      [1, '00:00:00,050', '00:00:01,000', '第一句'],
      [2, '00:00:01,500', '00:00:03,000', '第二句 third line'],
      [3, '00:00:03,000', '00:00:04,000', '第四句'],
    ]);
    expect(ed.blocks.value[1].id).toBe(id);
    expect(ed.selection.value).toEqual([]);
    expect(notes.at(-1)).toEqual(['success', '字幕块合并成功']);
  });

  test('a merge acts on the blocks ticked at that moment, after a split moved them', () => {
    const { ed } = model();
    ed.blocks.value[1].selected = true;
    ed.blocks.value[2].selected = true;
    ed.split(0);
    expect(ed.selection.value).toEqual([2, 3]);
    ed.merge();
    expect(ed.blocks.value.map((b) => b.text)).toEqual(['第', '一句', '第二句 third line']);
  });

  test('a split cuts the text in the middle and the time at its midpoint', () => {
    const { ed, notes } = model(cue(1, '00:00:01,000', '00:00:02,001', '一二三四五') + cue(2, '00:00:03,000', '00:00:04,000', 'x'));
    ed.split(0);
    expect(rows(ed)).toEqual([
      [1, '00:00:01,000', '00:00:01,500', '一二'],
      [2, '00:00:01,500', '00:00:02,001', '三四五'],
      [3, '00:00:03,000', '00:00:04,000', 'x'],
    ]);
    expect(notes.at(-1)).toEqual(['success', '字幕块拆分成功']);
  });

  test.each([
    ['Brodeur like to read', 'Brodeur', 'like to read'],
    ['we met at noon, and then left', 'we met at noon,', 'and then left'],
    ['hello, world', 'hello,', 'world'],
    ['internationalization', 'internatio', 'nalization'],
    ['我们 today 开会', '我们', 'today 开会'],
  ])('a split of %j cuts between words', (text, first, second) => {
    const { ed } = model(cue(1, '00:00:01,000', '00:00:02,000', text));
    ed.split(0);
    expect(ed.blocks.value.map((b) => b.text)).toEqual([first, second]);
  });

  test.each([
    ['x', '文本太短，无法拆分'],
    ['', '文本太短，无法拆分'],
    ['  x  ', '文本分割后出现空文本，无法拆分'],
  ])('splitting %j is refused: %s', (text, warning) => {
    const { ed, notes } = model(cue(1, '00:00:01,000', '00:00:02,000', 'a'));
    ed.setText(0, text);
    ed.split(0);
    expect(ed.blocks.value.length).toBe(1);
    expect(notes.at(-1)).toEqual(['warning', warning]);
  });

  test('a cue whose text was emptied is left out of the save, and the rest renumbered; one read without text stays', () => {
    const { ed } = model(THREE + cue(4, '00:00:03,000', '00:00:04,000', ''));
    ed.startEditing(1);
    ed.setText(1, '  ');
    expect(ed.save()).toBe(
      cue(1, '00:00:00,050', '00:00:01,000', '第一句') + cue(2, '00:00:02,000', '00:00:03,000', 'third line') + cue(3, '00:00:03,000', '00:00:04,000', ''),
    );
    expect(rows(ed).map((r) => r[0])).toEqual([1, 2, 3]);
    expect(ed.editingIndex.value).toBe(-1);
    expect(ed.dirty.value).toBe(false);
  });

  test('a delete renumbers and clears the nudge target', () => {
    const { ed, notes } = model();
    ed.setNudgeTarget(2, 'end');
    ed.remove(0);
    expect(rows(ed).map((r) => [r[0], r[3]])).toEqual([
      [1, '第二句'],
      [2, 'third line'],
    ]);
    expect(ed.nudgeTarget.value).toBeNull();
    expect(notes.at(-1)).toEqual(['success', '字幕块删除成功']);
  });

  test('adding to an empty editor gives block 1 of three seconds; later ones follow the last end', () => {
    const { ed } = model('');
    ed.add();
    expect(rows(ed)).toEqual([[1, '00:00:00,000', '00:00:03,000', '新字幕文本']]);
    ed.add();
    expect(rows(ed)[1]).toEqual([2, '00:00:03,000', '00:00:06,000', '新字幕文本']);
    expect(ed.dirty.value).toBe(true);
  });

  test('typing and restoring the same text leaves the editor clean; ticking never makes it dirty', () => {
    const { ed } = model();
    ed.blocks.value[0].selected = true;
    ed.blocks.value[0].highlighted = true;
    expect(ed.dirty.value).toBe(false);
    ed.setText(0, '改了');
    expect(ed.dirty.value).toBe(true);
    ed.setText(0, '第一句');
    expect(ed.dirty.value).toBe(false);
  });

  test('escape puts back the text from before editing; finishing keeps the typed text', () => {
    const { ed } = model();
    ed.startEditing(0);
    ed.setText(0, '打错了');
    ed.cancelEditing();
    expect(ed.blocks.value[0]).toMatchObject({ text: '第一句', editingText: false });
    expect(ed.blocks.value[0].originalText).toBeUndefined();
    ed.startEditing(0);
    ed.setText(0, '改好了');
    ed.startEditing(1);
    expect(ed.blocks.value.map((b) => b.editingText)).toEqual([false, true, false]);
    ed.finishEditing();
    expect(ed.blocks.value[0].text).toBe('改好了');
    expect(ed.editingIndex.value).toBe(-1);
  });

  test('save, edit, reset returns to the saved text; a declined reset changes nothing', async () => {
    const { ed, confirm } = model();
    ed.setText(0, '保存过的');
    const saved = ed.save();
    expect(ed.dirty.value).toBe(false);
    ed.setText(0, '没保存的');
    confirm.mockResolvedValueOnce(false);
    expect(await ed.reset(saved)).toBe(false);
    expect(ed.blocks.value[0].text).toBe('没保存的');
    expect(await ed.reset(saved)).toBe(true);
    expect(ed.blocks.value[0].text).toBe('保存过的');
    expect(ed.dirty.value).toBe(false);
    expect(confirm).toHaveBeenCalledWith('确定要重置为初始字幕吗？未保存的修改将会丢失。', '重置字幕？');
  });
});

describe('the editor view', () => {
  let wrapper;
  afterEach(() => {
    wrapper?.unmount();
    wrapper = undefined;
    document.querySelectorAll('.el-overlay, .el-message-box__wrapper').forEach((el) => el.remove());
  });

  function mountEditor(srt = THREE) {
    wrapper = mount(SrtEditor, { props: { currentSrt: srt }, global: { plugins: [ElementPlus] }, attachTo: document.body });
    return wrapper;
  }
  const block = (w, i) => w.findAll('.srt-block')[i];
  const button = (w, cls) => w.find(`.${cls}`);
  const key = (k) => {
    const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e;
  };

  test('shows every cue with its number, times and text, and the hint', () => {
    const w = mountEditor();
    expect(
      w.findAll('.srt-block').map((b) => [b.find('.srt-number').text(), b.find('.srt-start').text(), b.find('.srt-end').text(), b.find('.srt-text').text()]),
    ).toEqual([
      ['1', '00:00:00,050', '00:00:01,000', '第一句'],
      ['2', '00:00:01,500', '00:00:02,000', '第二句'],
      ['3', '00:00:02,000', '00:00:03,000', 'third line'],
    ]);
    expect(w.find('.srt-hint').text()).toBe('提示：鼠标悬停在时间上用键盘左右箭头微调，双击字幕文本进行修改');
    expect(button(w, 'srt-save').attributes('disabled')).toBeDefined();
    expect(button(w, 'srt-reset').attributes('disabled')).toBeDefined();
    expect(button(w, 'srt-merge').attributes('disabled')).toBeDefined();
  });

  test('arrow keys move the time under the pointer, and go no further; leaving the times stops that', async () => {
    const w = mountEditor();
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    try {
      await block(w, 1).find('.srt-times').trigger('mouseenter');
      await block(w, 1).find('.srt-start').trigger('mouseenter');
      expect(block(w, 1).find('.srt-times').classes()).toContain('marked');
      const e = key('ArrowRight');
      expect(e.defaultPrevented).toBe(true);
      expect(outside).not.toHaveBeenCalled();
      await flushPromises();
      expect(block(w, 1).find('.srt-start').text()).toBe('00:00:01,600');
      expect(button(w, 'srt-save').attributes('disabled')).toBeUndefined();
      await block(w, 1).find('.srt-times').trigger('mouseleave');
      expect(key('ArrowRight').defaultPrevented).toBe(false);
      expect(outside).toHaveBeenCalledTimes(1);
    } finally {
      document.removeEventListener('keydown', outside);
    }
  });

  test('once unmounted the editor takes no arrow keys', async () => {
    const w = mountEditor();
    await block(w, 0).find('.srt-end').trigger('mouseenter');
    w.unmount();
    wrapper = undefined;
    expect(key('ArrowLeft').defaultPrevented).toBe(false);
  });

  test('double-click opens the text with all of it selected; Enter keeps, Escape restores', async () => {
    const w = mountEditor();
    await block(w, 0).find('.srt-text').trigger('dblclick');
    await flushPromises();
    const field = block(w, 0).find('.srt-text-field');
    expect(document.activeElement).toBe(field.element);
    expect([field.element.selectionStart, field.element.selectionEnd]).toEqual([0, 3]);
    await field.setValue('新的第一句');
    await field.trigger('keydown', { key: 'Enter' });
    expect(block(w, 0).find('.srt-text').text()).toBe('新的第一句');
    await block(w, 1).find('.srt-text').trigger('dblclick');
    await block(w, 1).find('.srt-text-field').setValue('打错了');
    await block(w, 1).find('.srt-text-field').trigger('keydown', { key: 'Escape' });
    expect(block(w, 1).find('.srt-text').text()).toBe('第二句');
  });

  test('a click elsewhere in the editor closes the text, keeping it', async () => {
    const w = mountEditor();
    await block(w, 2).find('.srt-text').trigger('dblclick');
    await block(w, 2).find('.srt-text-field').setValue('changed');
    await block(w, 2).find('.srt-text-field').trigger('click');
    expect(block(w, 2).find('.srt-text-field').exists()).toBe(true);
    await w.find('.srt-hint').trigger('click');
    expect(block(w, 2).find('.srt-text-field').exists()).toBe(false);
    expect(block(w, 2).find('.srt-text').text()).toBe('changed');
  });

  test('split and delete appear on the block under the pointer', async () => {
    const w = mountEditor();
    expect(w.findAll('.srt-split').length).toBe(0);
    await block(w, 0).trigger('mouseenter');
    expect(block(w, 0).classes()).toContain('highlighted');
    await block(w, 0).find('.srt-split').trigger('click');
    expect(w.findAll('.srt-block').map((b) => b.find('.srt-text').text())).toEqual(['第', '一句', '第二句', 'third line']);
    await block(w, 3).trigger('mouseenter');
    await block(w, 3).find('.srt-delete').trigger('click');
    expect(w.findAll('.srt-block').length).toBe(3);
    expect(shownToasts().map((t) => t.text)).toEqual(['字幕块拆分成功', '字幕块删除成功']);
  });

  test('ticking neighbours enables the merge', async () => {
    const w = mountEditor();
    await block(w, 0).find('.srt-check').setValue(true);
    await block(w, 2).find('.srt-check').setValue(true);
    expect(button(w, 'srt-merge').attributes('disabled')).toBeDefined();
    await block(w, 1).find('.srt-check').setValue(true);
    expect(button(w, 'srt-merge').attributes('disabled')).toBeUndefined();
    await button(w, 'srt-merge').trigger('click');
    expect(w.findAll('.srt-block').map((b) => b.find('.srt-text').text())).toEqual(['第一句 第二句 third line']);
    expect(w.findAll('.srt-check').map((c) => c.element.checked)).toEqual([false]);
  });

  test('saving sends the edited text, and the editor is clean again', async () => {
    const w = mountEditor();
    await button(w, 'srt-add').trigger('click');
    expect(w.find('.srt-save-badge .el-badge__content').isVisible()).toBe(true);
    await button(w, 'srt-save').trigger('click');
    expect(w.emitted('save')).toEqual([[THREE + cue(4, '00:00:03,000', '00:00:06,000', '新字幕文本')]]);
    expect(button(w, 'srt-save').attributes('disabled')).toBeDefined();
  });

  test('adding scrolls the list to its end', async () => {
    const w = mountEditor(Array.from({ length: 50 }, (_, i) => cue(i + 1, '00:00:00,000', '00:00:00,500', `c${i}`)).join(''));
    const list = w.find('.srt-list').element;
    Object.defineProperty(list, 'scrollHeight', { value: 5000, configurable: true });
    await button(w, 'srt-add').trigger('click');
    await vi.waitFor(() => expect(list.scrollTop).toBeGreaterThan(0));
  });

  test('reset asks first, then reads the text it was given again', async () => {
    const w = mountEditor();
    await block(w, 0).trigger('mouseenter');
    await block(w, 0).find('.srt-delete').trigger('click');
    await button(w, 'srt-reset').trigger('click');
    await vi.waitFor(() => expect(document.querySelector('.el-message-box')).not.toBeNull());
    const box = document.querySelector('.el-message-box');
    expect(box.querySelector('.el-message-box__title').textContent).toBe('重置字幕？');
    expect(box.querySelector('.el-message-box__message').textContent).toBe('确定要重置为初始字幕吗？未保存的修改将会丢失。');
    [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === '确 定').click();
    await vi.waitFor(() => expect(w.findAll('.srt-block').length).toBe(3));
    expect(shownToasts().map((t) => t.text)).toContain('已重置为初始字幕');
  });

  test('of thousands of cues only those near the visible part are rendered, in true scroll positions', async () => {
    const many = Array.from({ length: 3000 }, (_, i) => cue(i + 1, '00:00:00,000', '00:00:00,500', `c${i}`)).join('');
    const w = mountEditor(many);
    const shown = () => w.findAll('.srt-block').map((b) => Number(b.attributes('data-index')));
    const pads = () => w.findAll('.srt-pad').map((p) => parseInt(p.element.style.height, 10));
    expect(shown()[0]).toBe(0);
    expect(shown().length).toBeLessThan(60);
    expect(pads()[0] + shown().length * ROW_HEIGHT + pads()[1]).toBe(3000 * ROW_HEIGHT);
    const list = w.find('.srt-list').element;
    list.scrollTop = 2990 * ROW_HEIGHT;
    await w.find('.srt-list').trigger('scroll');
    expect(shown().at(-1)).toBe(2999);
    expect(pads()[0]).toBe(shown()[0] * ROW_HEIGHT);
    // The last cue's end nudged from where it is shown.
    const last = w.find('.srt-block[data-index="2999"]');
    await last.find('.srt-times').trigger('mouseenter');
    await last.find('.srt-end').trigger('mouseenter');
    key('ArrowRight');
    await flushPromises();
    expect(w.find('.srt-block[data-index="2999"] .srt-end').text()).toBe('00:00:00,600');
    // The edited row is taller, and the rows after it move down by the difference.
    await w.find('.srt-block[data-index="2995"] .srt-text').trigger('dblclick');
    list.scrollTop = 0;
    await w.find('.srt-list').trigger('scroll');
    expect(pads()[0] + shown().length * ROW_HEIGHT + pads()[1]).toBe(3000 * ROW_HEIGHT + EDIT_HEIGHT - ROW_HEIGHT);
  });

  test('an unreadable text is shown in place of the list and nothing can be saved', () => {
    const w = mountEditor('1\n00:00:01,000 --> garbage\nx');
    expect(w.find('.srt-read-error').text()).toBe('第2行的时间无法识别：00:00:01,000 --> garbage');
    expect(button(w, 'srt-add').attributes('disabled')).toBeDefined();
    expect(shownToasts()[0].type).toBe('error');
  });
});

import { describe, it, expect, vi } from 'vitest';
import { createDocumentState } from './documentState.js';

describe('document state', () => {
  function setup(content = '') {
    const asked = [];
    const editor = { content };
    let answer = true;
    const state = createDocumentState({
      contentNow: () => editor.content,
      ask: async (text) => {
        asked.push(text);
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    return { state, editor, asked, answer: (a) => (answer = a) };
  }

  it('counts a document as changed once its content differs from the one opened or saved, an empty one never', async () => {
    const { state, editor, asked, answer } = setup();
    expect(state.hasUnsavedChanges()).toBe(false);
    editor.content = '<p>识别的文字</p>';
    expect(state.hasUnsavedChanges()).toBe(true);
    state.markSaved(editor.content);
    expect(state.hasUnsavedChanges()).toBe(false);
    editor.content = '<p>识别的文字，改过</p>';
    answer(false);
    expect(await state.mayDiscard()).toBe(false);
    expect(asked).toEqual(['当前文档有未保存的修改，确定放弃这些修改吗？']);
    answer(true);
    expect(await state.mayDiscard()).toBe(true);
    editor.content = '';
    expect(await state.mayDiscard()).toBe(true);
    expect(asked).toHaveLength(2);
    // Another document opened: its content as opened is the saved one.
    editor.content = '<p>打开的文档</p>';
    state.documentReplaced(editor.content);
    expect(state.hasUnsavedChanges()).toBe(false);
  });

  it('a save of a document no longer shown marks nothing; a restored draft counts as changed', () => {
    const { state, editor } = setup('<p>甲</p>');
    state.documentReplaced('<p>甲</p>');
    const a = state.currentDocument();
    state.documentReplaced();
    expect(state.currentDocument()).not.toBe(a);
    editor.content = '<p>草稿</p>';
    expect(state.markSaved('<p>甲</p>', a)).toBe(false);
    expect(state.hasUnsavedChanges()).toBe(true);
  });

  it('a question that cannot be asked gives the answer its caller chose', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { state, answer } = setup('<p>字</p>');
    answer(new Error('no dialog'));
    expect(await state.mayDiscard()).toBe(false);
    expect(await state.mayDiscard({ whenUnasked: true })).toBe(true);
  });
});

// Which document the editor shows, and whether it holds changes not saved yet. Every
// replacement of the whole content (a document opened, dropped or handed over, a record sent
// for proofreading, a restored draft, a new document) makes a new document: what was asked
// for the old one (a run's text still to type, a save still writing) no longer belongs to the
// one shown. A document counts as unchanged while its content is the one it was opened with
// or last saved with.
import { confirm } from '@shell/dialog';
import { PRODUCT_NAME } from '../shared/product.js';

const DISCARD_QUESTION = '当前文档有未保存的修改，确定放弃这些修改吗？';

const activeEditor = () => {
  const editor = globalThis.tinymce?.activeEditor;
  return editor && editor.initialized && !editor.removed ? editor : null;
};

/**
 * @param {object} [ctx]
 * @param {() => string} [ctx.contentNow] the editor's content as HTML now
 * @param {(text: string) => Promise<boolean>} [ctx.ask] the question (true for yes)
 */
export function createDocumentState({
  contentNow = () => activeEditor()?.getContent() ?? '',
  ask = (text) => confirm(text, { title: PRODUCT_NAME, okLabel: '放弃修改', cancelLabel: '取消' }),
} = {}) {
  let current = 0;
  let savedContent = '';

  /** The document shown now, as a token to compare later. */
  const currentDocument = () => current;

  /**
   * The editor shows another document. `saved`: its content as it stands in its file or
   * record (it counts as unchanged); left out, what was saved before stays the mark, so a
   * restored draft counts as changed.
   */
  function documentReplaced(saved) {
    current += 1;
    if (saved !== undefined) savedContent = saved;
  }

  /** `content` of the document `token` is saved; false when another document is shown now. */
  function markSaved(content, token = current) {
    if (token !== current) return false;
    savedContent = content;
    return true;
  }

  function hasUnsavedChanges() {
    const content = contentNow();
    return content !== '' && content !== savedContent;
  }

  /**
   * Asks before the content is replaced while it holds unsaved changes; true when it may go.
   * `whenUnasked` answers for a question that cannot be asked.
   */
  async function mayDiscard({ whenUnasked = false } = {}) {
    if (!hasUnsavedChanges()) return true;
    try {
      return (await ask(DISCARD_QUESTION)) === true;
    } catch (e) {
      console.error('[editor] 无法询问是否放弃修改:', e);
      return whenUnasked;
    }
  }

  return { currentDocument, documentReplaced, markSaved, hasUnsavedChanges, mayDiscard };
}

// The page's one editor.
export const documentState = createDocumentState();

// Sends a record to the editor for proofreading through the editor's facade, which the editor
// publishes on the editor library's global object while it is mounted.
import { toast } from '../shared/toast.js';

// `before` runs once a record is given, whatever follows; `after` once the editor took it.
export async function sendToEditor(record, { before, after } = {}) {
  if (!record) {
    toast('warning', '请先选择任务');
    return false;
  }
  before?.();
  const facade = globalThis.tinymce?.editorComponent;
  if (!facade) {
    toast('error', '编辑器未初始化，请稍后重试');
    return false;
  }
  try {
    // False: the user keeps the editor's unsaved changes.
    if ((await facade.setTaskToEditor(record)) === false) return false;
  } catch (e) {
    console.error('发送任务到编辑器失败:', e);
    toast('error', '发送任务失败，请检查编辑器状态');
    return false;
  }
  after?.();
  toast('success', '文本和字幕已发送到编辑器');
  return true;
}

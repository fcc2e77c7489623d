// The play bar's document dialogs. A chosen path goes to the root view, which opens or
// saves the document; a cancelled dialog does nothing.
import { open, save } from '@shell/dialog';

const firstPath = (answer) => (Array.isArray(answer) ? answer[0] : answer);

export function useDocumentDialogs(emit) {
  async function f_openDoc() {
    try {
      const path = firstPath(await open({ multiple: false, directory: false, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] }));
      if (typeof path === 'string' && path) emit('f_read_file', path);
    } catch (e) {
      console.error('[PlayBar] open dialog failed:', e);
    }
  }

  async function f_saveAsDoc() {
    try {
      const path = firstPath(
        await save({
          filters: [
            { name: 'word文档', extensions: ['doc'] },
            { name: 'txt文本文件', extensions: ['txt'] },
          ],
        }),
      );
      if (typeof path === 'string' && path) emit('f_saveAs_file', path);
    } catch (e) {
      console.error('[PlayBar] save dialog failed:', e);
    }
  }

  return { f_openDoc, f_saveAsDoc };
}

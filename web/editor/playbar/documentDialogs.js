// The play bar's document dialogs. A chosen path goes to the root view, which opens or
// saves the document; a cancelled dialog does nothing.
import { PLAYBAR_COMMANDS } from '../../shared/playbarCommands.js';
import { open, save } from '@shell/dialog';
import { PRODUCT_NAME } from '../../shared/product.js';

const firstPath = (answer) => (Array.isArray(answer) ? answer[0] : answer);

export function createDocumentDialogs(emit) {
  // One document dialog at a time: a second press (or key) while one is open would stack a
  // second dialog and answer twice.
  let dialogOpen = false;
  const oneAtATime = (dialog) => async () => {
    if (dialogOpen) return;
    dialogOpen = true;
    try {
      await dialog();
    } finally {
      dialogOpen = false;
    }
  };

  const f_openDoc = oneAtATime(async () => {
    try {
      const path = firstPath(await open({ title: PRODUCT_NAME, multiple: false, directory: false, filters: [{ name: '文档', extensions: ['txt', 'doc'] }] }));
      if (typeof path === 'string' && path) emit(PLAYBAR_COMMANDS.readFile, path);
    } catch (e) {
      console.error('[PlayBar] open dialog failed:', e);
    }
  });

  const f_saveAsDoc = oneAtATime(async () => {
    try {
      const path = firstPath(
        await save({
          title: PRODUCT_NAME,
          filters: [
            { name: 'word文档', extensions: ['doc'] },
            { name: 'txt文本文件', extensions: ['txt'] },
          ],
        }),
      );
      if (typeof path === 'string' && path) emit(PLAYBAR_COMMANDS.saveAsFile, path);
    } catch (e) {
      console.error('[PlayBar] save dialog failed:', e);
    }
  });

  return { f_openDoc, f_saveAsDoc };
}

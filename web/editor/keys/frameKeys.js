// Installs the key handling of the editor's frame on a live editor.
import { enterAction, frameKeyAction } from './editorKeys.js';
import { adjustFontSize, resetFontSize } from './textSize.js';
import { insertTimeMark } from '../tinymce/secondPlugin.js';

/**
 * @param editor the editor library's editor
 * @param {object} ctx
 * @param {object} ctx.settings the live key settings (useEnter, useSpace, useShift, escKey)
 * @param {(msg: string) => void} ctx.send relays a message to the play bar
 */
export function installFrameKeys(editor, { settings, send }) {
  // Capturing, so that Enter is taken before the editor makes a new paragraph of it.
  const onEnter = (event) => {
    const action = enterAction(event, settings);
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    console.log('拦截了Enter键');
    send(action.relay);
  };
  editor.getBody().addEventListener('keydown', onEnter, true);

  editor.on('keydown', (event) => {
    const match = frameKeyAction(event, settings);
    if (!match) return;
    if (match.prevent) event.preventDefault();
    if (match.stop) event.stopPropagation();
    const { action } = match;
    if (!action) return;
    if (action.relay) send(action.relay);
    else if (action.timeMark) insertTimeMark(editor);
    else if (action.insert) editor.insertContent(action.insert);
    else if (action.command) editor.execCommand(action.command);
    else if (action.textSize === 0) resetFontSize(editor);
    else if (action.textSize) adjustFontSize(editor, action.textSize);
  });
}

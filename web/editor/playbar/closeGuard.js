// The window's close guard: one close at a time, and a question first while a recognition
// runs, whose audio and results would otherwise be cut off; then one while the editor holds
// changes not saved yet.
import { confirm } from '@shell/dialog';
import { PRODUCT_NAME } from '../../shared/product.js';

// The runs bound their own stops (the service's answer to finish-task, the record's write, the
// usage report's request); this cap only keeps a stop that never settles from holding the
// window open for good.
export const STOP_CAP_MS = 45000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * @param {object} ctx
 * @param {() => boolean} ctx.recognitionRunning
 * @param {() => Promise<void>|void} ctx.stopAllRecognition
 * @param {() => Promise<boolean>} [ctx.mayDiscard] asks about unsaved changes (true: close)
 * @param [ctx.ask] the confirmation dialog (resolves true for yes)
 * @param [ctx.cap] the longest the close waits for the stop
 * @returns the handler for the window's close requests (preventDefault refuses one)
 */
export function createCloseGuard({
  recognitionRunning,
  stopAllRecognition,
  mayDiscard = async () => true,
  ask = (text) => confirm(text, { title: PRODUCT_NAME, okLabel: '确定', cancelLabel: '取消' }),
  cap = () => sleep(STOP_CAP_MS),
}) {
  let closing = false;
  async function keptForUnsaved(event) {
    if (await mayDiscard()) return false;
    console.log('取消关闭--------------');
    event.preventDefault();
    return true;
  }
  return async function handleCloseRequested(event) {
    if (closing) {
      event.preventDefault();
      return;
    }
    closing = true;
    try {
      if (!recognitionRunning()) {
        await keptForUnsaved(event);
        return;
      }
      let yes;
      try {
        yes = await ask('识别任务进行中，确认结束?');
      } catch (e) {
        // A question that cannot be asked must not leave the window impossible to close.
        console.error('关闭过程中出错:', e);
        yes = true;
      }
      if (!yes) {
        console.log('取消关闭--------------');
        event.preventDefault();
        return;
      }
      if (await keptForUnsaved(event)) return;
      // The window closes once the runs have ended as after their stop button (the record
      // completed, the seconds reported), or at the cap.
      const logged = (e) => console.error('关闭过程中出错:', e);
      let stopped;
      try {
        stopped = Promise.resolve(stopAllRecognition()).catch(logged);
      } catch (e) {
        logged(e);
      }
      await Promise.race([stopped, cap()]);
    } finally {
      closing = false;
    }
  };
}

// When the page's web process ends (it crashed, or ran out of memory), the shell loads the page
// again with "restarted=<why>" in its address. Everything the page held is gone then: the
// editor's text, the login, the play bar. The page says so and offers the last draft the
// editor's draft store kept, which survives in local storage.
import { ElMessageBox } from 'element-plus';
import { toast } from '../../shared/toast.js';

const restartTexts = {
  title: '页面已重新载入',
  reasons: {
    crashed: '程序页面意外崩溃',
    memory: '程序页面占用的内存超出了限制',
    ended: '程序页面被意外结束',
  },
  lost: '已自动重新载入，编辑器中的文字、登录和播放都已重置。',
  withDraft: (time) => `编辑器在 ${time} 保存过一份草稿，是否恢复？`,
  noDraft: '编辑器没有可恢复的草稿。',
  restore: '恢复草稿',
  skip: '不恢复',
  ok: '知道了',
  restored: '草稿已恢复',
};

/**
 * What the shell said when it brought the page back, taken out of the page's address (so that
 * nothing tells it again); null when the page was loaded as usual.
 */
export function takeRestartReason(win = window) {
  const url = new URL(win.location.href);
  const why = url.searchParams.get('restarted');
  if (why === null) return null;
  url.searchParams.delete('restarted');
  win.history.replaceState(win.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  return Object.hasOwn(restartTexts.reasons, why) ? why : 'ended';
}

const draftTimeText = (ms) => new Date(ms).toLocaleString('zh-CN', { hour12: false });

/**
 * Tells the user why the page started over and offers the editor's last draft. "不恢复" keeps
 * the draft where it is (the editor's restore-draft button still offers it).
 * @param {string} why a reason of restartTexts.reasons
 * @param {object} editor the editor component (whenReady, draftTime, restoreDraft)
 */
export async function tellRestart(why, editor, { messageBox = ElMessageBox, notify = toast } = {}) {
  await editor.whenReady();
  const said = `${restartTexts.reasons[why]}，${restartTexts.lost}`;
  const time = editor.draftTime();
  if (time === null) {
    await messageBox.alert(`${said}${restartTexts.noDraft}`, restartTexts.title, { confirmButtonText: restartTexts.ok, type: 'warning' }).catch(() => {});
    return;
  }
  try {
    await messageBox.confirm(`${said}${restartTexts.withDraft(draftTimeText(time))}`, restartTexts.title, {
      confirmButtonText: restartTexts.restore,
      cancelButtonText: restartTexts.skip,
      type: 'warning',
    });
  } catch {
    return;
  }
  if (editor.restoreDraft()) notify('success', restartTexts.restored);
}

// Opens an address with the system's default handler (the browser for web addresses). The
// pages' links call this; an address that cannot be opened (no browser) is told to the user.
import { openUrl as openWithSystem } from '@shell/opener';
import { toast } from './toast.js';

/** Resolves true once the address was handed over. */
export async function openUrl(url) {
  try {
    await openWithSystem(url);
    return true;
  } catch (e) {
    console.error('[openUrl] failed to open', url, e);
    toast('error', `无法打开网页，请检查系统是否设置了默认浏览器：${url}`, { duration: 5000 });
    return false;
  }
}

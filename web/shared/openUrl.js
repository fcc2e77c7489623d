// Opens an address with the system's default handler (the browser for web addresses). The
// pages' links call this and never fail: an address that cannot be opened is only logged.
import { openUrl as openWithSystem } from '@shell/opener';

export async function openUrl(url) {
  try {
    await openWithSystem(url);
  } catch (e) {
    console.error('[openUrl] failed to open', url, e);
  }
}

// Opens an address with the system's default handler (the browser for web addresses).
import { invoke } from '@shell/core';

export async function openUrl(url) {
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch (e) {
    console.error('[openUrl] failed to open', url, e);
  }
}

// Addresses and files handed to the desktop: the system's default handler for an address (the
// browser for web addresses), the file manager for files.
import { invoke } from './core.js';

// `openWith` names an installed application to use instead of the default one.
export function openUrl(url, openWith) {
  return invoke('plugin:opener|open_url', { url, with: openWith });
}

export function revealItemInDir(paths) {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}

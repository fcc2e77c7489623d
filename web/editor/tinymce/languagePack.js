// The editor's Chinese language pack as the editor library loads it from
// /tinymce/langs/zh_CN.js: the maintained TinyMCE 5 pack of the tinymce-i18n package, with the
// program's own texts added after it, so that they win over the pack's.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

export const LANGUAGE_PACK_FILE = 'langs/zh_CN.js';

// The tooltips of the restore-draft button and of the time-mark button.
const OWN_TEXTS = {
  'Restore last draft': '灾难恢复上次草稿',
  second: '插入当前秒（F10）',
};

const packPath = () => createRequire(import.meta.url).resolve('tinymce-i18n/langs5/zh_CN.js');

/** The file's text: the pack as published, then the program's own entries. */
export function languagePackText(pack = readFileSync(packPath(), 'utf8')) {
  if (!/tinymce\.addI18n\(\s*['"]zh_CN['"]/.test(pack)) throw new Error('the tinymce-i18n package holds no zh_CN pack for TinyMCE 5');
  return `${pack.trimEnd()}\n// The program's own texts.\ntinymce.addI18n('zh_CN', ${JSON.stringify(OWN_TEXTS, null, 2)});\n`;
}

import { describe, expect, it } from 'vitest';
import 'tinymce/tinymce';
import { languagePackText } from './languagePack.js';

const tinymce = globalThis.tinymce;

// Loads the file as the editor library does (a script calling tinymce.addI18n) and translates.
function translator(text) {
  new Function('tinymce', text)(tinymce);
  tinymce.util.I18n.setCode('zh_CN');
  return (s) => tinymce.util.I18n.translate(s);
}

describe('the editor language pack', () => {
  const t = translator(languagePackText());

  it('gives the program its own two texts over the pack', () => {
    expect(t('Restore last draft')).toBe('灾难恢复上次草稿');
    expect(t('second')).toBe('插入当前秒（F10）');
  });

  // Texts of the configured plugins' dialogs and prompts, which a pack of our own once lacked.
  it.each([
    'Insert/edit image',
    'Image is decorative',
    'Show caption',
    'Border width',
    'Upload',
    'You have unsaved changes are you sure you want to navigate away?',
    'Find and Replace',
    'Characters (no spaces)',
  ])('translates "%s"', (key) => {
    expect(t(key)).toMatch(/[\u4e00-\u9fff]/);
  });

  it('refuses a package that holds no Chinese pack', () => {
    expect(() => languagePackText("tinymce.addI18n('de', {});")).toThrow(/zh_CN/);
  });
});

// The layout's rules are the linter's: a planted import that breaks one is refused by `make lint`,
// and the imports the page really uses pass.
import { describe, expect, it } from 'vitest';
import { ESLint } from 'eslint';
import { resolve } from 'node:path';

const cwd = resolve(__dirname, '..');
const eslint = new ESLint({ cwd });

async function layoutErrors(filePath, source) {
  const code = `${source}\nexport const planted = x;\n`;
  const text = filePath.endsWith('.vue') ? `<script>\n${code}</script>\n` : code;
  const [result] = await eslint.lintText(text, { filePath });
  return result.messages.filter((m) => m.ruleId === 'no-restricted-imports').map((m) => m.message);
}

describe('the layout rules', () => {
  it.each([
    ['a subsystem reaching into another', 'web/records/planted.js', "import x from '../service/vendorApi.js';", 'index.js'],
    ['a nested file reaching into another', 'web/editor/playbar/planted.js', "import x from '../../recognition/audioStretches.js';", 'index.js'],
    ['the editor importing the frame, even its entry', 'web/editor/planted.js', "import x from '../frame/index.js';", 'never import each other'],
    ['the frame importing the editor', 'web/frame/settings/planted.vue', "import x from '../../editor/index.js';", 'never import each other'],
    ['shared importing a subsystem', 'web/shared/planted.js', "import x from '../records/index.js';", 'imports none of them'],
    ['the page entry reaching into a subsystem', 'web/planted.js', "import x from './subtitles/automation/seam.js';", 'index.js'],
    ['a re-export from another subsystem', 'web/proofreading/planted.js', "export { x } from '../subtitles/srtText.js';\nconst x = 1;", 'index.js'],
  ])('refuses %s', async (_name, file, source, says) => {
    const errors = await layoutErrors(file, source);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain(says);
  });

  it.each([
    ['another subsystem through its index.js', 'web/editor/playbar/planted.js', "import x from '../../recognition/index.js';"],
    ['its own files, in a folder named like another subsystem', 'web/subtitles/automation/planted.js', "import x from '../editor/SrtEditor.vue';"],
    ['the shared helpers', 'web/records/planted.js', "import x from '../shared/taskStore.js';"],
    ['a style sheet from the page entry', 'web/planted.js', "import x from './frame/styles/global.css';"],
  ])('allows %s', async (_name, file, source) => {
    expect(await layoutErrors(file, source)).toEqual([]);
  });
});

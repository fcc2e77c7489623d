// The anchor of the editor benchmarks: a bare page with nothing but the editor library, started
// with the program's own editor configuration (toolbar, plugins, language, skin, the program's
// own plugin and toolbar button) from the same run-time files the program embeds. The page
// reports on the host's "startupProbe" message handler once a frame that holds the editor has
// been drawn, as the program does.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { root } from '../../e2e/lib/harness.mjs';
import { editorInit } from '../../web/editor/tinymce/editorConfig.js';
import { aiIconSvg } from '../../web/editor/tinymce/aiIcon.js';

const url = (p) => pathToFileURL(p).href;

// The program's editor configuration without its functions, the run-time files at `runtime`
// (the program serves them at /tinymce/).
export function programEditorConfig(runtime) {
  const { setup: _setup, save_onsavecallback: _save, height: _height, ...config } = editorInit({ innerHeight: 800, onSave() {}, setup() {} });
  for (const key of ['language_url', 'skin_url', 'content_css']) config[key] = config[key].replace(/^\/tinymce/, runtime);
  return config;
}

// Writes the page into a folder of its own; gives its file URL.
export function bareEditorPage() {
  const runtime = url(join(root, 'dist', 'tinymce'));
  const config = programEditorConfig(runtime);
  const page = `<!doctype html>
<html><head><meta charset="UTF-8"><style>body { margin: 0; }</style></head>
<body><textarea id="editor"></textarea>
<script>window.tinyMCEPreInit = { base: ${JSON.stringify(runtime)}, suffix: '.min' };</script>
<script src="${url(join(root, 'node_modules', 'tinymce', 'tinymce.min.js'))}"></script>
<script>
  const config = ${JSON.stringify(config)};
  tinymce.init({
    ...config,
    selector: '#editor',
    height: window.innerHeight - 140,
    save_onsavecallback() {},
    setup(editor) {
      editor.ui.registry.addIcon('ai', ${JSON.stringify(aiIconSvg)});
      editor.ui.registry.addButton('myAiButton', { icon: 'ai', text: '识别', tooltip: 'Ai语音识别', onAction() {} });
      editor.on('init', () =>
        requestAnimationFrame(() => requestAnimationFrame(() => window.webkit.messageHandlers.startupProbe.postMessage('editor'))),
      );
    },
  });
</script>
</body></html>
`;
  const dir = mkdtempSync(join(tmpdir(), 'vlm-bare-editor-'));
  const file = join(dir, 'editor.html');
  writeFileSync(file, page);
  return url(file);
}

// The editor library's configuration, fixed for the whole program.
export const DEFAULT_PLUGINS = 'lists,image,print,hr,save,searchreplace,wordcount,autosave,second';

// As stored: "|save" without a blank, two blanks before "hr".
export const DEFAULT_TOOLBAR =
  'undo redo |save restoredraft newdocument cut copy paste removeformat | bold italic underline alignleft aligncenter alignright alignjustify | superscript subscript forecolor backcolor lineheight blockquote  hr | fontselect fontsizeselect | bullist numlist outdent indent | print searchreplace second myAiButton';

const PLACEHOLDER = '播放录音,在这里听打...  如果上次意外退出,请1分钟内立即点击灾难恢复...';

export const DRAFT_PREFIX = 'VLM-autosave-';

// The editor's document loads only the program's own files and inline data (data: and blob:
// images among them): a document that names outside addresses (images, style sheets, fonts)
// would tell their owner when and where it was opened. Inline styles stay: the editor writes
// them, and what they name is held to the same sources.
const CONTENT_SECURITY_POLICY = "default-src 'self' data: blob:; style-src 'self' 'unsafe-inline' data: blob:";

// Where the editor library's run-time files are served.
export const LANGUAGE_URL = '/tinymce/langs/zh_CN.js';
export const SKIN_URL = '/tinymce/skins/ui/oxide';
export const CONTENT_CSS = '/tinymce/skins/content/default/content.css';

const PLAY_BAR_HEIGHT = 140;
const UNDO_LEVELS = 100;

/**
 * @param {object} o
 * @param {string|string[]} o.plugins
 * @param {string|string[]} o.toolbar
 * @param {number} o.innerHeight the window's inner height at creation
 * @param {() => void} o.onSave the save handler
 * @param {(editor) => void} o.setup runs once the editor instance exists
 */
export function editorInit({ plugins = DEFAULT_PLUGINS, toolbar = DEFAULT_TOOLBAR, innerHeight, onSave, setup }) {
  return {
    plugins,
    toolbar,
    menubar: false,
    contextmenu: 'bold italic forecolor backcolor',
    branding: false,
    elementpath: false,
    resize: false,
    auto_focus: true,
    placeholder: PLACEHOLDER,
    language: 'zh_CN',
    language_url: LANGUAGE_URL,
    skin_url: SKIN_URL,
    content_css: CONTENT_CSS,
    content_security_policy: CONTENT_SECURITY_POLICY,
    height: innerHeight - PLAY_BAR_HEIGHT,
    font_formats: '宋体;黑体;楷体;仿宋_GB2312;华文中宋;华文黑体;Arial=arial,helvetica,sans-serif;Tahome,Geneva,sans-serif',
    fontsize_formats: '12pt 14pt 16pt 18pt 24pt 36pt 48pt 60pt',
    lineheight_formats: '1 1.1 1.2 1.3 1.4 1.5 2',
    save_onsavecallback: () => {
      console.log('菜单栏按钮ctrl+s保存中.');
      onSave();
    },
    autosave_prefix: DRAFT_PREFIX,
    autosave_interval: '60s',
    autosave_retention: '200000m',
    autosave_restore_when_empty: false,
    autosave_ask_before_unload: false,
    block_unsupported_drop: true,
    // Every undo step holds the whole text: over hours of transcript an unbounded history
    // would hold it thousands of times.
    custom_undo_redo_levels: UNDO_LEVELS,
    setup,
  };
}

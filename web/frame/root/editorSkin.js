// Light and dark skin of the editor: its interface style sheet in the page's head and the
// two content style sheets inside its frame.
const uiSheet = (dark) => `/tinymce/skins/ui/${dark ? 'oxide-dark' : 'oxide'}/skin.min.css`;
const contentUiSheet = (dark) => `tinymce/skins/ui/${dark ? 'oxide-dark' : 'oxide'}/content.min.css`;
const contentSheet = (dark) => `tinymce/skins/content/${dark ? 'dark' : 'default'}/content.css`;

// The library's dark content sheet draws the empty editor's placeholder in its light skin's
// dark grey, unreadable on the dark page: the dark skin adds a light one of its own.
const DARK_PLACEHOLDER_ID = 'vlm-dark-placeholder';
const DARK_PLACEHOLDER = '.mce-content-body[data-mce-placeholder]:not(.mce-visualblocks)::before { color: rgba(255, 255, 255, 0.6); }';

function setDarkPlaceholder(inner, dark) {
  inner.getElementById(DARK_PLACEHOLDER_ID)?.remove();
  if (!dark || !inner.head) return;
  const style = inner.createElement('style');
  style.id = DARK_PLACEHOLDER_ID;
  style.textContent = DARK_PLACEHOLDER;
  inner.head.appendChild(style);
}

function isSkinSheet(el) {
  return el && el.tagName === 'LINK' && /skins\/ui\/[^/]+\/skin(\.min)?\.css/.test(el.getAttribute('href') ?? '');
}

function editorFrameDocument(doc) {
  const frame = doc.querySelector('.tox-tinymce iframe') ?? doc.getElementById('tinymce_body_ifr');
  return frame?.contentDocument ?? null;
}

export function createEditorSkin(doc = document, findFrameDocument = editorFrameDocument) {
  let frameDoc = null;

  // The editor library appends its skin sheet last when it loads. Anything else that ends
  // up last in the head (the page's own sheet before the editor has loaded) is left alone,
  // and the skin sheet is found where it is.
  function skinLink() {
    const last = doc.head.lastElementChild;
    if (isSkinSheet(last)) return last;
    return [...doc.head.querySelectorAll('link')].reverse().find(isSkinSheet) ?? null;
  }

  function contentDocument() {
    if (!frameDoc) frameDoc = findFrameDocument(doc);
    return frameDoc;
  }

  return function applySkin(dark) {
    // Styles of the page's own that follow the skin key on this class, the component
    // library's dark colours on its own.
    doc.documentElement.classList.toggle('skin-dark', dark);
    doc.documentElement.classList.toggle('dark', dark);
    const link = skinLink();
    if (!link) return;
    link.setAttribute('href', uiSheet(dark));
    const inner = contentDocument();
    if (!inner) return;
    const sheets = inner.querySelectorAll('link[rel="stylesheet"]');
    if (sheets[0]) sheets[0].setAttribute('href', contentUiSheet(dark));
    if (sheets[1]) sheets[1].setAttribute('href', contentSheet(dark));
    setDarkPlaceholder(inner, dark);
  };
}

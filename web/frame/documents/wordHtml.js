// The two document formats: a .doc is the editor's HTML behind a fixed Word-HTML header
// (word processors open it as a Word document), a .txt is the editor's plain text.
import { escapeHtml } from '../../shared/html.js';

// Twelve lines joined by LF, no break after the last: the HTML starts right after </head>.
// Reading a .doc back relies on this exact text, so it must never change.
export const wordHtmlHeader = [
  '<html xmlns:v="urn:schemas-microsoft-com:vml"',
  'xmlns:o="urn:schemas-microsoft-com:office:office"',
  'xmlns:w="urn:schemas-microsoft-com:office:word"',
  'xmlns:m="http://schemas.microsoft.com/office/2004/12/omml"',
  'xmlns="http://www.w3.org/TR/REC-html40">',
  '<head>',
  '<!--[if gte mso 9]><xml>',
  ' <w:WordDocument>',
  '  <w:View>Print</w:View>',
  '  </w:WordDocument>',
  '</xml><![endif]-->',
  '</head>',
].join('\n');

// The document's kind: the text after the last "." of the file's name, compared without
// case; null for a name without "." (a dot in a folder's name is no extension).
export function documentKind(path) {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  if (dot === -1) return null;
  return name.slice(dot + 1).toLowerCase();
}

/** The .doc file's text for the editor's HTML. */
export function toWordHtml(html) {
  return wordHtmlHeader + html;
}

/** The HTML behind the header, or null when the text is not a .doc this program wrote. */
export function fromWordHtml(text) {
  return text.startsWith(wordHtmlHeader) ? text.slice(wordHtmlHeader.length) : null;
}

// Plain text as paragraphs: one paragraph per line, its blanks kept. The editor collapses runs
// of blanks and drops them at a paragraph's ends, so every blank that would go that way is a
// no-break space (which a .txt save writes back as a blank). The editor keeps no tab: a tab
// becomes a blank. A final line break ends the last line and makes no paragraph of its own.
export function textToParagraphs(text) {
  const lines = text
    .replace(/&emsp;/g, ' ')
    .replace(/\t/g, ' ')
    .split(/\r\n|\r|\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  if (lines.length === 1 && lines[0] === '') return '';
  return lines.map((line) => `<p>${line === '' ? '<br>' : keepBlanks(escapeHtml(line))}</p>`).join('');
}

function keepBlanks(line) {
  let out = '';
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    const lost = c === ' ' && (i === 0 || i === line.length - 1 || line[i - 1] === ' ');
    out += lost ? '&nbsp;' : c;
  }
  return out;
}

const BLOCKS = new Set([
  'ADDRESS',
  'ARTICLE',
  'ASIDE',
  'BLOCKQUOTE',
  'DD',
  'DIV',
  'DL',
  'DT',
  'FIGCAPTION',
  'FIGURE',
  'FOOTER',
  'H1',
  'H2',
  'H3',
  'H4',
  'H5',
  'H6',
  'HEADER',
  'HR',
  'LI',
  'OL',
  'P',
  'PRE',
  'SECTION',
  'TABLE',
  'TBODY',
  'TFOOT',
  'THEAD',
  'TR',
  'UL',
]);
const isBlock = (node) => node.nodeType === 1 && BLOCKS.has(node.tagName);

/**
 * The editor's HTML as plain text, one line per paragraph: no blank line between paragraphs, a
 * line break where the text has one, an empty paragraph as an empty line, and no-break spaces
 * as blanks. So a .txt opened and saved unchanged is the text it was.
 */
export function paragraphsToText(html) {
  const body = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html').body;
  const lines = [];
  let line = null;
  let endsInBreak = false;
  const finish = () => {
    if (line === null) return;
    if (!(endsInBreak && line === '')) {
      const text = line.replace(/^ +| +$/g, '');
      // A paragraph that holds one no-break space is the editor's empty paragraph.
      lines.push(text === '\u00a0' ? '' : text.replace(/\u00a0/g, ' '));
    }
    line = null;
    endsInBreak = false;
  };
  const walk = (node, pre) => {
    for (const child of node.childNodes) {
      if (child.nodeType === 3) {
        const text = pre ? child.data : child.data.replace(/[ \t\r\n\f]+/g, ' ');
        if (line === null && text.trim() === '' && !pre) continue;
        line = (line ?? '') + (!pre && line !== null && line.endsWith(' ') && text.startsWith(' ') ? text.slice(1) : text);
        endsInBreak = false;
      } else if (child.nodeType !== 1) {
        continue;
      } else if (child.tagName === 'BR') {
        lines.push((line ?? '').replace(/^ +| +$/g, '').replace(/\u00a0/g, ' '));
        line = '';
        endsInBreak = true;
      } else if (isBlock(child)) {
        finish();
        const before = lines.length;
        walk(child, pre || child.tagName === 'PRE');
        finish();
        const leaf = child.tagName !== 'HR' && ![...child.childNodes].some(isBlock);
        if (leaf && lines.length === before) lines.push('');
      } else {
        if (child.tagName === 'TD' || child.tagName === 'TH') if (line !== null && child.previousElementSibling) line += '\t';
        walk(child, pre);
      }
    }
  };
  walk(body, false);
  finish();
  return lines.join('\n');
}

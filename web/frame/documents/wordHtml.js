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

// Plain text as paragraphs: every piece between runs of white space (blanks, tabs, line
// breaks, no-break and ideographic spaces) becomes one paragraph holding it as text.
export function textToParagraphs(text) {
  return text
    .replace(/&emsp;/g, ' ')
    .split(/\s+/)
    .filter((piece) => piece !== '')
    .map((piece) => `<p>${escapeHtml(piece)}</p>`)
    .join('');
}

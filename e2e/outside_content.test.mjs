// What comes from outside the program reaches the page only as far as the page lets it: an
// opened document fetches nothing, whatever addresses it names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { root, sleep, startApp, waitFor } from './lib/harness.mjs';
import { content, editorReady, seam } from './lib/editor_page.mjs';
import { wordHtmlHeader } from '../web/frame/documents/wordHtml.js';

// A server that answers every request with a small image and notes what it was asked for: a
// document that reports when and where it was read would call it.
async function startBeacon({ secure = false } = {}) {
  const hits = [];
  const handler = (req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'image/gif' });
    res.end(Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'));
  };
  const certs = join(root, 'standin', 'certs');
  const server = secure
    ? https.createServer({ cert: readFileSync(join(certs, 'server.pem')), key: readFileSync(join(certs, 'server-key.pem')) }, handler)
    : http.createServer(handler);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, hits, origin: `${secure ? 'https' : 'http'}://127.0.0.1:${server.address().port}` };
}

const PIXEL = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

// Whether the image of the editor's document with that id has been drawn.
const drawn = (app, id) =>
  app.eval('const img = tinymce.activeEditor.getDoc().getElementById(arguments[0]); return !!img && img.complete && img.naturalWidth > 0;', [id]);

test('an opened .doc with remote images and style sheets loads nothing from the network; its own and data images show', async () => {
  const plain = await startBeacon();
  const secure = await startBeacon({ secure: true });
  const app = await startApp();
  try {
    await editorReady(app);
    const [a, b] = [plain.origin, secure.origin];
    const body = [
      `<p>远程图片<img src="${a}/img.gif" alt=""><img src="${b}/img.gif" alt=""></p>`,
      `<p style="background-image: url('${a}/inline-background.gif')">内联背景</p>`,
      `<style>@import url("${a}/import.css"); body { background: url(${b}/style-background.gif); }</style>`,
      `<p><img srcset="${a}/srcset.gif 2x" alt=""></p>`,
      `<table background="${a}/table.gif"><tbody><tr><td>表格</td></tr></tbody></table>`,
      `<p><img id="own" src="/play.svg" alt=""><img id="inline" src="${PIXEL}" alt=""></p>`,
    ].join('');
    const dir = join(app.dataDir, 'docs');
    mkdirSync(dir, { recursive: true });
    const doc = join(dir, '远程.doc');
    writeFileSync(doc, `\uFEFF${wordHtmlHeader}${body}`);

    await seam(app, 'dialog_push', { answer: doc });
    await (await app.session.find('#btn-open-doc')).click();
    await waitFor(async () => (await content(app)).includes('表格'), { what: 'the opened document' });
    await waitFor(async () => (await drawn(app, 'own')) && (await drawn(app, 'inline')), { what: 'the own and the inline image' });
    // A blob image (what a pasted picture becomes) shows as well.
    const blob = await app.session.executeAsync(
      `const [pixel, done] = arguments;
       fetch(pixel).then((r) => r.blob()).then((b) => {
         const img = tinymce.activeEditor.getDoc().createElement('img');
         img.onload = () => done(img.naturalWidth > 0);
         img.onerror = () => done(false);
         img.src = URL.createObjectURL(b);
         tinymce.activeEditor.getBody().append(img);
       });`,
      [PIXEL],
    );
    assert.equal(blob, true, 'a blob image shows');
    // A load that got through would reach either server within this pause.
    await sleep(1500);
    assert.deepEqual([...plain.hits, ...secure.hits], []);
  } finally {
    await app.stop();
    plain.server.close();
    secure.server.close();
  }
});

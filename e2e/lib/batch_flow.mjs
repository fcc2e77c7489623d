// The steps of batch transcription in the real window that the end-to-end tests and the upload
// benchmark share: logging in through the stand-in vendor, opening the file task list, adding a
// file through its file input, and reading the rows.
import assert from 'node:assert/strict';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { waitFor } from './harness.mjs';
import { ensureCerts } from '../../standin/make_certs.mjs';

const ca = readFileSync(ensureCerts().caCert);

export function post(url, body) {
  return new Promise((res, rej) => {
    const req = https.request(url, { method: 'POST', ca, headers: { 'content-type': 'application/json' } }, (r) => {
      let text = '';
      r.on('data', (d) => (text += d));
      r.on('end', () => res({ status: r.statusCode, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', rej);
    req.end(JSON.stringify(body));
  });
}

export async function clickText(app, selector, text) {
  const done = await app.eval(
    `const [selector, text] = arguments;
     const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text) && e.offsetParent !== null);
     if (!el) return false;
     el.click();
     return true;`,
    [selector, text],
  );
  assert.ok(done, `no visible ${selector} with "${text}"`);
}

// Whether an element is drawn: a fixed overlay has no offset parent even while it shows.
const shown = (selector) => `const e = document.querySelector(${JSON.stringify(selector)}); return !!e && e.getClientRects().length > 0;`;

// A guest presses the file-list button, gets the login overlay and confirms the stand-in's
// QR login; the login opens the member centre on the user centre, which is closed; the press
// after that opens the file task list.
export async function loginAndOpenFileList(app, vendor, user = { unionid: 'e2e-user', nickname: 'e2e' }) {
  await (await app.session.find('.upload-btn')).click();
  await waitFor(() => vendor.pendingLogins().length > 0, { timeout: 15000, what: 'a pending login' });
  vendor.confirmLogin(user);
  await waitFor(() => app.eval('return localStorage.getItem("vlmtoken")'), { timeout: 15000, what: 'the login' });
  await waitFor(() => app.eval(shown('.member-overlay .user-center')), { timeout: 15000, what: 'the user centre after the login' });
  await (await app.session.find('.member-overlay .member-close')).click();
  await waitFor(async () => !(await app.eval(shown('.member-overlay'))), { what: 'the member centre to close' });
  await (await app.session.find('.upload-btn')).click();
  await waitFor(() => app.eval(shown('.file-list-asr')), { what: 'the file task list' });
}

// Opens the member centre's records page from the play bar's account button.
export async function openRecordsPage(app) {
  await (await app.session.find('#btn-account')).click();
  await waitFor(() => app.eval(shown('.member-overlay .sidebar')), { what: 'the member centre' });
  await clickText(app, '.member-overlay .sidebar .nav-item', '转写记录');
  await waitFor(() => app.eval(shown('.member-overlay .records-table')), { what: 'the records page' });
}

export async function addFile(app, path) {
  await app.eval('document.querySelector(".file-list-asr .fl-input").style.display = "block"');
  await (await app.session.find('.file-list-asr .fl-input')).sendKeys(path);
  await app.eval('document.querySelector(".file-list-asr .fl-input").style.display = ""');
  await waitFor(() => app.eval('return !document.querySelector(".fl-add").disabled'), { what: 'the file to be selected' });
  await (await app.session.find('.fl-add')).click();
}

export const rows = (app) =>
  app.eval(
    `return [...document.querySelectorAll('.file-list-asr .el-table__body-wrapper tbody tr')].map((r) => ({
     text: r.textContent, status: r.querySelector('.fl-status')?.textContent.trim() }));`,
  );

// The records page's rows: their text and state.
export const recordRows = (app) =>
  app.eval(
    `return [...document.querySelectorAll('.records-table .el-table__body-wrapper tbody tr')].map((r) => ({
     text: r.textContent, status: r.querySelector('.records-status')?.textContent.trim() }));`,
  );

// The text of a file-list row's state tooltip, shown as the pointer enters the state tag.
export async function stateTooltip(app, index) {
  await app.eval(
    `const tag = document.querySelectorAll('.file-list-asr .el-table__body-wrapper tbody tr')[arguments[0]].querySelector('.fl-status');
     tag.dispatchEvent(new MouseEvent('mouseenter', { bubbles: false }));`,
    [index],
  );
  return waitFor(
    () =>
      app.eval(
        `const p = [...document.querySelectorAll('.el-popper')].find((e) => e.getClientRects().length > 0 && e.style.display !== 'none');
     return p ? p.textContent : null;`,
      ),
    { what: 'the state tooltip' },
  );
}

// Logging in through the stand-in vendor as a person does: the account button opens the login
// overlay, its frame shows the login partner's QR page, a phone opens the QR code's
// confirmation address, and the program lands in the member centre, which is then closed.
// Also the page's task records, read from its own database.
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { waitFor } from './harness.mjs';
import { ensureCerts } from '../../standin/make_certs.mjs';

const ca = readFileSync(ensureCerts().caCert);

export function httpsGet(url) {
  return new Promise((resolve, reject) => {
    https
      .get(url, { ca }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      })
      .on('error', reject);
  });
}

const exists = (app, selector) => app.eval('return !!document.querySelector(arguments[0])', [selector]);

// Returns the stand-in's user record of the new login.
export async function logIn(app, vendor, nickname) {
  const before = vendor.pendingLogins().length;
  await app.eval("document.querySelector('#btn-account').click();");
  const pending = await waitFor(() => vendor.pendingLogins().length > before && vendor.pendingLogins().at(-1), {
    timeout: 15000,
    what: 'the QR page to be requested',
  });
  const status = await httpsGet(`${pending.confirmUrl}&nickname=${encodeURIComponent(nickname)}`);
  if (status !== 200) throw new Error(`the confirmation address answered ${status}`);
  await waitFor(() => exists(app, '.member-left .user-center'), { timeout: 15000, what: 'the user centre after the login' });
  await app.eval("document.querySelector('.member-close').click();");
  await waitFor(
    async () => !(await exists(app, '.member-overlay')) || !(await app.eval("return document.querySelector('.member-overlay').offsetParent !== null")),
    {
      what: 'the member centre to close',
    },
  );
  const user = vendor.users().find((u) => u.name === nickname);
  if (!user) throw new Error('the stand-in made no user for the login');
  return user;
}

// Every task record of the page's database, oldest first.
export function taskRecords(app) {
  return app.session.executeAsync(
    `const done = arguments[0];
     const open = indexedDB.open('Vlm_Database');
     open.onsuccess = () => {
       const db = open.result;
       if (!db.objectStoreNames.contains('tasks')) { db.close(); return done([]); }
       const all = db.transaction('tasks').objectStore('tasks').getAll();
       all.onsuccess = () => { done(all.result); db.close(); };
       all.onerror = () => { done(String(all.error)); db.close(); };
     };
     open.onerror = () => done(String(open.error));`,
    [],
  );
}

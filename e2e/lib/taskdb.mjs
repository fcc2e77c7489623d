// Task records written and read through the page's own database, as a finished run leaves
// them, for tests that start from records (automation seam of the subtitles).
export async function addTaskRecord(app, record) {
  const r = await app.session.executeAsync(
    `const [record, done] = arguments;
     window.__vlmSubtitles.addRecord(record).then((id) => done({ ok: id }), (e) => done({ err: String(e) }));`,
    [record],
  );
  if (r.err) throw new Error(`could not add a task record: ${r.err}`);
  return r.ok;
}

export async function taskRecord(app, id) {
  return app.session.executeAsync(
    `const [id, done] = arguments;
     window.__vlmSubtitles.getRecord(id).then((r) => done(r ?? null), () => done(null));`,
    [id],
  );
}

// A record stored straight into the page's database, made as the page's schema makes it when
// the page has not opened it yet (a guest's page never has). Gives the new row's id.
export async function storeTaskRecord(app, record) {
  const id = await app.session.executeAsync(
    `const [record, done] = arguments;
     const open = indexedDB.open('Vlm_Database', 10);
     open.onupgradeneeded = () => {
       const tasks = open.result.createObjectStore('tasks', { keyPath: 'id', autoIncrement: true });
       tasks.createIndex('unionid', 'unionid');
       tasks.createIndex('taskId', 'taskId');
     };
     open.onsuccess = () => {
       const add = open.result.transaction('tasks', 'readwrite').objectStore('tasks').add(record);
       add.onsuccess = () => { done(add.result); open.result.close(); };
       add.onerror = () => { done(String(add.error)); open.result.close(); };
     };
     open.onerror = () => done(String(open.error));`,
    [record],
  );
  if (typeof id !== 'number') throw new Error(`could not store a task record: ${id}`);
  return id;
}

// A record as the page's database holds it, read straight from the database; null for none.
export function storedTaskRecord(app, id) {
  return app.session.executeAsync(
    `const [id, done] = arguments;
     const open = indexedDB.open('Vlm_Database');
     open.onsuccess = () => {
       const get = open.result.transaction('tasks').objectStore('tasks').get(id);
       get.onsuccess = () => { done(get.result ?? null); open.result.close(); };
     };
     open.onerror = () => done(String(open.error));`,
    [id],
  );
}

// The page's task database read and written straight through IndexedDB, as a finished run
// leaves its records, for tests that start from records.
export async function addTaskRecord(app, record) {
  const r = await app.session.executeAsync(
    `const [record, done] = arguments;
     const open = indexedDB.open('Vlm_Database');
     open.onerror = () => done({ err: String(open.error) });
     open.onsuccess = () => {
       const req = open.result.transaction('tasks', 'readwrite').objectStore('tasks').add(record);
       req.onsuccess = () => done({ ok: req.result });
       req.onerror = () => done({ err: String(req.error) });
     };`,
    [record],
  );
  if (r.err) throw new Error(`could not add a task record: ${r.err}`);
  return r.ok;
}

export async function taskRecord(app, id) {
  return app.session.executeAsync(
    `const [id, done] = arguments;
     const open = indexedDB.open('Vlm_Database');
     open.onerror = () => done(null);
     open.onsuccess = () => {
       const req = open.result.transaction('tasks').objectStore('tasks').get(id);
       req.onsuccess = () => done(req.result ?? null);
       req.onerror = () => done(null);
     };`,
    [id],
  );
}

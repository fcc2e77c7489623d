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

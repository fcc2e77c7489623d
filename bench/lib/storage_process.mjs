// The storage stand-in in a process of its own, so that a benchmark's own work (driving the
// window, timing curl) never slows the storage it measures against. Started with fork(): it
// answers on the IPC channel with {url} once listening; each upload token it is shown is checked
// by the parent, which issued it; {requests: true} asks for its request log, {clear: true}
// clears it.
import { start } from '../../standin/services/storage.mjs';

let asked = 0;
const verdicts = new Map();
const checkToken = (token) =>
  new Promise((resolve) => {
    const id = ++asked;
    verdicts.set(id, resolve);
    process.send({ check: { id, token } });
  });

const storage = await start({ port: 0, dataDir: process.argv[2], checkToken });
process.on('message', (m) => {
  if (m.verdict) {
    verdicts.get(m.verdict.id)?.(m.verdict.ok);
    verdicts.delete(m.verdict.id);
  } else if (m.requests) process.send({ requests: storage.requests() });
  else if (m.clear) storage.clearRequests();
});
process.on('disconnect', () => storage.stop().finally(() => process.exit(0)));
process.send({ url: storage.url });

// For the unit tests: the shell's WebSocket and file-system plugins over the fake bridge, with
// a recognition service on the far side that the test drives frame by frame.
import { installFakeShell } from './fakeShell.js';

export function installFakeRecognition() {
  const shell = installFakeShell();
  const sent = []; // {type: 'Text', data} | {type: 'Binary', bytes} | {type: 'Close', data}
  const files = new Map(); // temporary files: name -> {bytes, options}
  const handles = new Map(); // rid -> {name, at}
  // refuse: the connection's failure; failWrite: the temporary file write's.
  const service = { shell, sent, files, connects: [], channel: null, index: 0, refuse: null, failWrite: null };
  let nextRid = 1;

  const invoke = shell.internals.invoke;
  shell.internals.invoke = (cmd, args, opts = {}) => {
    if (cmd === 'plugin:websocket|send' && args instanceof Uint8Array) {
      const sizes = opts.headers?.sizes?.split(',').map(Number) ?? [args.length];
      let at = 0;
      for (const n of sizes) {
        sent.push({ type: 'Binary', bytes: args.slice(at, at + n) });
        at += n;
      }
      return Promise.resolve(null);
    }
    if (cmd === 'plugin:fs|write_file') {
      const name = decodeURIComponent(opts.headers.path);
      const options = JSON.parse(opts.headers.options);
      if (options.createNew && files.has(name)) return Promise.reject('File exists (os error 17)');
      if (service.failWrite) return Promise.reject(service.failWrite);
      const earlier = files.get(name);
      if (options.append && earlier) {
        // Appended pieces: the file keeps the options it was made with.
        const bytes = new Uint8Array(earlier.bytes.length + args.length);
        bytes.set(earlier.bytes);
        bytes.set(args, earlier.bytes.length);
        files.set(name, { ...earlier, bytes, appends: earlier.appends + 1 });
      } else if (options.append && options.create === false) return Promise.reject('No such file or directory (os error 2)');
      else files.set(name, { bytes: new Uint8Array(args), options, appends: 0 });
      return Promise.resolve(null);
    }
    return invoke(cmd, args, opts);
  };

  shell.answer('plugin:websocket|connect', (args) => {
    service.connects.push(args);
    if (service.refuse) throw service.refuse;
    service.channel = args.onMessage;
    service.index = 0;
    return service.connects.length;
  });
  shell.answer('plugin:websocket|send', ({ message }) => {
    sent.push(message);
    return null;
  });
  shell.answer('plugin:fs|open', ({ path }) => {
    if (!files.has(path)) throw 'No such file or directory (os error 2)';
    const rid = nextRid++;
    handles.set(rid, { name: path, at: 0 });
    return rid;
  });
  shell.answer('plugin:fs|read', ({ rid, len }) => {
    const h = handles.get(rid);
    const { bytes } = files.get(h.name);
    const out = bytes.slice(h.at, h.at + len);
    h.at += out.length;
    return out;
  });
  shell.answer('plugin:resources|close', ({ rid }) => {
    handles.delete(rid);
    return null;
  });
  shell.answer('plugin:fs|remove', ({ path }) => {
    files.delete(path);
    return null;
  });

  Object.assign(service, {
    // Frames from the service to the page.
    deliver(message) {
      shell.internals.runCallback(service.channel.id, { index: service.index++, message });
    },
    event(event, extra = {}) {
      service.deliver({ type: 'Text', data: JSON.stringify({ header: { event, task_id: 'x', ...extra.header }, payload: extra.payload ?? {} }) });
    },
    result(sentence, usage) {
      service.event('result-generated', { payload: { output: { sentence }, ...(usage ? { usage } : {}) } });
    },
    texts: () => sent.filter((m) => m.type === 'Text').map((m) => JSON.parse(m.data)),
    actions: () => service.texts().map((m) => m.header.action),
    binaries: () => sent.filter((m) => m.type === 'Binary').map((m) => m.bytes),
    closes: () => sent.filter((m) => m.type === 'Close'),
    openHandles: () => handles.size,
  });
  return service;
}

export const sentence = (id, text, final = true) => ({
  sentence_id: id,
  text,
  begin_time: 0,
  end_time: 1000,
  sentence_end: final,
  words: [{ begin_time: 0, end_time: 1000, text, punctuation: '' }],
});

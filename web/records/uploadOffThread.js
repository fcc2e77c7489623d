// The upload library's upload operation, run in a worker (uploadWorker.js) and answered here
// as the library answers: an observable of progress, at most one error and at most one
// completion. The worker ends with the upload.

// The error as the library gave it: an Error with the library's fields.
const errorFrom = ({ name, message, ...fields }) => Object.assign(new Error(message), fields, name ? { name } : {});

export function upload(file, key, token, putExtra, config) {
  return {
    subscribe(observer) {
      const worker = new Worker(new URL('./uploadWorker.js', import.meta.url), { type: 'module' });
      let ended = false;
      const end = (report) => {
        if (ended) return;
        ended = true;
        worker.terminate();
        report();
      };
      worker.onmessage = ({ data }) => {
        if (ended) return;
        if (data.type === 'next') observer.next?.(data.progress);
        else if (data.type === 'error') end(() => observer.error?.(errorFrom(data.error)));
        else if (data.type === 'complete') end(() => observer.complete?.(data.reply));
      };
      // The worker itself could not run (its script did not load or failed to start).
      worker.onerror = (event) => {
        event.preventDefault?.();
        end(() => observer.error?.(new Error(event.message || '上传线程无法启动')));
      };
      worker.postMessage({ file, key, token, putExtra, config });
      return { unsubscribe: () => end(() => {}) };
    },
  };
}

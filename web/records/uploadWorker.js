// The storage's upload library in a worker of its own: the reading of each part, its MD5 and
// the part requests run off the page's thread, so that typing and playing keep their pace
// while a batch uploads. One upload per worker: the page posts {file, key, token, putExtra,
// config} (the library's own arguments) and hears {type: "next" | "error" | "complete"}.
import './uploadWorkerScope.js';
import { upload } from 'qiniu-js';

// An error as it crosses to the page: its own fields (the library's code, request id and
// reply among them) and its name and message, which are not own fields.
const plainError = (error) => {
  const fields = {};
  for (const [name, value] of Object.entries(error ?? {})) {
    try {
      fields[name] = structuredClone(value);
    } catch (_) {
      // not cloneable: left behind
    }
  }
  return { ...fields, name: error?.name, message: error?.message ?? String(error) };
};

self.onmessage = ({ data }) => {
  const { file, key, token, putExtra, config } = data;
  // The library tells progress at every progress event of every part under way; the page
  // shows it as a whole percent, so a figure goes over only when that whole percent changes
  // (the first always), and the page's thread is not woken for nothing it would show.
  let shown = null;
  try {
    upload(file, key, token, putExtra, config).subscribe({
      next: (progress) => {
        const percent = Math.round(progress.total.percent);
        if (percent === shown) return;
        shown = percent;
        self.postMessage({ type: 'next', progress: { total: progress.total } });
      },
      error: (error) => self.postMessage({ type: 'error', error: plainError(error) }),
      complete: (reply) => self.postMessage({ type: 'complete', reply }),
    });
  } catch (error) {
    self.postMessage({ type: 'error', error: plainError(error) });
  }
};

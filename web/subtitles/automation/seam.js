// Under automation only (a WebDriver session controls the page): the end-to-end tests and the
// benchmarks open the SRT editor on a task record through window.__vlmSubtitles, the way the
// records page will open it. A normal run installs nothing.
import { createApp, h } from 'vue';
import ElementPlus from 'element-plus';
import SrtEditorHost from './SrtEditorHost.vue';
import { db } from '../../frame/tasks/taskStore.js';

let mounted = null;

function close() {
  if (!mounted) return;
  mounted.app.unmount();
  mounted.el.remove();
  mounted = null;
}

async function openRecord(id) {
  const record = await db.tasks.get(id);
  if (!record) throw new Error(`no task record ${id}`);
  close();
  const el = document.createElement('div');
  el.className = 'vlm-srt-editor-seam';
  document.body.appendChild(el);
  const app = createApp({ render: () => h(SrtEditorHost, { record, onClose: close }) });
  app.use(ElementPlus).mount(el);
  mounted = { app, el };
  return true;
}

// Records go through the page's own database handle, which creates the tables on first use.
const addRecord = (record) => db.tasks.add(record);
const getRecord = (id) => db.tasks.get(id);

export function installSubtitleSeam(target = window) {
  if (!target.navigator?.webdriver) return false;
  target.__vlmSubtitles = { openRecord, close, addRecord, getRecord };
  return true;
}

// Under automation only (a WebDriver session controls the page): the end-to-end tests and the
// benchmarks open the SRT editor on a task record through window.__vlmSubtitles, the way the
// records page will open it. A normal run installs nothing.
import { createApp, defineAsyncComponent, h, nextTick, shallowRef } from 'vue';
import ElementPlus from '../../shared/elementPlus.js';
import { db } from '../../shared/taskStore.js';

// Loaded when first opened: a normal start never evaluates the SRT editor.
const SrtEditorHost = defineAsyncComponent(() => import('./SrtEditorHost.vue'));
const current = shallowRef(null);
let mounted = false;

// One small app of its own, made once, that shows the host while a record is open.
function ensureApp() {
  if (mounted) return;
  const el = document.createElement('div');
  el.className = 'vlm-srt-editor-seam';
  document.body.appendChild(el);
  createApp({ render: () => (current.value ? h(SrtEditorHost, { key: current.value.id, record: current.value, onClose: close }) : null) })
    .use(ElementPlus)
    .mount(el);
  mounted = true;
}

async function close() {
  current.value = null;
  await nextTick();
}

async function openRecord(id) {
  const record = await db.tasks.get(id);
  if (!record) throw new Error(`no task record ${id}`);
  ensureApp();
  await close();
  current.value = record;
  await nextTick();
  return true;
}

// Records go through the page's own database handle, which creates the tables on first use.
const addRecord = (record) => db.tasks.add(record);
const getRecord = (id) => db.tasks.get(id);

export function installSubtitleSeam(target = window) {
  if (!target.navigator?.webdriver) return false;
  target.__vlmSubtitles = { openRecord, close, addRecord, getRecord, ready: () => ensureApp() };
  return true;
}

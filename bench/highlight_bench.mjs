// Proofreading highlight figures, printed (nothing passes or fails on speed): a three-hour
// transcript (3,000 cues) loaded into the real window's editor as a record under proofreading,
// then the editor's updateHighlight at new play positions: playback moving on cue by cue near
// the start, in the middle and at the end of the text, and seeks to anywhere. Per update: the
// call itself (goal under 2 ms), and the call with the layout of the changed text that the
// next frame has to do. The page's clock counts whole milliseconds, so updates are timed in
// batches of 50, several rounds of each.
import { existsSync } from 'node:fs';
import { startApp, binary } from '../e2e/lib/harness.mjs';
import { editorReady } from '../e2e/lib/editor_page.mjs';
import { ratioLine } from './lib/report.mjs';

if (!existsSync(binary)) {
  console.log('build the program first (make native)');
  process.exit(0);
}

const CUES = Number(process.env.CUES || 3000);
const GOAL_MS = 2;
const ROUNDS = Number(process.env.RUNS || 5);

// Seeded, so every run proofreads the same transcript.
let seed = 20240611;
const random = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const words = [
  '今天',
  '我们',
  '讨论',
  '一下',
  '项目',
  '进度',
  '问题',
  '客户',
  '需求',
  '方案',
  '时间',
  '安排',
  '下周',
  '会议',
  '数据',
  '分析',
  '结果',
  '已经',
  '完成',
  '还有',
  '需要',
  '确认',
  '的',
  '了',
  '和',
  '在',
  '这个',
  '那个',
  '可以',
  '大家',
];
const punctuation = ['，', '。', '？', ''];

function srtTime(ms) {
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `${p(Math.floor(ms / 3600000))}:${p(Math.floor(ms / 60000) % 60)}:${p(Math.floor(ms / 1000) % 60)},${p(ms % 1000, 3)}`;
}

// About three hours of speech: a cue every 3.6 s on average, 8 to 24 characters each.
function transcript() {
  const cues = [];
  let at = 0;
  for (let i = 0; i < CUES; i++) {
    let text = '';
    const target = 8 + Math.floor(random() * 17);
    while (text.length < target) text += words[Math.floor(random() * words.length)];
    text += punctuation[Math.floor(random() * punctuation.length)];
    const length = 2000 + Math.floor(random() * 3200);
    cues.push({ start: at, end: at + length, text });
    at += length + Math.floor(random() * 400);
  }
  return cues;
}

const cues = transcript();
const srt = `${cues.map((c, i) => `${i + 1}\n${srtTime(c.start)} --> ${srtTime(c.end)}\n${c.text}\n`).join('\n')}`;
const record = {
  id: 1,
  fileName: '🎤 三小时会议',
  status: 'completed',
  usageSec: Math.round(cues.at(-1).end / 1000),
  results_text: cues.map((c) => c.text).join(''),
  srt,
  createdAt: Date.now(),
};

// Play positions (seconds), inside cues: on through 50 cues from three places, then 50 seeks.
const positions = [];
for (const from of [0, Math.floor(CUES / 2), CUES - 51]) for (let i = from; i < from + 50; i++) positions.push((cues[i].start + cues[i].end) / 2000);
for (let i = 0; i < 50; i++) {
  const c = cues[Math.floor(random() * CUES)];
  positions.push((c.start + c.end) / 2000);
}

const app = await startApp();
try {
  await editorReady(app);
  await app.session.setTimeouts({ script: 300000 });
  const result = await app.session.executeAsync(
    `const [record, positions, rounds, done] = arguments;
     (async () => {
       const walk = (vnode, name) => {
         if (!vnode) return null;
         const c = vnode.component;
         if (c) return c.type.__name === name ? c : walk(c.subTree, name);
         for (const child of [...(Array.isArray(vnode.children) ? vnode.children : []), ...(vnode.dynamicChildren || [])]) {
           const found = walk(child, name);
           if (found) return found;
         }
         return null;
       };
       const editorView = walk(document.getElementById('app')._vnode.component.subTree, 'TinymceEditor').exposed;
       const editor = tinymce.activeEditor;
       const body = editor.getBody();
       let t0 = performance.now();
       tinymce.editorComponent.setTaskToEditor(record);
       const loadMs = performance.now() - t0;
       // The page's clock counts whole milliseconds, so updates are timed in batches: each part's
       // 50 positions back to back, the highlighter's own clock moved on a second per update so
       // that it takes every one. Once as they are, once with the layout each change asks of the
       // next frame.
       const realNow = Date.now;
       let fakeNow = realNow.call(Date);
       Date.now = () => (fakeNow += 1000);
       const batches = [];
       const misses = [];
       try {
         for (let round = 0; round < rounds; round++) {
           for (let part = 0; part < positions.length / 50; part++) {
             const batch = positions.slice(part * 50, part * 50 + 50);
             let b0 = performance.now();
             for (const t of batch) editorView.updateHighlight(t);
             const plain = performance.now() - b0;
             b0 = performance.now();
             for (const t of batch) {
               editorView.updateHighlight(t);
               void body.offsetHeight;
               body.querySelector('[data-highlight="true"]')?.getBoundingClientRect();
             }
             const withLayout = performance.now() - b0;
             batches.push({ part, plain: plain / batch.length, withLayout: withLayout / batch.length });
           }
         }
         for (const t of positions) {
           const cue = editorView.updateHighlight(t);
           const marked = [...body.querySelectorAll('[data-highlight="true"]')].map((s) => s.textContent);
           if (!cue || marked.length !== 1 || marked[0] !== cue.text) misses.push({ t, cue: cue && cue.text, marked });
         }
       } finally {
         Date.now = realNow;
       }
       editorView.clearHighlight();
       return { loadMs, batches, misses, textLength: body.textContent.length };
     })().then(done, (e) => done({ error: String(e && e.stack || e) }));`,
    [record, positions, ROUNDS],
  );
  if (result.error) throw new Error(result.error);
  const { batches, misses } = result;
  console.log(
    `transcript: ${CUES} cues, ${result.textLength} characters, ${Math.round(cues.at(-1).end / 60000)} minutes; loaded into the editor in ${result.loadMs.toFixed(0)} ms`,
  );
  const parts = ['playback near the start', 'playback in the middle', 'playback near the end', 'seeks'];
  const of = (key, part) => batches.filter((b) => part === undefined || b.part === part).map((b) => b[key]);
  parts.forEach((name, part) => {
    ratioLine(`highlight update, ${name}`, of('plain', part), GOAL_MS, { unit: 'ms per update', digits: 3, anchorName: `the ${GOAL_MS} ms goal` });
    ratioLine(`highlight update with its layout, ${name}`, of('withLayout', part), GOAL_MS, {
      unit: 'ms per update',
      digits: 3,
      anchorName: `the ${GOAL_MS} ms goal`,
    });
  });
  ratioLine(`highlight update on ${CUES} cues (batches of 50)`, of('plain'), GOAL_MS, {
    unit: 'ms per update',
    digits: 3,
    anchorName: `the ${GOAL_MS} ms goal`,
  });
  if (misses.length) console.log(`  ${misses.length} of ${positions.length} updates did not mark their cue, first: ${JSON.stringify(misses[0])}`);
} finally {
  await app.stop();
}

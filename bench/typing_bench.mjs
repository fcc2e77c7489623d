// The editor's own costs in a long transcript in the real window (a 3-hour recording gives about
// 40,000 Chinese characters): an insertion at the caret, a time mark and one step of the typing
// feed. Keystrokes through the window beside a bare editor are editor_bench.mjs's.
//   node bench/typing_bench.mjs   (VLM_BINARY picks another build)
import { startApp, waitFor } from '../e2e/lib/harness.mjs';

const CHARACTERS = 40000;

const app = await startApp();
try {
  await waitFor(() => app.eval('return !!(window.tinymce && tinymce.activeEditor && tinymce.activeEditor.initialized)'), {
    timeout: 20000,
    what: 'the editor',
  });

  // 400 paragraphs of 100 characters, each opened by a time mark, as a transcript reads.
  await app.eval(
    `const [total] = arguments;
     const text = '我们今天讨论的是关于录音整理工作的具体安排以及后续的时间计划大家可以畅所欲言提出自己的意见和建议';
     const paragraphs = [];
     for (let n = 0, i = 0; n < total; i++) {
       let p = '';
       while (p.length < 100) p += text;
       p = p.slice(0, 100);
       n += p.length;
       const t = new Date(i * 27000).toISOString().slice(11, 19);
       paragraphs.push('<p><span style="color: #3598db;">【' + t + '】</span>' + p + '</p>');
     }
     const ed = tinymce.activeEditor;
     ed.setContent(paragraphs.join(''));
     ed.focus();
     ed.selection.select(ed.getBody(), true);
     ed.selection.collapse(false);`,
    [CHARACTERS],
  );
  const length = await app.eval("return tinymce.activeEditor.getContent({ format: 'text' }).length;");

  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${s.at(-1).toFixed(2)} ms (n=${s.length})`;
  };

  const direct = await app.eval(
    `const ed = tinymce.activeEditor;
     const time = (n, fn) => { const out = []; for (let i = 0; i < n; i++) { const t = performance.now(); fn(i); out.push(performance.now() - t); } return out; };
     const insert = time(200, () => ed.insertContent('字'));
     const mark = time(100, () => ed.execCommand('second'));
     return { insert, mark };`,
  );

  // The typing feed paces one character every 50 ms after the previous one went in, so
  // the gap between two insertions less 50 ms is what a step costs the page.
  const feed = await app.session.executeAsync(
    `const [count, done] = arguments;
     const find = (vnode, name) => {
       if (!vnode) return null;
       if (vnode.component) return vnode.component.type.__name === name ? vnode.component : find(vnode.component.subTree, name);
       for (const child of Array.isArray(vnode.children) ? vnode.children : []) { const f = find(child, name); if (f) return f; }
       return null;
     };
     const bar = find(document.getElementById('app')._vnode, 'PlayBar').exposed;
     const ed = tinymce.activeEditor;
     const stamps = [];
     const insert = ed.insertContent;
     ed.insertContent = function (...args) { stamps.push(performance.now()); return insert.apply(this, args); };
     bar.typewriterInsert('字'.repeat(count));
     setTimeout(() => {
       ed.insertContent = insert;
       done(stamps.slice(1).map((t, i) => t - stamps[i] - 50));
     }, count * 50 + 3000);`,
    [60],
  );

  console.log(`editor typing benchmark, document of ${length} characters`);
  console.log(`  insertion at the caret (editor only):     ${stats(direct.insert)}`);
  console.log(`  time mark command (editor only):          ${stats(direct.mark)}`);
  console.log(`  typing-feed step at the end (beyond 50 ms): ${stats(feed)}`);
} finally {
  await app.stop();
}

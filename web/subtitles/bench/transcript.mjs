// A synthetic three-hour transcript for the subtitle benchmarks: about 3,000 sentences of
// Chinese words with word times, marks after some words and pauses between some, from a
// fixed seed so every run cuts the same text.
const WORDS = [
  '我们',
  '今天',
  '讨论',
  '的',
  '是',
  '关于',
  '录音',
  '整理',
  '工作',
  '具体',
  '安排',
  '以及',
  '后续',
  '时间',
  '计划',
  '大家',
  '可以',
  '畅所欲言',
  '提出',
  '自己',
  '意见',
  '和',
  '建议',
  '然后',
  '但是',
  '所以',
  '项目',
  '进度',
  '需要',
  '确认',
  '一下',
  '这个',
  '问题',
  '比较',
  '重要',
];
const MARKS = ['，', '，', '，', '。', '、', '？', '！', '；'];

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Sentences as the file transcription result and the live recogniser give them. */
export function threeHourSentences({ sentences = 3000, seed = 7 } = {}) {
  const rnd = random(seed);
  const out = [];
  let t = 0;
  for (let i = 0; i < sentences; i++) {
    const count = 3 + Math.floor(rnd() * 12);
    const words = [];
    for (let k = 0; k < count; k++) {
      const text = WORDS[Math.floor(rnd() * WORDS.length)];
      const dur = 120 * text.length + Math.floor(rnd() * 80);
      const last = k === count - 1;
      const punctuation = last ? '。' : rnd() < 0.15 ? MARKS[Math.floor(rnd() * MARKS.length)] : '';
      words.push({ begin_time: t, end_time: t + dur, text, punctuation });
      t += dur + (rnd() < 0.1 ? 250 + Math.floor(rnd() * 700) : 30);
    }
    out.push({
      sentence_id: i + 1,
      text: words.map((w) => w.text + w.punctuation).join(''),
      begin_time: words[0].begin_time,
      end_time: words[words.length - 1].end_time,
      sentence_end: true,
      words,
    });
    t += 400;
  }
  return out;
}

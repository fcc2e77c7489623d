// The SRT editor's state and operations, apart from the view: the cue blocks read from SRT
// text, the selection, the text being edited, the time under the pointer that the arrow keys
// move, and the snapshot of the last saved text that decides whether there is anything to save.
import { computed, ref, shallowRef, toRaw } from 'vue';
import { PUNCTUATION_LIKE_MARKS, formatSrtTime, parseSrtTime, readSrt, trimText, writeSrt } from '../srtText.js';
import { cutBetweenWords } from '../segmentation.js';

const srtEditorMessages = {
  merged: '字幕块合并成功',
  split: '字幕块拆分成功',
  tooShort: '文本太短，无法拆分',
  emptyHalf: '文本分割后出现空文本，无法拆分',
  deleted: '字幕块删除成功',
  added: '新字幕块添加成功',
  reset: '已重置为初始字幕',
  resetQuestion: '确定要重置为初始字幕吗？未保存的修改将会丢失。',
  resetTitle: '重置字幕？',
  unreadable: '字幕无法读取，未作任何修改：',
  newText: '新字幕文本',
};

const NUDGE_STEP_MS = 100;
const NEW_BLOCK_MS = 3000;

// Display keys come from a counter, so blocks made in the same millisecond never share one.
let nextBlockId = 1;

function makeBlock({ number, startTime, endTime, text }) {
  return {
    id: nextBlockId++,
    number,
    startTime,
    endTime,
    text,
    highlighted: false,
    highlightedTime: false,
    editingText: false,
    selected: false,
  };
}

const ms = (timeText) => parseSrtTime(timeText) ?? 0;
const CUT_MARKS = new Set(PUNCTUATION_LIKE_MARKS);

export function writeBlocks(blocks) {
  return writeSrt(
    blocks.map((b) => ({ number: b.number, start: b.startTime, end: b.endTime, text: b.text })),
    { numbering: 'own', ending: 'blank' },
  );
}

/**
 * @param {object} deps
 * @param {(type: string, text: string) => void} deps.notify a toast
 * @param {(message: string, title: string) => Promise<boolean>} deps.confirmReset
 */
export function useSrtEditor({ notify, confirmReset }) {
  const blocks = ref([]);
  const snapshot = ref('');
  const readError = ref(null);
  const editingId = ref(null);
  const nudgeTarget = shallowRef(null); // {index, type: 'start'|'end'}

  // Every change to the blocks' texts, times, numbers, order or count goes through this module
  // and counts here; the text is then written from the plain blocks. Reading thousands of blocks
  // through their reactive wrappers on every arrow-key step would cost far more than writing.
  const version = ref(0);
  const touch = () => version.value++;
  const written = computed(() => {
    void version.value;
    return writeBlocks(toRaw(blocks.value));
  });
  const dirty = computed(() => readError.value === null && written.value !== snapshot.value);
  const selection = computed(() => blocks.value.reduce((out, b, i) => (b.selected ? (out.push(i), out) : out), []));
  const canMerge = computed(() => {
    const s = selection.value;
    return s.length >= 2 && s.every((index, k) => k === 0 || index === s[k - 1] + 1);
  });
  const editingIndex = computed(() => (editingId.value === null ? -1 : blocks.value.findIndex((b) => b.id === editingId.value)));

  function load(srt) {
    const { cues, error, warning } = readSrt(srt);
    readError.value = error;
    // A cue read without text stays as it came; one the user empties goes on save.
    blocks.value = cues.map((cue) => Object.assign(makeBlock(cue), { emptyWhenRead: trimText(cue.text) === '' }));
    editingId.value = null;
    nudgeTarget.value = null;
    snapshot.value = writeBlocks(toRaw(blocks.value));
    touch();
    if (error) notify('error', srtEditorMessages.unreadable + error);
    else if (warning) notify('warning', warning);
  }

  function renumber() {
    blocks.value.forEach((b, i) => (b.number = i + 1));
    touch();
  }

  function setText(index, text) {
    const block = blocks.value[index];
    if (!block) return;
    block.text = text;
    touch();
  }

  // ---- text ------------------------------------------------------------------------------

  function startEditing(index) {
    blocks.value.forEach((b, i) => {
      if (i !== index && b.editingText) closeBlock(b);
    });
    const block = blocks.value[index];
    if (!block) return;
    block.editingText = true;
    block.originalText = block.text;
    editingId.value = block.id;
  }

  function closeBlock(block) {
    block.editingText = false;
    delete block.originalText;
    if (editingId.value === block.id) editingId.value = null;
  }

  function finishEditing() {
    const block = blocks.value[editingIndex.value];
    if (block) closeBlock(block);
  }

  function cancelEditing() {
    const block = blocks.value[editingIndex.value];
    if (!block) return;
    block.text = block.originalText ?? block.text;
    touch();
    closeBlock(block);
  }

  // ---- times -----------------------------------------------------------------------------

  function setNudgeTarget(index, type) {
    nudgeTarget.value = { index, type };
  }

  function clearNudgeTarget() {
    nudgeTarget.value = null;
  }

  /**
   * Moves the target time one step; true when the key was taken. A start stays within
   * [previous end, own end - 100] and never below zero, an end within [own start + 100, next
   * start]. Where those bounds leave no room (neighbours closer than a step), the time does
   * not move, so cues never come to overlap or run backwards.
   */
  function nudge(key) {
    const target = nudgeTarget.value;
    if (!target || (key !== 'ArrowLeft' && key !== 'ArrowRight')) return false;
    const list = blocks.value;
    const block = list[target.index];
    if (!block) return true;
    const step = key === 'ArrowLeft' ? -NUDGE_STEP_MS : NUDGE_STEP_MS;
    const start = ms(block.startTime);
    const end = ms(block.endTime);
    let t;
    let low;
    let high;
    if (target.type === 'start') {
      t = start + step;
      low = Math.max(0, target.index > 0 ? ms(list[target.index - 1].endTime) : 0);
      high = end - NUDGE_STEP_MS;
    } else {
      t = end + step;
      low = start + NUDGE_STEP_MS;
      high = target.index + 1 < list.length ? ms(list[target.index + 1].startTime) : Infinity;
    }
    if (low > high) return true;
    t = Math.min(Math.max(t, low), high);
    block[target.type === 'start' ? 'startTime' : 'endTime'] = formatSrtTime(t);
    touch();
    return true;
  }

  // ---- blocks ----------------------------------------------------------------------------

  function merge() {
    if (!canMerge.value) return;
    const picked = selection.value;
    const list = blocks.value;
    const first = list[picked[0]];
    first.text = picked.map((i) => list[i].text).join(' ');
    first.endTime = list[picked[picked.length - 1]].endTime;
    list.splice(picked[0] + 1, picked.length - 1);
    list.forEach((b) => (b.selected = false));
    if (editingIndex.value === -1) editingId.value = null;
    renumber();
    notify('success', srtEditorMessages.merged);
  }

  function split(index) {
    const list = blocks.value;
    const block = list[index];
    if (!block) return;
    const n = block.text.length;
    if (n <= 1) return notify('warning', srtEditorMessages.tooShort);
    // In Latin text the cut moves to the nearest gap between words; a text of one word is cut
    // in its middle all the same.
    const middleCut = Math.floor(n / 2);
    const wordCut = cutBetweenWords(block.text, 0, middleCut, CUT_MARKS);
    const cut = wordCut > 0 && wordCut < n ? wordCut : middleCut;
    const firstHalf = trimText(block.text.slice(0, cut));
    const secondHalf = trimText(block.text.slice(cut));
    if (!firstHalf || !secondHalf) return notify('warning', srtEditorMessages.emptyHalf);
    const start = ms(block.startTime);
    const end = ms(block.endTime);
    const middle = Math.floor((start + end) / 2);
    const oldEnd = block.endTime;
    block.text = firstHalf;
    block.endTime = formatSrtTime(middle);
    list.splice(index + 1, 0, makeBlock({ number: 0, startTime: formatSrtTime(middle), endTime: oldEnd, text: secondHalf }));
    renumber();
    notify('success', srtEditorMessages.split);
  }

  function remove(index) {
    const list = blocks.value;
    if (!list[index]) return;
    if (list[index].id === editingId.value) editingId.value = null;
    list.splice(index, 1);
    renumber();
    nudgeTarget.value = null;
    notify('success', srtEditorMessages.deleted);
  }

  function add() {
    const list = blocks.value;
    const start = list.length ? ms(list[list.length - 1].endTime) : 0;
    list.push(
      makeBlock({ number: list.length + 1, startTime: formatSrtTime(start), endTime: formatSrtTime(start + NEW_BLOCK_MS), text: srtEditorMessages.newText }),
    );
    touch();
    notify('success', srtEditorMessages.added);
  }

  async function reset(currentSrt) {
    if (!(await confirmReset(srtEditorMessages.resetQuestion, srtEditorMessages.resetTitle))) return false;
    load(currentSrt);
    nudgeTarget.value = null;
    notify('success', srtEditorMessages.reset);
    return true;
  }

  /** The text to save; it becomes the snapshot. Null when the text given could not be read. */
  function save() {
    if (readError.value !== null) return null;
    // A cue the user emptied is no cue: players drop it and number the rest anew, so it goes here.
    const kept = blocks.value.filter((b) => trimText(b.text) !== '' || b.emptyWhenRead);
    if (kept.length !== blocks.value.length) {
      if (!kept.some((b) => b.id === editingId.value)) editingId.value = null;
      blocks.value = kept;
      renumber();
    }
    const text = written.value;
    snapshot.value = text;
    return text;
  }

  return {
    blocks,
    dirty,
    readError,
    selection,
    canMerge,
    editingIndex,
    nudgeTarget,
    load,
    setText,
    startEditing,
    finishEditing,
    cancelEditing,
    setNudgeTarget,
    clearNudgeTarget,
    nudge,
    merge,
    split,
    remove,
    add,
    reset,
    save,
  };
}

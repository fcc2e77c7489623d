// Only the rows in and near the visible part of a long list are rendered; spacers above and
// below keep the scroll box's height and position true. Every row has the same height except
// one (the row being edited), which is enough to place any row without measuring.
import { computed, ref } from 'vue';

/**
 * @param {object} o
 * @param {import('vue').Ref<number>} o.count rows in the list
 * @param {import('vue').Ref<number>} o.tallIndex the row of the other height, or -1
 * @param {number} o.rowHeight
 * @param {number} o.tallHeight
 * @param {number} [o.viewport] height of the scroll box when it cannot be measured
 * @param {number} [o.overscan] rows rendered beyond each edge
 */
export function useRowWindow({ count, tallIndex, rowHeight, tallHeight, viewport = 510, overscan = 10 }) {
  const scrollTop = ref(0);
  const height = ref(viewport);

  const extra = () => (tallIndex.value >= 0 ? tallHeight - rowHeight : 0);
  const offsetOf = (i) => i * rowHeight + (tallIndex.value >= 0 && i > tallIndex.value ? extra() : 0);
  function indexAt(y) {
    const t = tallIndex.value;
    if (t >= 0 && y >= offsetOf(t) + tallHeight) return Math.floor((y - extra()) / rowHeight);
    return Math.floor(y / rowHeight);
  }

  const range = computed(() => {
    const n = count.value;
    const first = Math.max(0, indexAt(scrollTop.value) - overscan);
    const last = Math.min(n, indexAt(scrollTop.value + height.value) + 1 + overscan);
    return { first, last: Math.max(first, last) };
  });
  const total = computed(() => count.value * rowHeight + (count.value > 0 ? extra() : 0));
  const padTop = computed(() => offsetOf(range.value.first));
  const padBottom = computed(() => Math.max(0, total.value - offsetOf(range.value.last)));

  function onScroll(box) {
    scrollTop.value = box.scrollTop;
    if (box.clientHeight > 0) height.value = box.clientHeight;
  }

  return { range, padTop, padBottom, total, onScroll, offsetOf };
}

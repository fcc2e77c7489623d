// The copy button of the result views: copies a text and shows "复制成功" for a second.
import { onBeforeUnmount, ref } from 'vue';

export function useCopyLabel() {
  const copyLabel = ref('复制');
  let timer = null;
  async function copyText(text) {
    if (!text) return false;
    try {
      await navigator.clipboard.writeText(text);
    } catch (e) {
      console.error('复制失败:', e);
      return false;
    }
    copyLabel.value = '复制成功';
    clearTimeout(timer);
    timer = setTimeout(() => {
      copyLabel.value = '复制';
    }, 1000);
    return true;
  }
  onBeforeUnmount(() => clearTimeout(timer));
  return { copyLabel, copyText };
}

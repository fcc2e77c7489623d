// The component library's message toasts, in one place so every store uses the same call.
import { ElMessage } from 'element-plus';

export function toast(type, message, options = {}) {
  return ElMessage({ type, message, ...options });
}

// The component library's message toasts, in one place so every store uses the same call.
import { ElMessage } from 'element-plus';

// A toast at the top stands below the play bar (140 px high) and the editor's tool bar under
// it (40 px), never over their buttons, the Shift button or the Space and Enter boxes that the
// user may be reaching for.
const TOP_TOAST_OFFSET = 190;

export function toast(type, message, options = {}) {
  return ElMessage({ type, message, offset: TOP_TOAST_OFFSET, ...options });
}

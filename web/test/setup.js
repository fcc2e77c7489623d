// Every test file gets a fresh in-memory IndexedDB and empty local storage per test.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach, vi } from 'vitest';
import { ElMessage } from 'element-plus';

beforeEach(() => {
  localStorage.clear();
});

afterEach(async () => {
  // A toast left open would close by its own timer after the file's page is gone, and its leave
  // animation would then ask for a frame of a page that no longer exists.
  if (document.querySelector('.el-message')) {
    vi.useRealTimers();
    ElMessage.closeAll();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  document.querySelectorAll('.el-message').forEach((el) => el.remove());
  delete window.__SHELL_INTERNALS__;
});

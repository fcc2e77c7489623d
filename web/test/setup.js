// Every test file gets a fresh in-memory IndexedDB and empty local storage per test.
import 'fake-indexeddb/auto';
import { afterEach, beforeEach } from 'vitest';

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  document.querySelectorAll('.el-message').forEach((el) => el.remove());
  delete window.__SHELL_INTERNALS__;
});

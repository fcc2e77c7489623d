import { afterEach, expect, it } from 'vitest';
import { scaled } from './timing.js';

afterEach(() => {
  delete window.__VLM_SERVICES__;
});

it.each([
  [undefined, 30000],
  [0.01, 300],
  [0, 30000],
  [2, 30000],
  ['x', 30000],
])('time scale %s waits %i ms for 30 s', (scale, ms) => {
  if (scale !== undefined) window.__VLM_SERVICES__ = { time_scale: scale };
  expect(scaled(30000)).toBe(ms);
});

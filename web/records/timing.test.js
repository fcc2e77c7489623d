import { afterEach, expect, it } from 'vitest';
import { attemptsWithin, boundScaled, scaled } from './timing.js';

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

// The poll's span races against the service's own work, which a shorter pause does not speed up.
it.each([
  [{}, 60, 30000],
  [{ time_scale: 0.02 }, 3000, 30000],
  [{ time_scale: 0.02, bound_scale: 0.005 }, 15, 150],
  [{ bound_scale: 0.5 }, 30, 15000],
])('with %o a poll of 60 queries 30 s apart makes %i queries, bounds of 30 s last %i ms', (run, attempts, bound) => {
  window.__VLM_SERVICES__ = run;
  expect(attemptsWithin(60, 30000)).toBe(attempts);
  expect(boundScaled(30000)).toBe(bound);
});

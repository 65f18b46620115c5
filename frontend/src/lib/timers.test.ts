import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { LONGEST_TIMER_MS, monotonicNow, startTimer } from './timers';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// The fake timers fire a delay a browser timer cannot hold at once, as browsers do.
test.each<[string, number, number]>([
  ['a short delay', 160, 1],
  ['the longest a timer holds', LONGEST_TIMER_MS, 1],
  ['one millisecond more', LONGEST_TIMER_MS + 1, 2],
  ['a frame time of three thousand million milliseconds', 3_000_000_000, 2],
  ['ten times as long', 10 * LONGEST_TIMER_MS, 10],
])('%s (%i ms) runs once, when it is due, on %i timers', (_name, delayMs, wakes) => {
  const run = vi.fn();
  startTimer(run, delayMs);
  let fired = 0;
  const started = monotonicNow();
  while (vi.getTimerCount() > 0 && run.mock.calls.length === 0) {
    vi.advanceTimersToNextTimer();
    fired += 1;
  }
  expect(run).toHaveBeenCalledTimes(1);
  expect(monotonicNow() - started).toBe(delayMs);
  expect(fired).toBe(wakes);
});

test('a cancelled wait never runs, also once it has gone on to a later timer', () => {
  const run = vi.fn();
  const cancel = startTimer(run, 3 * LONGEST_TIMER_MS);
  vi.advanceTimersByTime(LONGEST_TIMER_MS + 1);
  cancel();
  vi.advanceTimersByTime(3 * LONGEST_TIMER_MS);
  expect(run).not.toHaveBeenCalled();
  expect(vi.getTimerCount()).toBe(0);
});

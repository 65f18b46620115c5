import { expect, test } from 'vitest';
import { walkStopDelayMs, walkTickSpeed } from './walk-rules';

test('a graceful stop eases the steps out and ends the ticks below the least speed', () => {
  const steps = [50, 100, 150, 200].map((after) => walkTickSpeed(3, 1_000, 1_000 + after));
  expect(steps[0]).toBeCloseTo(2.02, 2);
  expect(steps[1]).toBeCloseTo(1.24, 2);
  expect(steps[2]).toBeCloseTo(0.65, 2);
  expect(steps[3]).toBeNull();
});

test.each([
  [null, 0, 3],
  [0, 280, null],
  [0, 400, null],
])('walkTickSpeed stoppingAt %s at %d', (stoppingAt, now, expected) => {
  expect(walkTickSpeed(3, stoppingAt, now)).toBe(expected);
});

test.each([
  ['8 frames of 100 ms, 1,250 ms in', { frameCount: 8, frameDurationMs: 100 }, 1_250, 350],
  ['8 frames of 100 ms, 1,550 ms in: one more cycle', { frameCount: 8, frameDurationMs: 100 }, 1_550, 850],
  ['one frame', { frameCount: 1, frameDurationMs: 100 }, 1_234, 280],
  ['no frame count', {}, 10, 280],
  ['a clock that went back counts as no time', { frameCount: 4, frameDurationMs: 100 }, -50, 400],
])('walkStopDelayMs: %s', (_case, action, elapsed, expected) => {
  expect(walkStopDelayMs(action, 10_000, 10_000 + elapsed)).toBe(expected);
});

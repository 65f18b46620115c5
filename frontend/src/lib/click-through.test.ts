import { expect, test } from 'vitest';
import { insideViewport, wantsPassthrough } from './click-through';

test.each([
  [0, 0, true],
  [279.5, 349.5, true],
  [280, 10, false],
  [10, 350, false],
  [-1, 10, false],
])('insideViewport(%d, %d) in 280 x 350', (x, y, expected) => {
  expect(insideViewport(x, y, 280, 350)).toBe(expected);
});

test.each([
  [false, false, true],
  [false, true, false],
  [true, false, false],
  [true, true, false],
])('lifted %s, over interactive %s: passthrough %s', (lifted, over, expected) => {
  expect(wantsPassthrough(lifted, over)).toBe(expected);
});

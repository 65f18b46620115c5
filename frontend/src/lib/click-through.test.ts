import { expect, test } from 'vitest';
import { type KnownPassthrough, insideViewport, mustSend, mustTurnOff, wantsPassthrough } from './click-through';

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

test.each<[boolean, KnownPassthrough, boolean]>([
  [true, null, true],
  [false, null, true],
  [true, true, false],
  [false, false, false],
  [true, false, true],
  [false, true, true],
])('wanted %s, known %s: send %s', (wanted, known, expected) => {
  expect(mustSend(wanted, known)).toBe(expected);
});

test.each<[KnownPassthrough, boolean | null, boolean]>([
  [false, null, false],
  [false, false, false],
  [false, true, true],
  [true, null, true],
  [true, false, true],
  [null, null, true],
  [null, true, true],
])('known %s, sending %s: turn off at the end %s', (known, sending, expected) => {
  expect(mustTurnOff(known, sending)).toBe(expected);
});

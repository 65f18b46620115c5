import { expect, test } from 'vitest';
import { steppedPetScale } from './pet-scale';

test.each([
  [2.95, 0.1, 3],
  [0.85, -0.1, 0.8],
  [0.8, 0.1, 0.9],
  [1, -0.1, 0.9],
  [3, 0.1, 3],
])('%d %s %d gives %d', (scale, step, next) => {
  expect(steppedPetScale(scale, step)).toBe(next);
});

test('repeated steps never drift', () => {
  let scale = 0.8;
  for (let i = 0; i < 22; i += 1) scale = steppedPetScale(scale, 0.1);
  expect(scale).toBe(3);
  for (let i = 0; i < 12; i += 1) scale = steppedPetScale(scale, -0.1);
  expect(scale).toBe(1.8);
});

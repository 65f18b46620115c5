import { expect, test } from 'vitest';
import { jsonValueKey, sameJsonValue } from './json-value';

test.each<[string, unknown, unknown, boolean]>([
  ['a number and its text', 7, '7', false],
  ['a number and itself', 7, 7, true],
  ['two texts', 'v3', 'v3', true],
  ['texts that differ in case', 'v3', 'V3', false],
  ['true and its text', true, 'true', false],
  ['null and its text', null, 'null', false],
  ['null and a missing value', null, undefined, false],
  ['a list and its only element', [1], 1, false],
  ['a list and the text of its element', [1], '1', false],
  ['lists in another order', [1, 2], [2, 1], false],
  ['objects of different content', { build: 1 }, { build: 2 }, false],
  ['objects with their keys in another order', { a: 1, b: [true, null] }, { b: [true, null], a: 1 }, true],
  ['an object and the text of any object', { build: 1 }, '[object Object]', false],
  ['a whole number and a fraction', 1, 1.5, false],
  // JSON.parse gives 1 for both 1 and 1.0: nothing on the page can tell them apart.
  ['1 and 1.0 as the page receives them', JSON.parse('1'), JSON.parse('1.0'), true],
])('sameJsonValue: %s', (_case, a, b, expected) => {
  expect(sameJsonValue(a, b)).toBe(expected);
  expect(sameJsonValue(b, a)).toBe(expected);
});

test('a missing value has a key of its own', () => {
  expect(jsonValueKey(undefined)).toBe('');
  expect(jsonValueKey('')).toBe('""');
});

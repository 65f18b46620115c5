import { describe, expect, test } from 'vitest';
import { flagFromText, petScaleFromText, petScaleToText, promptAllowedBy } from './settings';

describe('stored pet scale', () => {
  test.each([
    [null, 1],
    ['', 1],
    ['   ', 1],
    ['abc', 1],
    ['1.5px', 1],
    ['NaN', 1],
    ['Infinity', 1],
    ['1.4', 1.4],
    [' 2 ', 2],
    ['5', 3],
    ['0.1', 0.8],
    ['-2', 0.8],
    ['0.8', 0.8],
    ['3', 3],
  ])('%j reads as %d', (text, scale) => {
    expect(petScaleFromText(text)).toBe(scale);
  });

  test.each([
    [1.25, '1.25'],
    [0.9, '0.9'],
    [7, '3'],
    [0.2, '0.8'],
    [Number.NaN, '1'],
  ])('%d is stored as %j', (scale, text) => {
    expect(petScaleToText(scale)).toBe(text);
  });
});

test.each([
  ['true', true],
  ['TRUE', false],
  ['True', false],
  [' true', false],
  ['1', false],
  ['false', false],
  [null, false],
])('flag text %j is %s', (text, on) => {
  expect(flagFromText(text)).toBe(on);
});

describe('update prompt after a snooze', () => {
  const now = 1_700_000_000_000;
  test.each([
    ['nothing stored', null, true],
    ['garbage', '{not json', true],
    ['a JSON number', '42', true],
    ['JSON null', 'null', true],
    ['same version, still snoozed', JSON.stringify({ version: '0.2.0', until: now + 1 }), false],
    ['same version, runs out now', JSON.stringify({ version: '0.2.0', until: now }), true],
    ['same version, over', JSON.stringify({ version: '0.2.0', until: now - 5 }), true],
    ['another version', JSON.stringify({ version: '0.1.9', until: now + 10_000 }), true],
    ['until as text', JSON.stringify({ version: '0.2.0', until: String(now + 10_000) }), true],
  ])('%s: allowed %s', (_case, stored, allowed) => {
    expect(promptAllowedBy(stored, '0.2.0', now)).toBe(allowed);
  });
});

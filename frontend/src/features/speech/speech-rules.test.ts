import { expect, test } from 'vitest';
import type { LocalAction } from '../../lib/records';
import { testPet } from '../../lib/test-pet';
import { pickSpeechLine, shouldSpeak, speechCacheKey, speechDisplayMs } from './speech-rules';

const speaking = (extra: Partial<LocalAction> = {}): LocalAction => ({
  speechPath: 'lines.jsonl',
  speechTriggerProbability: 1,
  speechCooldownMs: 0,
  ...extra,
});

test.each<[string, LocalAction | undefined, number, number, number, boolean]>([
  ['probability 1, cooldown 0', speaking(), 0, 5, 0.999, true],
  ['no speech path', speaking({ speechPath: '' }), 0, 5, 0, false],
  ['no record', undefined, 0, 5, 0, false],
  ['no cooldown given', speaking({ speechCooldownMs: undefined }), 0, 5, 0, false],
  ['probability 0', speaking({ speechTriggerProbability: 0 }), 0, 5, 0, false],
  ['probability 1.5', speaking({ speechTriggerProbability: 1.5 }), 0, 5, 0, false],
  ['a numeric text reads as its number', speaking({ speechTriggerProbability: '0.5' as unknown as number }), 0, 5, 0.4, true],
  ['r at the probability', speaking({ speechTriggerProbability: 0.5 }), 0, 5, 0.5, false],
  ['a negative cooldown', speaking({ speechCooldownMs: -1 }), 0, 5, 0, false],
  ['a null cooldown reads as 0', speaking({ speechCooldownMs: null as unknown as number }), 0, 5, 0, true],
  ['inside the cooldown', speaking({ speechCooldownMs: 10_000 }), 1_000, 10_999, 0, false],
  ['the cooldown over', speaking({ speechCooldownMs: 10_000 }), 1_000, 11_000, 0, true],
  ['a non-finite r', speaking(), 0, 5, Number.NaN, false],
])('shouldSpeak: %s', (_case, action, last, now, r, expected) => {
  expect(shouldSpeak(action, last, now, r)).toBe(expected);
});

const two = [
  { text: 'first', weight: 1 },
  { text: 'second', weight: 3 },
];
test.each<[string, unknown, number, string | null]>([
  ['r below a quarter picks the first', two, 0.2499, 'first'],
  ['r at a quarter picks the second', two, 0.25, 'second'],
  ['r of 1 or more counts just below 1', two, 7, 'second'],
  ['a negative r counts as 0', two, -3, 'first'],
  ['a non-finite r counts as 0', two, Number.NaN, 'first'],
  ['texts are trimmed', [{ text: '  hi  ', weight: 1 }], 0.5, 'hi'],
  ['bad lines are skipped', [{ text: 'zero', weight: 0 }, { text: 'neg', weight: -1 }, { text: 'nan', weight: 'x' }, { text: '   ', weight: 2 }, { text: 7, weight: 1 }, null, { text: 'ok', weight: 1 }], 0, 'ok'],
  ['nothing usable', [{ text: 'zero', weight: 0 }], 0, null],
  ['not a list', { text: 'x', weight: 1 }, 0, null],
])('pickSpeechLine: %s', (_case, lines, r, expected) => {
  expect(pickSpeechLine(lines, r)).toBe(expected);
});

test.each<[unknown, number]>([
  ['四个字呀', 2_600],
  ['a'.repeat(12), 3_280],
  ['a'.repeat(28), 5_120],
  ['a'.repeat(29), 5_200],
  [`   ${'a'.repeat(12)}\n`, 3_280],
  ['😀'.repeat(12), 3_280],
  [null, 2_600],
])('speechDisplayMs %#', (text, expected) => {
  expect(speechDisplayMs(text)).toBe(expected);
});

test.each<[string, unknown, unknown, boolean]>([
  ['a number and its text', 7, '7', false],
  ['objects of different content', { build: 1 }, { build: 2 }, false],
  ['one version', 'v3', 'v3', true],
])('speechCacheKey keeps versions apart: %s', (_case, a, b, same) => {
  const key = (resourceVersion: unknown) => speechCacheKey(testPet({}, { resourceVersion }), 'idle');
  expect(key(a) === key(b)).toBe(same);
});

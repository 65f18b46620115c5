import { expect, test } from 'vitest';
import {
  actionCycleMs,
  actionDisplayName,
  actionNames,
  availableAction,
  firstAvailableAction,
  hasWalkAction,
} from './pet-actions';
import type { LocalPet } from './records';
import { petWith, testPet as pet } from './test-pet';

test.each<[string, LocalPet | null, string | null, string | null]>([
  ['an action the pet has', pet({ idle: {} }), 'idle', 'idle'],
  ['an action it lacks', pet({ idle: {} }), 'sleep', null],
  ['an empty name', pet({ '': {} }), '', null],
  ['no pet', null, 'idle', null],
  ['an inherited name is not an action', pet({}), 'toString', null],
])('availableAction: %s', (_case, p, name, expected) => {
  expect(availableAction(p, name)).toBe(expected);
});

test('firstAvailableAction takes the first name the pet has', () => {
  expect(firstAvailableAction(pet({ waiting: {}, typing: {} }), ['sad', 'typing', 'waiting'])).toBe('typing');
  expect(firstAvailableAction(pet({}), ['sad'])).toBeNull();
});

test.each([
  [{ idle: {}, sleep: {} }, false],
  [{ walk: {} }, true],
  [{ walk_left: {} }, true],
])('hasWalkAction %j', (actions, expected) => {
  expect(hasWalkAction(pet(actions))).toBe(expected);
});

test.each([
  [{}, 160],
  [{ frameCount: 0, frameDurationMs: 0 }, 160],
  [{ frameCount: 8, frameDurationMs: 100 }, 800],
  [{ frameCount: -2, frameDurationMs: 50 }, 50],
])('actionCycleMs %j', (action, expected) => {
  expect(actionCycleMs(action)).toBe(expected);
});

test.each<[string, LocalPet, string, string]>([
  ['the pet entry name first', pet({ sleep: { name: '打盹' } }), 'sleep', '打盹'],
  ['then the manifest', pet({ sleep: {} }, { manifest: { actions: { sleep: { name: '小睡' } } } }), 'sleep', '小睡'],
  ['then the table', pet({ sleep: { name: '' } }), 'sleep', '睡觉'],
  ['else the name itself', pet({}), 'dance', 'dance'],
])('actionDisplayName: %s', (_case, p, name, expected) => {
  expect(actionDisplayName(p, name)).toBe(expected);
});

test.each<[string, string[], string[]]>([
  ['numbers as texts', ['9', '10', '2'], ['10', '2', '9']],
  ['capitals, digits, "-" and "_"', ['b', '_a', 'B', '-a', '0'], ['-a', '0', 'B', '_a', 'b']],
  ['a prefix first', ['walk_left', 'walk'], ['walk', 'walk_left']],
  ['above U+FFFF after the last of the basic plane', ['\u{1F600}', '\uFFFD'], ['\uFFFD', '\u{1F600}']],
])('actionNames in byte order: %s', (_case, names, expected) => {
  expect(actionNames(petWith(names))).toEqual(expected);
});

import { expect, test } from 'vitest';
import type { LocalPet } from './records';
import { testPet } from './test-pet';
import {
  type SmartInputs,
  ambientChoices,
  ambientPlayMs,
  drawWalksBeforeAmbient,
  hasSomethingToPlay,
  mealSlotKey,
  pickAmbient,
  sleepDue,
  smartVerdict,
  walkDirection,
  walkPauseMs,
  walkTimeMs,
} from './smart-rules';

const pet = (actions: LocalPet['actions']): LocalPet => testPet(actions);

const running: SmartInputs = {
  smartEnabled: true,
  hasPet: true,
  hasWalkAction: true,
  reducedMotion: false,
  claimOpen: false,
  updateOpen: false,
  menuOpen: false,
  todoOpen: false,
  reminderUp: false,
  lifted: false,
  manualActive: false,
  pointerInside: false,
};

test.each<[string, Partial<SmartInputs>, string]>([
  ['everything clear', {}, 'run'],
  ['only the pointer inside: ease out', { pointerInside: true }, 'hover'],
  ['pointer inside and the menu open: stop at once', { pointerInside: true, menuOpen: true }, 'stop'],
  ['switched off', { smartEnabled: false }, 'stop'],
  ['no walk action', { hasWalkAction: false }, 'stop'],
  ['reduced motion', { reducedMotion: true }, 'stop'],
  ['a reminder card', { reminderUp: true }, 'stop'],
  ['lifted', { lifted: true }, 'stop'],
  ['a manual action', { manualActive: true }, 'stop'],
  ['the claim bubble', { claimOpen: true }, 'stop'],
])('smartVerdict: %s', (_case, change, verdict) => {
  expect(smartVerdict({ ...running, ...change })).toBe(verdict);
});

test.each([
  ['sleeps after three idle minutes', { sleep: {} }, 180_000, true],
  ['not a moment sooner', { sleep: {} }, 179_999, false],
  ['a pet without sleep never sleeps', { idle: {} }, 999_999, false],
])('sleepDue: %s', (_case, actions, idle, expected) => {
  expect(sleepDue(pet(actions), 1_000, 1_000 + idle)).toBe(expected);
});

test.each([
  [0, 4_200, 1_400, 'left', 2],
  [0.5, 5_700, 2_300, 'right', 3],
  [0.999, 7_197, 3_198.2, 'right', 4],
])('draws at r=%d', (r, walk, pause, direction, walks) => {
  expect(walkTimeMs(r)).toBeCloseTo(walk, 6);
  expect(walkPauseMs(r)).toBeCloseTo(pause, 6);
  expect(walkDirection(r)).toBe(direction);
  expect(drawWalksBeforeAmbient(r)).toBe(walks);
});

test.each([
  [new Date(2026, 4, 1, 7, 0), '2026-5-1-breakfast'],
  [new Date(2026, 4, 1, 9, 0), null],
  [new Date(2026, 11, 24, 12, 30), '2026-12-24-lunch'],
  [new Date(2026, 0, 9, 19, 59), '2026-1-9-dinner'],
  [new Date(2026, 0, 9, 20, 0), null],
])('mealSlotKey %s', (time, key) => {
  expect(mealSlotKey(time)).toBe(key);
});

const eater = pet({ eat: {}, greet: {}, wave: {} });
test.each<[string, string | null, string | null, number, string[]]>([
  ['eat joins by chance in a slot', '2026-5-1-lunch', null, 0.27, ['greet', 'wave', 'eat']],
  ['not at the chance', '2026-5-1-lunch', null, 0.28, ['greet', 'wave']],
  ['not twice in one slot', '2026-5-1-lunch', '2026-5-1-lunch', 0, ['greet', 'wave']],
  ['not outside meal hours', null, null, 0, ['greet', 'wave']],
])('ambientChoices: %s', (_case, slot, lastMeal, r, list) => {
  expect(ambientChoices(eater, ['greet', 'wave'], slot, lastMeal, r)).toEqual(list);
});

test('pickAmbient takes the element at the whole part of r times the length', () => {
  expect(pickAmbient(['a', 'b', 'c'], 0.66)).toBe('b');
  expect(pickAmbient(['a', 'b', 'c'], 0.67)).toBe('c');
  expect(pickAmbient([], 0.5)).toBeNull();
});

test('something to play: candidates, or eat within a slot', () => {
  expect(hasSomethingToPlay(pet({ eat: {} }), [], null)).toBe(false);
  expect(hasSomethingToPlay(pet({ eat: {} }), [], '2026-5-1-lunch')).toBe(true);
  expect(hasSomethingToPlay(pet({}), ['jump'], null)).toBe(true);
});

test.each([
  ['a looped wave plays twice', { wave: { frameCount: 6, frameDurationMs: 100 } }, 'wave', 1_200],
  ['a wave played once', { wave: { frameCount: 6, frameDurationMs: 100, looped: false } }, 'wave', 600],
  ['no least time', { jump: {} }, 'jump', 160],
])('ambientPlayMs: %s', (_case, actions, name, expected) => {
  expect(ambientPlayMs(pet(actions), name)).toBe(expected);
});

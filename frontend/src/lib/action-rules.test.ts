import { expect, test } from 'vitest';
import {
  type ActionRequests,
  attentionMs,
  contextActionFor,
  manualActionMs,
  pickShownAction,
  walkActionFor,
} from './action-rules';
import type { LocalPet } from './records';
import { petWith as pet, testPet } from './test-pet';

const none: ActionRequests = {
  attentionAction: null,
  contextAction: null,
  lifted: false,
  manualAction: null,
  ambientAction: null,
  walkAction: null,
};
const all = ['idle', 'picked_up', 'poked', 'greet', 'waiting', 'sleep', 'walk_right'];

test.each<[string, LocalPet | null, Partial<ActionRequests>, string, string | null]>([
  ['nothing asked: the default action', pet(all), {}, 'default', 'idle'],
  ['lifted beats everything', pet(all), { lifted: true, manualAction: 'poked', attentionAction: 'greet' }, 'lifted', 'picked_up'],
  ['manual over attention', pet(all), { manualAction: 'poked', attentionAction: 'greet' }, 'manual', 'poked'],
  ['attention over context', pet(all), { attentionAction: 'greet', contextAction: 'waiting' }, 'attention', 'greet'],
  ['context over ambient', pet(all), { contextAction: 'waiting', ambientAction: 'sleep' }, 'context', 'waiting'],
  ['ambient over walk', pet(all), { ambientAction: 'sleep', walkAction: 'walk_right' }, 'ambient', 'sleep'],
  ['walk over default', pet(all), { walkAction: 'walk_right' }, 'walk', 'walk_right'],
  ['a missing action never hides a lower source', pet(['idle', 'greet']), { lifted: true, manualAction: 'poked', attentionAction: 'greet' }, 'attention', 'greet'],
  ['no default action: the first name in byte order', pet(['b', 'a'], { defaultAction: 'idle' }), {}, 'default', 'a'],
  ['no default action: "10" before "9"', pet(['9', '10'], { defaultAction: 'idle' }), {}, 'default', '10'],
  ['no default action: capitals before small letters', pet(['idle_b', 'Wave'], { defaultAction: 'sleep' }), {}, 'default', 'Wave'],
  ['no default action: "-" before "_"', pet(['walk_x', 'walk-x'], { defaultAction: 'idle' }), {}, 'default', 'walk-x'],
  ['no pet', null, { lifted: true }, 'default', null],
])('pickShownAction: %s', (_case, p, requests, source, action) => {
  expect(pickShownAction(p, { ...none, ...requests })).toEqual({ source, action });
});

const closed = { todoTyping: false, todoOpen: false, menuOpen: false, updateOpen: false };
test.each<[string, string[], Partial<typeof closed>, string | null]>([
  ['typing', ['typing', 'waiting'], { todoTyping: true, menuOpen: true }, 'typing'],
  ['typing without a typing action waits', ['waiting'], { todoTyping: true }, 'waiting'],
  ['an open menu waits', ['typing', 'waiting'], { menuOpen: true }, 'waiting'],
  ['an open panel without waiting', ['typing'], { todoOpen: true }, null],
  ['nothing open', ['waiting'], {}, null],
])('contextActionFor: %s', (_case, names, change, expected) => {
  expect(contextActionFor(pet(names), { ...closed, ...change })).toBe(expected);
});

test.each<[string, LocalPet['actions'], 'left' | 'right', string | null]>([
  ['left prefers walk_left', { walk_left: {}, walk_right: { mirrorForLeft: true } }, 'left', 'walk_left'],
  ['left borrows a mirrorable walk_right', { walk_right: { mirrorForLeft: true } }, 'left', 'walk_right'],
  ['left borrows a mirrorable walk', { walk_right: {}, walk: { mirrorForLeft: true } }, 'left', 'walk'],
  ['left without a mirrorable strip', { walk_right: {}, walk: {} }, 'left', null],
  ['right prefers walk_right', { walk_right: {}, walk: {} }, 'right', 'walk_right'],
  ['right falls back to walk', { walk: {} }, 'right', 'walk'],
  ['right never takes walk_left', { walk_left: {} }, 'right', null],
])('walkActionFor: %s', (_case, actions, facing, expected) => {
  expect(walkActionFor(testPet(actions), facing)).toBe(expected);
});

test.each([
  ['looped', { frameCount: 4, frameDurationMs: 100 }, 12_000],
  ['4 frames of 100 ms, once', { frameCount: 4, frameDurationMs: 100, looped: false }, 900],
  ['10 frames of 160 ms, once', { frameCount: 10, frameDurationMs: 160, looped: false }, 1_600],
  ['a null looped counts as looped', { looped: null }, 12_000],
])('manualActionMs: %s', (_case, action, expected) => {
  expect(manualActionMs(action)).toBe(expected);
});

test.each([
  ['one frame, no frame time', {}, 1, 900],
  ['wave: 6 frames of 160 ms twice', { frameCount: 6, frameDurationMs: 160 }, 2, 1_920],
  ['repeats below 1 count once', { frameCount: 10, frameDurationMs: 100 }, 0, 1_000],
])('attentionMs: %s', (_case, action, repeats, expected) => {
  expect(attentionMs(action, repeats)).toBe(expected);
});

import { expect, test } from 'vitest';
import type { LocalPet } from '../../lib/records';
import { testPet } from '../../lib/test-pet';
import {
  figureView,
  fitSpriteBox,
  legacyBackground,
  legacyLayout,
  mirroredFor,
  nextLegacyFrame,
  nextStripFrame,
  stripBackground,
} from './sprite-rules';

const pet = (extra: Partial<LocalPet>): LocalPet => testPet(extra.actions ?? {}, extra);

test.each<[unknown, unknown, unknown, number, number]>([
  [1254, 1254, 1, 112, 112],
  [200, 100, 2, 224, 112],
  [100, 200, 1, 61, 122],
  [undefined, 'x', undefined, 112, 112],
  [10, 10, 0, 1.12, 1.12],
])('fitSpriteBox(%s, %s, %s)', (w, h, s, width, height) => {
  const box = fitSpriteBox(w, h, s);
  expect(box.width).toBeCloseTo(width, 6);
  expect(box.height).toBeCloseTo(height, 6);
});

test.each<[string, LocalPet | null, string | null, boolean, unknown]>([
  ['a strip', pet({ actions: { idle: { spritePath: 's.png' } } }), 'idle', false, 'strip'],
  ['the default action stands in', pet({ actions: { idle: { spritePath: 's.png' } } }), 'jump', false, 'strip'],
  ['a preview picture', pet({ actions: { idle: { previewPath: 'p.png' } }, coverPath: 'c.png' }), 'idle', false, { kind: 'still', path: 'p.png' }],
  ['the cover', pet({ coverPath: 'c.png' }), 'idle', false, { kind: 'still', path: 'c.png' }],
  ['an old-style sheet', pet({ manifest: {}, resourcePath: 'sheet.png' }), 'idle', false, { kind: 'legacy' }],
  ['no pet: waving', null, null, false, { kind: 'built-in', path: '/assets/cat-waving.png' }],
  ['a pet without pictures sits', pet({}), null, false, { kind: 'built-in', path: '/assets/cat-sitting.png' }],
  ['lifted: waving', pet({}), null, true, { kind: 'built-in', path: '/assets/cat-waving.png' }],
])('figureView: %s', (_case, p, action, lifted, expected) => {
  const view = figureView(p, action, lifted);
  if (expected === 'strip') expect(view.kind).toBe('strip');
  else expect(view).toEqual(expected);
});

test.each<[string, object, number, number | null]>([
  ['one frame never advances', { frameCount: 1 }, 0, null],
  ['a non-looped strip stays on its last frame', { frameCount: 5, looped: false }, 4, null],
  ['a non-looped strip advances before it', { frameCount: 5, looped: false }, 3, 4],
  ['a looped strip wraps to 0', { frameCount: 5 }, 4, 0],
])('nextStripFrame: %s', (_case, record, index, next) => {
  expect(nextStripFrame(record, index)?.index ?? null).toBe(next);
});

test('strip frames advance after their frame time, 160 ms without one', () => {
  expect(nextStripFrame({ frameCount: 3, frameDurationMs: 90 }, 0)).toEqual({ index: 1, delayMs: 90 });
  expect(nextStripFrame({ frameCount: 3, frameDurationMs: 0 }, 0)).toEqual({ index: 1, delayMs: 160 });
  expect(stripBackground(5, 2)).toEqual({ size: '500% 100%', position: '50% 0%' });
  expect(stripBackground(1, 0)).toEqual({ size: '100% 100%', position: '0% 0%' });
});

test.each<[string, object, string, 'left' | 'right', boolean]>([
  ['mirrorable, facing left, standing still', { mirrorForLeft: true }, 'idle', 'left', true],
  ['facing right', { mirrorForLeft: true }, 'idle', 'right', false],
  ['walk_left is never flipped', { mirrorForLeft: true }, 'walk_left', 'left', false],
  ['not mirrorable', {}, 'walk_right', 'left', false],
])('mirroredFor: %s', (_case, record, action, facing, expected) => {
  expect(mirroredFor(record, action, facing)).toBe(expected);
});

const sheet = pet({
  resourcePath: 'sheet.png',
  manifest: {
    sprite: { columns: 8, rows: 3, frameWidth: 64, frameHeight: 64 },
    actions: {
      idle: { frameCount: 8, frameDurationMs: 120, row: 0 },
      jump: { frameCount: 4, durationsMs: [50, 0, 70], row: 2 },
    },
  },
});

test('old-style sheets: layout, frame times and background', () => {
  const jump = legacyLayout(sheet, 'jump');
  expect(jump).toMatchObject({ columns: 8, rows: 3, row: 2, frameCount: 4 });
  if (!jump) return;
  expect([0, 1, 2, 3].map((i) => nextLegacyFrame(jump, i))).toEqual([
    { index: 1, delayMs: 50 },
    { index: 2, delayMs: 160 },
    { index: 3, delayMs: 70 },
    { index: 0, delayMs: 160 },
  ]);
  expect(legacyBackground(jump, 7)).toEqual({ size: '800% 300%', position: '100% 100%' });
  expect(legacyLayout(sheet, 'missing')?.row).toBe(0);
  expect(legacyLayout(pet({ manifest: sheet.manifest }), 'idle')).toBeNull();
  expect(legacyLayout(pet({ resourcePath: 'x.png', manifest: { sprite: {} } }), 'idle')).toBeNull();
});

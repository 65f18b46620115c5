// How the pet figure draws an action: which view, how large, and which frame when.
import { actionRecord, frameCountOf, frameMsOf, isLooped, isRecord } from '../../lib/pet-actions';
import type { LocalAction, LocalPet } from '../../lib/records';

const BOX_WIDTH = 112;
const BOX_HEIGHT = 122;
export const BUILT_IN_WAVING = '/assets/cat-waving.png';
export const BUILT_IN_SITTING = '/assets/cat-sitting.png';

const atLeast = (value: unknown, least: number, fallback: number): number => {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return Math.max(n, least);
};

/** The frame at its own shape, as large as the figure's box allows. */
export function fitSpriteBox(frameWidth: unknown, frameHeight: unknown, scale: unknown) {
  const w = atLeast(frameWidth, 1, 1);
  const h = atLeast(frameHeight, 1, 1);
  const s = atLeast(scale, 0.01, 1);
  const k = Math.min((BOX_WIDTH * s) / w, (BOX_HEIGHT * s) / h);
  return { width: w * k, height: h * k };
}

/** The figure's record: the shown action's, else the default action's. */
export function figureRecord(pet: LocalPet | null, action: string | null): { name: string; record: LocalAction } | null {
  for (const name of [action, pet?.defaultAction]) {
    const record = actionRecord(pet, name);
    if (name && record) return { name, record };
  }
  return null;
}

export type FigureView =
  | { kind: 'strip'; name: string; record: LocalAction }
  | { kind: 'still'; path: string }
  | { kind: 'legacy' }
  | { kind: 'built-in'; path: string };

export function figureView(pet: LocalPet | null, action: string | null, lifted: boolean): FigureView {
  const shown = figureRecord(pet, action);
  if (shown && typeof shown.record.spritePath === 'string' && shown.record.spritePath !== '') {
    return { kind: 'strip', ...shown };
  }
  const still = shown?.record.previewPath || pet?.coverPath;
  if (still) return { kind: 'still', path: still };
  if (pet?.manifest && pet.resourcePath) return { kind: 'legacy' };
  return { kind: 'built-in', path: !pet || lifted ? BUILT_IN_WAVING : BUILT_IN_SITTING };
}

/** The next frame of a strip and when; null when the strip stands still. */
export function nextStripFrame(record: LocalAction | undefined, index: number): { index: number; delayMs: number } | null {
  const frames = frameCountOf(record);
  if (frames <= 1) return null;
  if (!isLooped(record) && index >= frames - 1) return null;
  return { index: (index + 1) % frames, delayMs: frameMsOf(record) };
}

/** Background size and position (percent) of frame `index` of `frames` side by side. */
export function stripBackground(frames: number, index: number) {
  return {
    size: `${frames * 100}% 100%`,
    position: `${frames > 1 ? (index / (frames - 1)) * 100 : 0}% 0%`,
  };
}

export function mirroredFor(record: LocalAction | undefined, action: string, facing: 'left' | 'right'): boolean {
  return facing === 'left' && action !== 'walk_left' && record?.mirrorForLeft === true;
}

/** A number that is given: finite and not 0 (a missing or zero value falls to the next). */
const given = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : null);
const positive = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null);

export interface LegacyLayout {
  frameWidth: unknown;
  frameHeight: unknown;
  columns: number;
  rows: number;
  row: number;
  frameCount: number;
  durations: unknown[];
  frameMs: unknown;
}

/** An old-style sheet's layout for the action (else the default action); null when it cannot be drawn. */
export function legacyLayout(pet: LocalPet | null, action: string | null): LegacyLayout | null {
  if (!pet?.resourcePath || !isRecord(pet.manifest)) return null;
  const { sprite, actions } = pet.manifest;
  if (!isRecord(sprite) || !isRecord(actions)) return null;
  const entryOf = (name: string | null | undefined) =>
    name && Object.hasOwn(actions, name) && isRecord(actions[name]) ? (actions[name] as Record<string, unknown>) : null;
  const entry = entryOf(action) ?? entryOf(pet.defaultAction);
  if (!entry) return null;
  return {
    frameWidth: sprite.frameWidth,
    frameHeight: sprite.frameHeight,
    columns: Math.max(given(sprite.columns) ?? given(entry.frameCount) ?? 1, 1),
    rows: Math.max(given(sprite.rows) ?? 1, 1),
    row: typeof entry.row === 'number' && Number.isFinite(entry.row) ? entry.row : 0,
    frameCount: Math.max(given(entry.frameCount) ?? 1, 1),
    durations: Array.isArray(entry.durationsMs) ? entry.durationsMs : [],
    frameMs: entry.frameDurationMs,
  };
}

/** Old-style sheets always loop; each frame may have its own time. */
export function nextLegacyFrame(layout: LegacyLayout, index: number): { index: number; delayMs: number } {
  const delayMs = positive(layout.durations[index]) ?? positive(layout.frameMs) ?? frameMsOf(undefined);
  return { index: (index + 1) % layout.frameCount, delayMs };
}

export function legacyBackground(layout: LegacyLayout, index: number) {
  const { columns: c, rows: r, row } = layout;
  return {
    size: `${c * 100}% ${r * 100}%`,
    position: `${c > 1 ? (index / (c - 1)) * 100 : 0}% ${r > 1 ? (row / (r - 1)) * 100 : 0}%`,
  };
}

/** The inline style of a sprite view: its box and the frame's place on the sheet. */
export function spriteStyle(box: { width: number; height: number }, url: string, background: { size: string; position: string }) {
  return {
    width: `${box.width}px`,
    height: `${box.height}px`,
    backgroundImage: `url("${url}")`,
    backgroundSize: background.size,
    backgroundPosition: background.position,
  };
}

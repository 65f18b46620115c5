// What a pet's action records say about playing them, read with the page's defaults.
import { jsonValueKey } from './json-value';
import type { LocalAction, LocalPet } from './records';

export const DEFAULT_FRAME_MS = 160;
export const WALK_ACTIONS = ['walk_right', 'walk_left', 'walk'] as const;

/** Display names of actions; the menu also sorts actions in this order. */
export const ACTION_DISPLAY_NAMES: ReadonlyArray<readonly [string, string]> = [
  ['idle', '待机'],
  ['waiting', '等待'],
  ['walk_right', '向右走'],
  ['walk_left', '向左走'],
  ['walk', '行走'],
  ['sleep', '睡觉'],
  ['picked_up', '拎起'],
  ['happy', '开心'],
  ['greet', '打招呼'],
  ['wave', '挥手'],
  ['jump', '跳跃'],
  ['sad', '伤心'],
  ['typing', '打字'],
  ['play', '玩耍'],
  ['eat', '吃饭'],
  ['touch_head', '摸头'],
  ['attack', '攻击'],
  ['petted', '被触碰'],
  ['poked', '被戳一下'],
];
const DISPLAY_NAMES = new Map(ACTION_DISPLAY_NAMES);

type MaybePet = LocalPet | null | undefined;

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * Which pet and pack version the page plays (the version as a JSON value: 7 and "7" are two
 * versions); a new one resets the actions and the speech.
 */
export function petIdentity(pet: MaybePet): string | null {
  return pet ? `${pet.petKey}:${jsonValueKey(pet.resourceVersion)}` : null;
}

/** The pet's record of an action; the pet has an action when its map holds an entry under the name. */
export function actionRecord(pet: MaybePet, name: string | null | undefined): LocalAction | undefined {
  if (!pet || !name || !isRecord(pet.actions) || !Object.hasOwn(pet.actions, name)) return undefined;
  const record = pet.actions[name];
  return isRecord(record) ? record : undefined;
}

export function availableAction(pet: MaybePet, name: string | null | undefined): string | null {
  return name && actionRecord(pet, name) ? name : null;
}

export function firstAvailableAction(pet: MaybePet, names: readonly string[]): string | null {
  return names.find((name) => availableAction(pet, name) !== null) ?? null;
}

/** Orders texts as their UTF-8 bytes do, which is code point order (UTF-16 units differ above U+FFFF). */
export function compareBytes(a: string, b: string): number {
  const left = a[Symbol.iterator]();
  const right = b[Symbol.iterator]();
  for (;;) {
    const x = left.next();
    const y = right.next();
    if (x.done || y.done) return (x.done ? 0 : 1) - (y.done ? 0 : 1);
    const difference = (x.value.codePointAt(0) as number) - (y.value.codePointAt(0) as number);
    if (difference !== 0) return difference;
  }
}

/** The names of the pet's actions in byte order, as the native side keeps them; a map's own key order puts "9" before "10". */
export function actionNames(pet: MaybePet): string[] {
  return pet && isRecord(pet.actions) ? Object.keys(pet.actions).sort(compareBytes) : [];
}

export function hasWalkAction(pet: MaybePet): boolean {
  return firstAvailableAction(pet, WALK_ACTIONS) !== null;
}

const numeric = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Missing or 0 counts as one frame. */
export function frameCountOf(action: LocalAction | undefined): number {
  return Math.max(numeric(action?.frameCount) || 1, 1);
}

/** Missing or 0 counts as the default frame time. */
export function frameMsOf(action: LocalAction | undefined): number {
  return numeric(action?.frameDurationMs) || DEFAULT_FRAME_MS;
}

/** Only an explicit false makes an action play once. */
export function isLooped(action: LocalAction | undefined): boolean {
  return action?.looped !== false;
}

export function actionCycleMs(action: LocalAction | undefined): number {
  return frameCountOf(action) * Math.max(frameMsOf(action), 1);
}

const nonEmptyText = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** The pet's own name for the action, the manifest's, the page's, else the action's own name. */
export function actionDisplayName(pet: MaybePet, name: string): string {
  const manifestActions = isRecord(pet?.manifest) ? pet.manifest.actions : undefined;
  const manifestEntry = isRecord(manifestActions) && Object.hasOwn(manifestActions, name) ? manifestActions[name] : undefined;
  return (
    nonEmptyText(actionRecord(pet, name)?.name) ??
    nonEmptyText(isRecord(manifestEntry) ? manifestEntry.name : undefined) ??
    DISPLAY_NAMES.get(name) ??
    name
  );
}

// The smart action's rules: when it may run, when the pet sleeps, and what it plays between walks.
import type { Facing } from './action-rules';
import { availableAction, frameCountOf, frameMsOf, actionRecord, isLooped } from './pet-actions';
import type { LocalPet } from './records';

export const SMART_START_MS = 700;
export const SLEEP_IDLE_MS = 180_000;
export const EAT_CHANCE = 0.28;
export const AMBIENT_ACTIONS = ['jump', 'greet', 'happy', 'play', 'wave'] as const;
export const SLEEP_ACTION = 'sleep';
export const EAT_ACTION = 'eat';
const WAVE_ACTION = 'wave';

const WALK_TIME_MS: Range = [4_200, 7_200];
const WALK_PAUSE_MS: Range = [1_400, 3_200];
const AMBIENT_PAUSE_MS: Range = [800, 1_800];

type Range = readonly [number, number];
const uniform = ([a, b]: Range, r: number): number => a + r * (b - a);

export const walkTimeMs = (r: number): number => uniform(WALK_TIME_MS, r);
export const walkPauseMs = (r: number): number => uniform(WALK_PAUSE_MS, r);
export const ambientPauseMs = (r: number): number => uniform(AMBIENT_PAUSE_MS, r);
export const walkDirection = (r: number): Facing => (r < 0.5 ? 'left' : 'right');
/** 2, 3 or 4 walks with equal chance. */
export const drawWalksBeforeAmbient = (r: number): number => 2 + Math.floor(3 * r);

export interface SmartInputs {
  smartEnabled: boolean;
  hasPet: boolean;
  hasWalkAction: boolean;
  reducedMotion: boolean;
  claimOpen: boolean;
  updateOpen: boolean;
  menuOpen: boolean;
  todoOpen: boolean;
  reminderUp: boolean;
  lifted: boolean;
  manualActive: boolean;
  pointerInside: boolean;
}

/** "hover" when the pointer inside the dock is the only reason not to run: the walk then eases out. */
export type SmartVerdict = 'run' | 'hover' | 'stop';

export function smartVerdict(s: SmartInputs): SmartVerdict {
  const blocked =
    !s.smartEnabled ||
    !s.hasPet ||
    !s.hasWalkAction ||
    s.reducedMotion ||
    s.claimOpen ||
    s.updateOpen ||
    s.menuOpen ||
    s.todoOpen ||
    s.reminderUp ||
    s.lifted ||
    s.manualActive;
  if (blocked) return 'stop';
  return s.pointerInside ? 'hover' : 'run';
}

export function sleepDue(pet: LocalPet | null, lastActivityAt: number, now: number): boolean {
  return availableAction(pet, SLEEP_ACTION) !== null && now - lastActivityAt >= SLEEP_IDLE_MS;
}

export function ambientCandidates(pet: LocalPet | null): string[] {
  return AMBIENT_ACTIONS.filter((name) => availableAction(pet, name) !== null);
}

const MEAL_SLOTS: ReadonlyArray<readonly [string, readonly number[]]> = [
  ['breakfast', [7, 8]],
  ['lunch', [11, 12]],
  ['dinner', [17, 18, 19]],
];

/** The meal slot of a local time, keyed by its day: "2026-5-1-lunch"; none outside meal hours. */
export function mealSlotKey(time: Date): string | null {
  const slot = MEAL_SLOTS.find(([, hours]) => hours.includes(time.getHours()))?.[0];
  return slot ? `${time.getFullYear()}-${time.getMonth() + 1}-${time.getDate()}-${slot}` : null;
}

export function hasSomethingToPlay(pet: LocalPet | null, candidates: readonly string[], slotKey: string | null): boolean {
  return candidates.length > 0 || (availableAction(pet, EAT_ACTION) !== null && slotKey !== null);
}

/** The ambient choice list: "eat" joins by chance, at most once per meal slot. */
export function ambientChoices(
  pet: LocalPet | null,
  candidates: readonly string[],
  slotKey: string | null,
  lastMealSlot: string | null,
  r: number,
): string[] {
  const hungry = availableAction(pet, EAT_ACTION) !== null && slotKey !== null && slotKey !== lastMealSlot && r < EAT_CHANCE;
  return hungry ? [...candidates, EAT_ACTION] : [...candidates];
}

export function pickAmbient(list: readonly string[], r: number): string | null {
  return list[Math.floor(r * list.length)] ?? null;
}

/** One cycle of the action, twice for a looped wave; no least time. */
export function ambientPlayMs(pet: LocalPet | null, name: string): number {
  const record = actionRecord(pet, name);
  const once = frameCountOf(record) * frameMsOf(record);
  return name === WAVE_ACTION && isLooped(record) ? once * 2 : once;
}

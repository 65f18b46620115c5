// Which action the pet plays: seven sources by priority, and how long the timed ones last.
import type { LocalAction, LocalPet } from './records';
import {
  actionCycleMs,
  actionNames,
  actionRecord,
  availableAction,
  firstAvailableAction,
  frameCountOf,
  frameMsOf,
  isLooped,
} from './pet-actions';

export const ACTION_PRIORITY = {
  lifted: 500,
  manual: 400,
  attention: 350,
  context: 300,
  ambient: 200,
  walk: 100,
  default: 0,
} as const;
export type ActionSource = keyof typeof ACTION_PRIORITY;

export const MANUAL_LOOP_MS = 12_000;
export const MIN_ACTION_MS = 900;
export const LIFTED_ACTION = 'picked_up';

export type Facing = 'left' | 'right';

/** Short reactions to events: the names in order of preference, and how often the action plays. */
export const ATTENTION = {
  greeting: { names: ['greet', 'happy'], repeats: 1 },
  todoSaved: { names: ['happy', 'greet'], repeats: 1 },
  todoCompleted: { names: ['happy', 'greet'], repeats: 1 },
  reminderOverdue: { names: ['sad', 'waiting'], repeats: 1 },
  reminderAhead: { names: ['waiting', 'greet'], repeats: 1 },
  updatePrompt: { names: ['wave', 'greet'], repeats: 2 },
} as const;

export interface ActionRequests {
  attentionAction: string | null;
  contextAction: string | null;
  lifted: boolean;
  manualAction: string | null;
  ambientAction: string | null;
  walkAction: string | null;
}

export interface ShownAction {
  source: ActionSource;
  action: string | null;
}

/** A request for an action the pet lacks is never shown and never hides a lower source. */
export function pickShownAction(pet: LocalPet | null, requests: ActionRequests): ShownAction {
  const asked: Array<[ActionSource, string | null]> = [
    ['lifted', requests.lifted ? LIFTED_ACTION : null],
    ['manual', requests.manualAction],
    ['attention', requests.attentionAction],
    ['context', requests.contextAction],
    ['ambient', requests.ambientAction],
    ['walk', requests.walkAction],
  ];
  let best: ShownAction | null = null;
  for (const [source, name] of asked) {
    const action = availableAction(pet, name);
    if (action !== null && (best === null || ACTION_PRIORITY[source] > ACTION_PRIORITY[best.source])) best = { source, action };
  }
  if (best) return best;
  const fallback = availableAction(pet, pet?.defaultAction) ?? firstAvailableAction(pet, actionNames(pet));
  return { source: 'default', action: fallback };
}

export interface ContextInputs {
  todoTyping: boolean;
  todoOpen: boolean;
  menuOpen: boolean;
  updateOpen: boolean;
}

export function contextActionFor(pet: LocalPet | null, s: ContextInputs): string | null {
  if (s.todoTyping) return firstAvailableAction(pet, ['typing', 'waiting']);
  if (s.todoOpen || s.menuOpen || s.updateOpen) return availableAction(pet, 'waiting');
  return null;
}

/** Walking left may borrow a right-walking strip when its record allows mirroring. */
export function walkActionFor(pet: LocalPet | null, facing: Facing): string | null {
  if (facing === 'right') return firstAvailableAction(pet, ['walk_right', 'walk']);
  if (availableAction(pet, 'walk_left')) return 'walk_left';
  for (const name of ['walk_right', 'walk']) {
    if (actionRecord(pet, name)?.mirrorForLeft === true) return name;
  }
  return null;
}

export function manualActionMs(action: LocalAction | undefined): number {
  return isLooped(action) ? MANUAL_LOOP_MS : Math.max(MIN_ACTION_MS, actionCycleMs(action));
}

export function attentionMs(action: LocalAction | undefined, repeats = 1): number {
  return Math.max(MIN_ACTION_MS, frameCountOf(action) * frameMsOf(action) * Math.max(repeats, 1));
}

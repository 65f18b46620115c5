// The pet's life as data: the timed actions (manual, attention, ambient), walking and the smart
// action, stepped by one function over plain state. The driver that feeds it keeps one timer, runs
// the effects and feeds the answers back; nothing here reads a clock or a random source.
import {
  ATTENTION,
  type Facing,
  attentionMs,
  manualActionMs,
  walkActionFor,
} from '../../lib/action-rules';
import { FAILURE_TEXTS } from '../../lib/failure-texts';
import { actionRecord, availableAction, firstAvailableAction, hasWalkAction, petIdentity } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import {
  EAT_ACTION,
  SLEEP_ACTION,
  SMART_START_MS,
  type SmartInputs,
  type SmartVerdict,
  ambientCandidates,
  ambientChoices,
  ambientPauseMs,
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
} from '../../lib/smart-rules';
import { WALK_SPEED, WALK_TICK_MS, walkStopDelayMs, walkTickSpeed } from '../../lib/walk-rules';

/** What the page around the pet says: the smart action runs only while it allows, the greeting once it is ready. */
export type PageInputs = Omit<SmartInputs, 'smartEnabled' | 'hasPet' | 'hasWalkAction' | 'manualActive'> & { isReady: boolean };

interface Timed {
  action: string;
  endsAt: number;
}

interface Walk {
  /** Counts walks, so that a move answer of an ended walk changes nothing. */
  serial: number;
  active: boolean;
  direction: Facing;
  speed: number;
  startedAt: number;
  stoppingAt: number | null;
  /** When a graceful stop ends the walk. */
  stopAt: number | null;
  walkAction: string | null;
  /** The next walk tick; none once the ticks have ended. */
  nextTickAt: number | null;
}

type CycleStep = 'walk' | 'end-walk' | 'after-walk' | 'after-ambient';

export interface BehaviourState {
  /** The pet this state belongs to (`petIdentity`); undefined before the first step. */
  pet: string | null | undefined;
  page: PageInputs;
  smartEnabled: boolean;
  lastActivityAt: number;
  manual: Timed | null;
  attention: Timed | null;
  /** The smart action's ambient action, sleep included; it ends by its cycle step. */
  ambient: string | null;
  /** Counts action (re)starts: sprites restart and speech is tested again. */
  nonce: number;
  facing: Facing;
  walk: Walk;
  /** A `move_pet_window` call is under way (of any walk): ticks meanwhile are skipped. */
  moving: boolean;
  /** The smart cycle's one pending step. */
  cycle: { step: CycleStep; at: number } | null;
  walksBeforeAmbient: number | null;
  lastMealSlot: string | null;
  greetedPetKey: string | null;
  /** What the smart action was last evaluated on; a change evaluates it again. */
  evaluated: { verdict: SmartVerdict; petKey: string | null } | null;
}

export type BehaviourEvent =
  /** The hook's timer: everything due by now runs. */
  | { type: 'tick' }
  | { type: 'page'; page: PageInputs }
  /** User activity: the sleep rule counts from it and the smart action is evaluated again. */
  | { type: 'activity' }
  /** The menu toggles (choosing the running action again ends it); the gestures do not. */
  | { type: 'manual-start'; name: string; toggle: boolean }
  /** Ends the manual action and shows the change at once. */
  | { type: 'manual-stop' }
  /** Ends the manual action quietly. */
  | { type: 'manual-end' }
  | { type: 'attention'; names: readonly string[]; repeats: number }
  | { type: 'attention-clear' }
  | { type: 'smart-toggle' }
  | { type: 'move-answered'; serial: number; hitBoundary: boolean }
  | { type: 'move-failed'; serial: number; error: unknown };

export type BehaviourEffect =
  /** Move the pet window by deltaX logical pixels; answer with move-answered or move-failed. */
  | { type: 'move'; deltaX: number; serial: number }
  | { type: 'log'; text: string; error: unknown }
  | { type: 'store-smart'; enabled: boolean }
  | { type: 'close-menu' }
  /** Send a tick in this many milliseconds (replacing any earlier wake). */
  | { type: 'wake'; inMs: number };

export interface BehaviourContext {
  pet: LocalPet | null;
  /** Milliseconds on the monotonic clock: every deadline and duration here is on it. */
  now: number;
  /** Unix milliseconds, read only for the time of day (the meal slot). */
  wallTime: number;
  /** A fresh uniform number in [0, 1) at each call. */
  random: () => number;
}

export interface BehaviourStep {
  state: BehaviourState;
  effects: BehaviourEffect[];
}

/** What the page renders of the pet's behaviour. */
export interface BehaviourView {
  manualAction: string | null;
  attentionAction: string | null;
  ambientAction: string | null;
  actionNonce: number;
  walking: boolean;
  facing: Facing;
  smartEnabled: boolean;
}

const QUIET_PAGE: PageInputs = {
  isReady: false,
  reducedMotion: false,
  claimOpen: false,
  updateOpen: false,
  menuOpen: false,
  todoOpen: false,
  reminderUp: false,
  lifted: false,
  pointerInside: false,
};

const STANDING: Walk = {
  serial: 0,
  active: false,
  direction: 'left',
  speed: 0,
  startedAt: 0,
  stoppingAt: null,
  stopAt: null,
  walkAction: null,
  nextTickAt: null,
};

export function initialBehaviour(smartEnabled: boolean, now: number): BehaviourState {
  return {
    pet: undefined,
    page: QUIET_PAGE,
    smartEnabled,
    lastActivityAt: now,
    manual: null,
    attention: null,
    ambient: null,
    nonce: 0,
    facing: 'left',
    walk: STANDING,
    moving: false,
    cycle: null,
    walksBeforeAmbient: null,
    lastMealSlot: null,
    greetedPetKey: null,
    evaluated: null,
  };
}

export function viewOf(state: BehaviourState): BehaviourView {
  return {
    manualAction: state.manual?.action ?? null,
    attentionAction: state.attention?.action ?? null,
    ambientAction: state.ambient,
    actionNonce: state.nonce,
    walking: state.walk.active,
    facing: state.facing,
    smartEnabled: state.smartEnabled,
  };
}

interface Due {
  at: (s: BehaviourState) => number | null | undefined;
  run: (run: Run) => void;
}

/** The things that come due by themselves, in the order they run when due at the same moment. */
const DUE: readonly Due[] = [
  { at: (s) => s.walk.nextTickAt, run: walkTick },
  // The graceful stop is over: the walk animation has played to the end of its cycle.
  { at: (s) => s.walk.stopAt, run: (run) => stopWalk(run.s) },
  {
    at: (s) => s.manual?.endsAt,
    run: ({ s }) => {
      s.manual = null;
      s.nonce += 1;
    },
  },
  {
    at: (s) => s.attention?.endsAt,
    run: ({ s }) => {
      s.attention = null;
    },
  },
  {
    at: (s) => s.cycle?.at,
    run: (run) => {
      const pending = run.s.cycle?.step;
      run.s.cycle = null;
      if (pending) CYCLE[pending](run);
    },
  },
];

function nextDue(state: BehaviourState): { due: Due; at: number } | null {
  let next: { due: Due; at: number } | null = null;
  for (const due of DUE) {
    const at = due.at(state);
    if (at !== null && at !== undefined && (next === null || at < next.at)) next = { due, at };
  }
  return next;
}

/** When the engine next needs a tick, if ever. */
export function nextWakeAt(state: BehaviourState): number | null {
  return nextDue(state)?.at ?? null;
}

/** One step's working copy: helpers change it and collect the effects. */
interface Run {
  s: BehaviourState;
  effects: BehaviourEffect[];
  pet: LocalPet | null;
  now: number;
  wallTime: number;
  random: () => number;
  /** Activity was marked: the smart action is evaluated again even if nothing else changed. */
  activity: boolean;
}

export function step(state: BehaviourState, event: BehaviourEvent, context: BehaviourContext): BehaviourStep {
  const run: Run = { s: { ...state, walk: { ...state.walk } }, effects: [], ...context, activity: false };
  const identity = petIdentity(context.pet);
  if (run.s.pet !== identity) newPet(run, identity);
  (ON[event.type] as Handler<typeof event.type>)(run, event as never);
  greetNewPet(run);
  evaluateSmart(run);
  const wakeAt = nextWakeAt(run.s);
  if (wakeAt !== null) run.effects.push({ type: 'wake', inMs: Math.max(0, wakeAt - run.now) });
  return { state: run.s, effects: run.effects };
}

type Handler<E extends BehaviourEvent['type']> = (run: Run, event: Extract<BehaviourEvent, { type: E }>) => void;

const ON: { [E in BehaviourEvent['type']]: Handler<E> } = {
  tick(run) {
    for (let next = nextDue(run.s); next !== null && next.at <= run.now; next = nextDue(run.s)) next.due.run(run);
  },
  page({ s }, event) {
    s.page = event.page;
  },
  activity: markActivity,
  'manual-start': (run, event) => startManualAction(run, event.name, event.toggle),
  'manual-stop': stopManualAction,
  'manual-end'({ s }) {
    s.manual = null;
  },
  attention: (run, event) => startAttention(run, event.names, event.repeats),
  'attention-clear'({ s }) {
    s.attention = null;
  },
  'smart-toggle'(run) {
    const { s } = run;
    markActivity(run);
    s.manual = null;
    stopWalk(s);
    s.smartEnabled = !s.smartEnabled;
    run.effects.push({ type: 'store-smart', enabled: s.smartEnabled }, { type: 'close-menu' });
  },
  'move-answered': (run, event) => moveAnswered(run, event.serial, event.hitBoundary),
  'move-failed'(run, event) {
    const { s } = run;
    run.effects.push({ type: 'log', text: FAILURE_TEXTS.walkMove, error: event.error });
    s.moving = false;
    if (event.serial === s.walk.serial) stopWalk(s);
  },
};

// A new pet, and once at the first step: what the old one was doing ends.
function newPet(run: Run, identity: string | null): void {
  const { s } = run;
  s.pet = identity;
  s.manual = null;
  s.nonce += 1;
  stopWalk(s);
  s.ambient = null;
}

function greetNewPet(run: Run): void {
  const key = run.pet?.petKey ?? null;
  if (!run.s.page.isReady || key === null || key === run.s.greetedPetKey) return;
  run.s.greetedPetKey = key;
  startAttention(run, ATTENTION.greeting.names, ATTENTION.greeting.repeats);
}

function markActivity(run: Run): void {
  run.s.lastActivityAt = run.now;
  run.activity = true;
}

// Manual and attention actions.

function startManualAction(run: Run, name: string, toggle: boolean): void {
  const { s } = run;
  if (!availableAction(run.pet, name)) return;
  if (toggle && name === s.manual?.action) {
    stopManualAction(run);
    return;
  }
  markActivity(run);
  s.manual = { action: name, endsAt: run.now + manualActionMs(actionRecord(run.pet, name)) };
  s.nonce += 1;
  run.effects.push({ type: 'close-menu' });
}

function stopManualAction(run: Run): void {
  markActivity(run);
  run.s.manual = null;
  run.s.nonce += 1;
  run.effects.push({ type: 'close-menu' });
}

function startAttention(run: Run, names: readonly string[], repeats: number): void {
  const name = firstAvailableAction(run.pet, names);
  if (name === null) return;
  run.s.attention = { action: name, endsAt: run.now + attentionMs(actionRecord(run.pet, name), repeats) };
  run.s.nonce += 1;
}

// Walking.

/** Stops at once; the direction stays and `facing` is not changed. */
function stopWalk(s: BehaviourState): void {
  Object.assign(s.walk, { active: false, speed: 0, stoppingAt: null, stopAt: null, walkAction: null, nextTickAt: null });
}

function startWalk(run: Run, direction: Facing): boolean {
  const { s } = run;
  const walkAction = walkActionFor(run.pet, direction);
  if (walkAction === null) return false;
  s.walk = {
    serial: s.walk.serial + 1,
    active: true,
    direction,
    speed: WALK_SPEED,
    startedAt: run.now,
    stoppingAt: null,
    stopAt: null,
    walkAction,
    nextTickAt: run.now + WALK_TICK_MS,
  };
  s.facing = direction;
  return true;
}

/** Milliseconds until the walk will have ended; a graceful stop lets the window slow down first. */
function stopWalkSoon(run: Run, graceful: boolean): number {
  const { s } = run;
  const walk = s.walk;
  if (!walk.active) return 0;
  if (!graceful || s.page.reducedMotion || walk.walkAction === null) {
    stopWalk(s);
    return 0;
  }
  if (walk.stoppingAt !== null && walk.stopAt !== null) return Math.max(0, walk.stopAt - run.now);
  const delay = walkStopDelayMs(actionRecord(run.pet, walk.walkAction), walk.startedAt, run.now);
  walk.stoppingAt = run.now;
  walk.stopAt = run.now + delay;
  return delay;
}

function walkTick(run: Run): void {
  const { s } = run;
  const walk = s.walk;
  walk.nextTickAt = (walk.nextTickAt ?? run.now) + WALK_TICK_MS;
  // Ticks that come due while a move is under way are skipped, those a late timer missed too.
  if (s.moving) return;
  const speed = walkTickSpeed(walk.speed, walk.stoppingAt, run.now);
  if (speed === null) {
    // Slow enough: the window stands while the walk animation plays on until the stop.
    walk.nextTickAt = null;
    return;
  }
  s.moving = true;
  run.effects.push({ type: 'move', deltaX: walk.direction === 'left' ? -speed : speed, serial: walk.serial });
}

function moveAnswered(run: Run, serial: number, hitBoundary: boolean): void {
  const { s } = run;
  s.moving = false;
  const walk = s.walk;
  if (serial !== walk.serial || !walk.active || !hitBoundary || walk.stoppingAt !== null) return;
  const turned: Facing = walk.direction === 'left' ? 'right' : 'left';
  const walkAction = walkActionFor(run.pet, turned);
  if (walkAction === null) {
    stopWalk(s);
    return;
  }
  Object.assign(walk, { direction: turned, startedAt: run.now, walkAction });
  s.facing = turned;
}

// The smart action.

function evaluateSmart(run: Run): void {
  const { s, pet } = run;
  const verdict = smartVerdict({
    ...s.page,
    smartEnabled: s.smartEnabled,
    hasPet: pet !== null,
    hasWalkAction: hasWalkAction(pet),
    manualActive: s.manual !== null,
  });
  const petKey = pet?.petKey ?? null;
  const same = s.evaluated !== null && s.evaluated.verdict === verdict && s.evaluated.petKey === petKey;
  if (same && !run.activity) return;
  s.evaluated = { verdict, petKey };
  s.cycle = null;
  if (verdict !== 'run') {
    // A hover eases the walk out; anything else stops it at once. Sleep ends either way.
    stopWalkSoon(run, verdict === 'hover');
    s.ambient = null;
    return;
  }
  // A walk under way or an ambient action goes on: the next walk step replaces it.
  if (sleepIfDue(run)) return;
  schedule(run, 'walk', SMART_START_MS);
}

function schedule(run: Run, step: CycleStep, delayMs: number): void {
  run.s.cycle = { step, at: run.now + delayMs };
}

/** Falls asleep after three idle minutes; the cycle then waits for the next evaluation. */
function sleepIfDue(run: Run): boolean {
  const { s } = run;
  if (!sleepDue(run.pet, s.lastActivityAt, run.now)) return false;
  s.cycle = null;
  stopWalk(s);
  s.ambient = SLEEP_ACTION;
  s.nonce += 1;
  return true;
}

const CYCLE: Record<CycleStep, (run: Run) => void> = {
  walk(run) {
    if (sleepIfDue(run)) return;
    run.s.ambient = null;
    if (!startWalk(run, walkDirection(run.random()))) {
      schedule(run, 'walk', walkPauseMs(run.random()));
      return;
    }
    schedule(run, 'end-walk', walkTimeMs(run.random()));
  },
  'end-walk'(run) {
    schedule(run, 'after-walk', stopWalkSoon(run, true));
  },
  'after-walk'(run) {
    const { s, pet } = run;
    if (sleepIfDue(run)) return;
    s.walksBeforeAmbient = (s.walksBeforeAmbient ?? drawWalksBeforeAmbient(run.random())) - 1;
    const slot = mealSlotKey(new Date(run.wallTime));
    if (s.walksBeforeAmbient <= 0 && hasSomethingToPlay(pet, ambientCandidates(pet), slot)) {
      s.walksBeforeAmbient = drawWalksBeforeAmbient(run.random());
      playAmbient(run);
    } else {
      schedule(run, 'walk', walkPauseMs(run.random()));
    }
  },
  'after-ambient'(run) {
    run.s.ambient = null;
    if (sleepIfDue(run)) return;
    schedule(run, 'walk', ambientPauseMs(run.random()));
  },
};

function playAmbient(run: Run): void {
  const { s, pet } = run;
  const slot = mealSlotKey(new Date(run.wallTime));
  const list = ambientChoices(pet, ambientCandidates(pet), slot, s.lastMealSlot, run.random());
  const pick = pickAmbient(list, run.random());
  if (pick === null) {
    schedule(run, 'walk', walkPauseMs(run.random()));
    return;
  }
  if (pick === EAT_ACTION) s.lastMealSlot = slot;
  s.ambient = pick;
  s.nonce += 1;
  schedule(run, 'after-ambient', ambientPlayMs(pet, pick));
}

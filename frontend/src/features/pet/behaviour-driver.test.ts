import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { LocalPet } from '../../lib/records';
import { testPet } from '../../lib/test-pet';
import { type BehaviourEvent, type BehaviourView, type PageInputs, initialBehaviour } from './behaviour';
import { createBehaviourDriver } from './behaviour-driver';

/** A morning outside the meal hours. */
const MORNING = new Date(2026, 4, 1, 9, 0).getTime();
const HOUR = 3_600_000;
/** Longer than a browser timer can hold (2³¹ − 1 ms). */
const AGES = 3_000_000_000;
const READY: PageInputs = { ...initialBehaviour(false, 0).page, isReady: true };

// Fake timers fake the wall clock and the monotonic one; setSystemTime moves the wall clock alone.
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(MORNING);
});
afterEach(() => {
  vi.useRealTimers();
});

const walker = testPet({ idle: {}, walk_right: { mirrorForLeft: true }, sleep: {} });
const waver = testPet({ idle: {}, wave: {} });

interface Run {
  pet: LocalPet;
  smartEnabled: boolean;
  /** Events sent and wall-clock steps, at milliseconds of the page's running time. */
  events: Array<[number, BehaviourEvent | { stepClock: number }]>;
  until: number;
  only: string[];
  /** The random number drawn each time; 0.9 unless said. */
  draw?: number;
}

/**
 * Runs the driver on the fake clocks; the trace has a line per change a user would see, at the
 * page's running time: "walk right", "stand", "move 3", "manual wave", "ambient sleep".
 */
async function drive(run: Run): Promise<{ trace: () => string[]; steps: () => number }> {
  const started = performance.now();
  const at = () => Math.round(performance.now() - started);
  const trace: string[] = [];
  let steps = 0;
  let last: BehaviourView | null = null;
  const driver = createBehaviourDriver(run.smartEnabled, {
    pet: () => run.pet,
    move: (deltaX) => {
      trace.push(`${at()} move ${deltaX}`);
      return Promise.resolve({ hitBoundary: false, x: 0 });
    },
    log: (text) => trace.push(`${at()} log ${text}`),
    storeSmart: () => undefined,
    closeMenu: () => undefined,
    show: (view) => {
      steps += 1;
      if (last && view.walking !== last.walking) trace.push(`${at()} ${view.walking ? `walk ${view.facing}` : 'stand'}`);
      for (const kind of ['manual', 'attention', 'ambient'] as const) {
        const now = view[`${kind}Action`];
        if (now !== (last ?? view)[`${kind}Action`] || (!last && now !== null)) trace.push(`${at()} ${kind} ${now ?? '-'}`);
      }
      last = view;
    },
    random: () => run.draw ?? 0.9,
  });
  driver.resume();
  driver.send({ type: 'page', page: READY });
  let now = 0;
  for (const [when, event] of run.events) {
    await vi.advanceTimersByTimeAsync(when - now);
    now = when;
    if ('stepClock' in event) vi.setSystemTime(Date.now() + event.stepClock);
    else driver.send(event);
  }
  await vi.advanceTimersByTimeAsync(run.until - now);
  return { trace: () => trace.filter((line) => run.only.includes(line.split(' ')[1] as string)), steps: () => steps };
}

const manual = (name: string): BehaviourEvent => ({ type: 'manual-start', name, toggle: true });
const moves = (from: number, to: number) =>
  Array.from({ length: (to - from) / 50 + 1 }, (_, i) => `${from + i * 50} move 3`);

test.each<[string, Run, string[]]>([
  [
    'the walk keeps moving when the clock goes back an hour',
    { pet: walker, smartEnabled: true, events: [[820, { stepClock: -HOUR }]], until: 1_000, only: ['walk', 'move'] },
    ['700 walk right', ...moves(750, 1_000)],
  ],
  [
    'and when it goes forward an hour',
    { pet: walker, smartEnabled: true, events: [[820, { stepClock: HOUR }]], until: 1_000, only: ['walk', 'stand', 'move'] },
    ['700 walk right', ...moves(750, 1_000)],
  ],
  [
    'a manual action ends after its 12 s when the clock goes back an hour',
    { pet: waver, smartEnabled: false, events: [[0, manual('wave')], [1_000, { stepClock: -HOUR }]], until: 13_000, only: ['manual'] },
    ['0 manual wave', '12000 manual -'],
  ],
  [
    'and not sooner when it goes forward an hour',
    {
      pet: waver,
      smartEnabled: false,
      events: [[0, manual('wave')], [1_000, { stepClock: HOUR }], [2_000, { type: 'activity' }]],
      until: 13_000,
      only: ['manual'],
    },
    ['0 manual wave', '12000 manual -'],
  ],
  [
    'a clock gone forward an hour does not count as an hour without activity',
    { pet: walker, smartEnabled: true, events: [[1_000, { stepClock: HOUR }]], until: 30_000, only: ['ambient'] },
    [],
  ],
  [
    'one gone back an hour still lets the pet fall asleep after three idle minutes',
    { pet: walker, smartEnabled: true, events: [[1_000, { stepClock: -HOUR }]], until: 200_000, only: ['ambient'] },
    ['181280 ambient sleep'],
  ],
  [
    'the meal slot follows the wall clock: set forward to lunch time, the pet eats',
    {
      pet: testPet({ idle: {}, walk_right: { mirrorForLeft: true }, eat: {} }),
      smartEnabled: true,
      draw: 0,
      events: [[1_000, { stepClock: 3 * HOUR }]],
      until: 12_000,
      only: ['walk', 'stand', 'ambient'],
    },
    ['700 walk left', '5180 stand', '6580 walk left', '11060 stand', '11060 ambient eat', '11220 ambient -'],
  ],
])('%s', async (_name, run, trace) => {
  expect((await drive(run)).trace()).toEqual(trace);
});

// A strip whose frame time no timer can hold: the engine wakes when its action ends, not before.
const frames = { frameCount: 1, frameDurationMs: AGES, looped: false };
test.each<[string, LocalPet, Array<[number, BehaviourEvent]>, string]>([
  ['a manual action', testPet({ idle: {}, wave: frames }), [[0, manual('wave')]], 'manual'],
  ['the greeting', testPet({ idle: {}, greet: frames }), [], 'attention'],
])('%s of a strip longer than a timer can hold wakes the engine a bounded number of times', async (_name, pet, events, kind) => {
  const run = await drive({ pet, smartEnabled: false, events, until: 1_000, only: [kind] });
  const shown = run.steps();
  expect(shown).toBeLessThanOrEqual(2);
  await vi.advanceTimersByTimeAsync(AGES - 1_001);
  expect(run.steps()).toBe(shown);
  expect(run.trace()).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(run.trace().at(-1)).toBe(`${AGES} ${kind} -`);
  expect(run.steps()).toBeLessThanOrEqual(shown + 2);
});

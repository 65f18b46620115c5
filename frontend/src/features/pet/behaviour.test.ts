import { expect, test } from 'vitest';
import { testPet } from '../../lib/test-pet';
import type { LocalPet } from '../../lib/records';
import {
  type BehaviourEvent,
  type BehaviourState,
  type BehaviourView,
  type PageInputs,
  initialBehaviour,
  step,
  viewOf,
} from './behaviour';

/** A morning outside the meal hours. */
const MORNING = new Date(2026, 4, 1, 9, 0).getTime();
const LUNCH = new Date(2026, 4, 1, 12, 0).getTime();

/** Ready, nothing open, the pointer elsewhere. */
const READY: PageInputs = { ...initialBehaviour(false, 0).page, isReady: true };

const frames = (frameCount: number, frameDurationMs = 100, extra: Record<string, unknown> = {}) => ({
  frameCount,
  frameDurationMs,
  ...extra,
});
/** Walks both ways on one mirrored strip of one frame (a graceful stop then takes 280 ms), and sleeps. */
const walker = testPet({ idle: {}, walk_right: { mirrorForLeft: true }, sleep: {} });

type Step =
  | BehaviourEvent
  | { page: Partial<PageInputs> }
  | { pet: LocalPet }
  /** Answers the oldest held move. */
  | { answer: { hitBoundary: boolean } };

interface Script {
  pet: LocalPet;
  start?: number;
  smartEnabled?: boolean;
  page?: Partial<PageInputs>;
  /** How long before the start the user was last active. */
  idleFor?: number;
  /** The random numbers drawn, in turn, over and over. */
  draws?: number[];
  /** How the native side answers each move: at once, at the edge, with a failure, or when told. */
  moves?: 'free' | 'edge' | 'fail' | 'held';
  events?: Array<[number, Step]>;
  until: number;
  /** Keep only the trace lines of these kinds. */
  only?: string[];
}

/**
 * Drives the engine as its hook does, on a clock that jumps to each wake: page events, the
 * ticks it asks for, and the moves answered. The trace has one line per thing a user would
 * notice, at its time after the start: "walk right", "stand", "move 3", "manual wave",
 * "attention -", "again" (a running action restarted), "close menu", "log …", "store smart on".
 */
function play(script: Script): { trace: string[]; view: BehaviourView } {
  const start = script.start ?? MORNING;
  let pet = script.pet;
  let page: PageInputs = { ...READY, ...script.page };
  let state: BehaviourState = initialBehaviour(script.smartEnabled ?? true, start - (script.idleFor ?? 0));
  const draws = script.draws ?? [0.9];
  let drawn = 0;
  const random = () => draws[drawn++ % draws.length] as number;
  const held: number[] = [];
  const trace: string[] = [];
  let now = start;
  let wakeAt: number | null = null;
  const note = (line: string) => trace.push(`${now - start} ${line}`);

  const send = (event: BehaviourEvent) => {
    const before = viewOf(state);
    const next = step(state, event, { pet, now, wallTime: now, random });
    state = next.state;
    wakeAt = null;
    const moves: number[] = [];
    for (const effect of next.effects) {
      if (effect.type === 'wake') wakeAt = now + effect.inMs;
      if (effect.type === 'move') {
        note(`move ${Math.round(effect.deltaX * 100) / 100}`);
        moves.push(effect.serial);
      }
      if (effect.type === 'log') note(`log ${effect.text}`);
      if (effect.type === 'close-menu') note('close menu');
      if (effect.type === 'store-smart') note(`store smart ${effect.enabled ? 'on' : 'off'}`);
    }
    noteView(before, viewOf(state));
    for (const serial of moves) {
      if (script.moves === 'held') held.push(serial);
      else if (script.moves === 'fail') send({ type: 'move-failed', serial, error: 'off screen' });
      else send({ type: 'move-answered', serial, hitBoundary: script.moves === 'edge' });
    }
  };

  const noteView = (a: BehaviourView, b: BehaviourView) => {
    if (b.walking && (!a.walking || a.facing !== b.facing)) note(`walk ${b.facing}`);
    if (a.walking && !b.walking) note('stand');
    const timed = [
      ['ambient', a.ambientAction, b.ambientAction],
      ['manual', a.manualAction, b.manualAction],
      ['attention', a.attentionAction, b.attentionAction],
    ] as const;
    const changed = timed.filter(([, x, y]) => x !== y);
    changed.forEach(([kind, , y]) => note(`${kind} ${y ?? '-'}`));
    const running = b.manualAction ?? b.attentionAction ?? b.ambientAction;
    if (changed.length === 0 && running !== null && b.actionNonce > a.actionNonce) note('again');
  };

  const queue = [[0, { page: {} }] as [number, Step], ...(script.events ?? [])];
  for (;;) {
    const nextAt = queue.length > 0 ? start + (queue[0] as [number, Step])[0] : null;
    const wake: number | null = wakeAt;
    const ticks = wake !== null && (nextAt === null || wake <= nextAt);
    const due = ticks ? wake : nextAt;
    if (due === null || due > start + script.until) break;
    now = due;
    if (ticks) {
      send({ type: 'tick' });
      continue;
    }
    const [, next] = queue.shift() as [number, Step];
    if ('page' in next) {
      page = { ...page, ...next.page };
      send({ type: 'page', page });
    } else if ('pet' in next) {
      pet = next.pet;
      send({ type: 'page', page });
    } else if ('answer' in next) {
      send({ type: 'move-answered', serial: held.shift() as number, hitBoundary: next.answer.hitBoundary });
    } else {
      send(next);
    }
  }
  const kept = script.only;
  const lines = kept ? trace.filter((line) => kept.some((kind) => line.split(' ')[1] === kind)) : trace;
  return { trace: lines, view: viewOf(state) };
}

const WALKS = ['walk', 'stand'];
const manual = (name: string, toggle = true): BehaviourEvent => ({ type: 'manual-start', name, toggle });

test.each<[string, Script, string[]]>([
  [
    'the walk starts 700 ms after the cycle starts and moves 3 pixels every 50 ms',
    { pet: walker, until: 860 },
    ['700 walk right', '750 move 3', '800 move 3', '850 move 3'],
  ],
  [
    'at the edge of the work area the pet turns and walks back',
    { pet: walker, moves: 'edge', until: 860 },
    ['700 walk right', '750 move 3', '750 walk left', '800 move -3', '800 walk right', '850 move 3', '850 walk left'],
  ],
  [
    'at the edge with no walk the other way the walk stops; the cycle goes on at its own time',
    { pet: testPet({ idle: {}, walk_right: {} }), moves: 'edge', until: 10_680 },
    ['700 walk right', '750 move 3', '750 stand', '10620 walk right', '10670 move 3', '10670 stand'],
  ],
  [
    'a draw of "left" without a walk that way pauses and draws again',
    { pet: testPet({ idle: {}, walk_right: {} }), draws: [0.1, 0.9, 0.9], until: 3_780 },
    ['3720 walk right', '3770 move 3'],
  ],
  [
    'hovering the pet eases the walk out within 280 ms; the fourth step, 0.24, is not sent',
    {
      pet: walker,
      events: [
        [1_000, { type: 'activity' }],
        [1_000, { page: { pointerInside: true } }],
      ],
      until: 3_000,
    },
    [
      '700 walk right',
      ...[750, 800, 850, 900, 950, 1_000].map((t) => `${t} move 3`),
      '1050 move 2.02',
      '1100 move 1.24',
      '1150 move 0.65',
      '1280 stand',
    ],
  ],
  [
    'leaving the pet while it eases out starts a new walk 700 ms later',
    {
      pet: walker,
      events: [
        [1_000, { page: { pointerInside: true } }],
        [1_100, { page: { pointerInside: false } }],
      ],
      until: 1_850,
      only: WALKS,
    },
    ['700 walk right', '1280 stand', '1800 walk right'],
  ],
  [
    'opening the menu stops the walk at once',
    { pet: walker, events: [[830, { page: { menuOpen: true, pointerInside: true } }]], until: 2_000 },
    ['700 walk right', '750 move 3', '800 move 3', '830 stand'],
  ],
  [
    'reduced motion stops a walk at once, also under the pointer',
    { pet: walker, events: [[830, { page: { reducedMotion: true, pointerInside: true } }]], until: 2_000 },
    ['700 walk right', '750 move 3', '800 move 3', '830 stand'],
  ],
  [
    'after three idle minutes the pet sleeps at the start of the cycle, until activity starts it again',
    { pet: walker, idleFor: 180_000, events: [[5_000, { type: 'activity' }]], until: 5_750 },
    ['0 ambient sleep', '5700 walk right', '5700 ambient -', '5750 move 3'],
  ],
  [
    'a pet without "sleep" never sleeps',
    { pet: testPet({ idle: {}, walk_right: {} }), idleFor: 999_000, until: 760 },
    ['700 walk right', '750 move 3'],
  ],
  [
    'the sleep rule is tested again when a walk has eased out',
    { pet: walker, idleFor: 175_000, until: 20_000, only: [...WALKS, 'ambient'] },
    ['700 walk right', '7880 stand', '7880 ambient sleep'],
  ],
  [
    'a move answer of an ended walk changes nothing, and the next walk waits for it',
    {
      pet: walker,
      moves: 'held',
      events: [
        [800, { page: { menuOpen: true } }],
        [900, { page: { menuOpen: false } }],
        [1_660, { answer: { hitBoundary: true } }],
      ],
      until: 1_760,
    },
    ['700 walk right', '750 move 3', '800 stand', '1600 walk right', '1700 move 3'],
  ],
  [
    'a failing move is logged and ends the walk; the cycle goes on',
    { pet: walker, moves: 'fail', until: 10_650 },
    ['700 walk right', '750 move 3', '750 log 智能行动移动失败', '750 stand', '10620 walk right'],
  ],
  [
    'an ambient action plays after the drawn number of walks, then a walk after its pause',
    {
      pet: testPet({ idle: {}, walk_right: { mirrorForLeft: true }, jump: frames(4) }),
      draws: [0],
      until: 12_300,
      only: [...WALKS, 'ambient'],
    },
    ['700 walk left', '5180 stand', '6580 walk left', '11060 stand', '11060 ambient jump', '11460 ambient -', '12260 walk left'],
  ],
  [
    'in a meal slot the pet eats once',
    {
      pet: testPet({ idle: {}, walk_right: { mirrorForLeft: true }, eat: {} }),
      start: LUNCH,
      draws: [0],
      until: 24_000,
      only: ['walk', 'ambient'],
    },
    ['700 walk left', '6580 walk left', '11060 ambient eat', '11220 ambient -', '12020 walk left', '17900 walk left', '23780 walk left'],
  ],
  [
    'a manual action stops the walk at once and closes the menu; the cycle starts again after it',
    { pet: testPet({ idle: {}, walk_right: {}, wave: {} }), events: [[1_000, manual('wave')]], until: 13_700, only: [...WALKS, 'manual', 'close'] },
    ['700 walk right', '1000 close menu', '1000 stand', '1000 manual wave', '13000 manual -', '13700 walk right'],
  ],
  [
    'choosing the running action again in the menu ends it',
    { pet: testPet({ idle: {}, wave: {} }), smartEnabled: false, events: [[0, manual('wave')], [500, manual('wave')]], until: 20_000 },
    ['0 close menu', '0 manual wave', '500 close menu', '500 manual -'],
  ],
  [
    'a poke during a running poke restarts it',
    {
      pet: testPet({ idle: {}, poked: frames(4, 100, { looped: false }) }),
      smartEnabled: false,
      events: [[0, manual('poked', false)], [500, manual('poked', false)]],
      until: 5_000,
    },
    ['0 close menu', '0 manual poked', '500 close menu', '500 again', '1400 manual -'],
  ],
  [
    'an action the pet lacks is not started',
    { pet: testPet({ idle: {} }), smartEnabled: false, events: [[0, manual('wave')], [0, { type: 'attention', names: ['sad', 'waiting'], repeats: 1 }]], until: 5_000 },
    [],
  ],
  [
    'the pet greets once it is ready, once per pet key',
    {
      pet: testPet({ idle: {}, greet: {} }),
      smartEnabled: false,
      page: { isReady: false },
      events: [
        [500, { page: { isReady: true } }],
        [2_000, { pet: testPet({ idle: {}, greet: {} }, { resourceVersion: 2 }) }],
        [3_000, { pet: testPet({ idle: {}, greet: {} }, { petKey: 'other' }) }],
      ],
      until: 9_000,
    },
    ['500 attention greet', '1400 attention -', '3000 attention greet', '3900 attention -'],
  ],
  [
    'a new pack version ends the walk but leaves the attention and the smart cycle',
    {
      pet: testPet({ idle: {}, walk_right: {}, greet: {} }),
      events: [[800, { pet: testPet({ idle: {}, walk_right: {}, greet: {} }, { resourceVersion: 2 }) }]],
      until: 10_650,
      only: [...WALKS, 'attention'],
    },
    ['0 attention greet', '700 walk right', '800 stand', '900 attention -', '10620 walk right'],
  ],
  [
    'a new pet ends the manual action',
    {
      pet: testPet({ idle: {}, wave: {} }),
      smartEnabled: false,
      events: [[0, manual('wave')], [1_000, { pet: testPet({ idle: {}, wave: {} }, { petKey: 'other' }) }]],
      until: 20_000,
    },
    ['0 close menu', '0 manual wave', '1000 manual -'],
  ],
  [
    'switching the smart action on stores it and closes the menu; the pet walks once the menu is gone',
    {
      pet: walker,
      smartEnabled: false,
      page: { menuOpen: true },
      events: [
        [1_000, { type: 'smart-toggle' }],
        [1_000, { page: { menuOpen: false } }],
      ],
      until: 1_700,
    },
    ['1000 store smart on', '1000 close menu', '1700 walk right'],
  ],
  [
    'switching it off stops a walk at once',
    { pet: walker, events: [[830, { type: 'smart-toggle' }]], until: 5_000 },
    ['700 walk right', '750 move 3', '800 move 3', '830 store smart off', '830 close menu', '830 stand'],
  ],
])('%s', (_name, script, trace) => {
  expect(play(script).trace).toEqual(trace);
});

// The sprite restarts and speech is tested again whenever actionNonce grows.
const actor = testPet({ idle: {}, wave: {}, greet: {} });
const sleeper = testPet({ idle: {}, walk_right: { mirrorForLeft: true }, sleep: {}, jump: {} });
test.each<[string, Script, number]>([
  ['a manual action starts', { pet: actor, events: [[0, manual('wave')]], until: 10 }, 1],
  ['and ends by its time', { pet: actor, events: [[0, manual('wave')]], until: 12_000 }, 2],
  ['or is stopped', { pet: actor, events: [[0, manual('wave')], [10, { type: 'manual-stop' }]], until: 20_000 }, 2],
  ['or ends quietly', { pet: actor, events: [[0, manual('wave')], [10, { type: 'manual-end' }]], until: 20_000 }, 1],
  ['an attention action starts, and ends unseen', { pet: actor, events: [[0, { type: 'attention', names: ['greet'], repeats: 1 }]], until: 5_000 }, 1],
  ['an attention action cleared', { pet: actor, events: [[0, { type: 'attention', names: ['greet'], repeats: 1 }], [10, { type: 'attention-clear' }]], until: 5_000 }, 1],
  ['a new pet', { pet: actor, events: [[10, { pet: testPet({ idle: {} }, { petKey: 'other' }) }]], until: 20 }, 1],
  ['switching the smart action', { pet: actor, events: [[0, { type: 'smart-toggle' }]], until: 20 }, 0],
  ['falling asleep', { pet: sleeper, smartEnabled: true, idleFor: 180_000, until: 20 }, 1],
  ['an ambient action starts, and ends unseen', { pet: sleeper, smartEnabled: true, draws: [0], until: 11_900 }, 1],
])('actionNonce: %s', (_name, script, restarts) => {
  const before = play({ pet: script.pet, smartEnabled: false, until: 0 }).view.actionNonce;
  expect(play({ smartEnabled: false, ...script }).view.actionNonce - before).toBe(restarts);
});

test('a pet at rest asks for no tick', () => {
  let state = initialBehaviour(false, MORNING);
  const context = { pet: testPet({ idle: {}, walk_right: {} }), now: MORNING, wallTime: MORNING, random: () => 0.5 };
  for (const event of [{ type: 'page', page: READY }, { type: 'activity' }, { type: 'tick' }] as BehaviourEvent[]) {
    const next = step(state, event, context);
    expect(next.effects, event.type).toEqual([]);
    state = next.state;
  }
});

test('a late tick sends one move and keeps the 50 ms rhythm', () => {
  const pet = walker;
  const at = (ms: number) => ({ pet, now: MORNING + ms, wallTime: MORNING + ms, random: () => 0.9 });
  let state = step(initialBehaviour(true, MORNING), { type: 'page', page: READY }, at(0)).state;
  state = step(state, { type: 'tick' }, at(700)).state;
  const late = step(state, { type: 'tick' }, at(930));
  expect(late.effects).toEqual([
    { type: 'move', deltaX: 3, serial: 1 },
    { type: 'wake', inMs: 20 },
  ]);
});

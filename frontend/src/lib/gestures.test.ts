import { expect, test } from 'vitest';
import { type GestureEffect, type GestureEvent, type GestureState, NO_GESTURE, gestureStep } from './gestures';

/** Runs the events and collects the effects that carry meaning (timers left out). */
function play(events: GestureEvent[]): string[] {
  let state: GestureState = NO_GESTURE;
  const seen: GestureEffect[] = [];
  for (const event of events) {
    const step = gestureStep(state, event);
    state = step.state;
    seen.push(...step.effects);
  }
  return seen.filter((effect) => !effect.includes('timer'));
}

const down = (x = 0, y = 0, pointerId = 1): GestureEvent => ({ type: 'down', pointerId, x, y });
const move = (x: number, y = 0, pointerId = 1): GestureEvent => ({ type: 'move', pointerId, x, y });
const up = (now: number, pointerId = 1): GestureEvent => ({ type: 'up', pointerId, now });
const due: GestureEvent = { type: 'single-click-due' };
const longDue: GestureEvent = { type: 'long-press-due' };

test.each<[string, GestureEvent[], string[]]>([
  ['a single release pokes once its wait is over', [down(), up(1_000), due], ['poked']],
  ['two releases 260 ms apart pet once and do not poke', [down(), up(1_000), down(), up(1_260), due], ['petted']],
  ['two releases 261 ms apart poke twice', [down(), up(1_000), due, down(), up(1_261), due], ['poked', 'poked']],
  ['three quick releases: pet, then a new pending poke', [down(), up(0), down(), up(100), down(), up(200), due], ['petted', 'poked']],
  ['a long press strokes the head; moving and releasing after it do nothing', [down(), longDue, move(20), up(900), due], ['touch-head']],
  ['moving 5 pixels does not lift', [down(), move(3, 4 - 0.01), up(50), due], ['poked']],
  ['moving 6 pixels straight across lifts', [down(), move(6), up(50)], ['lift', 'drag-released']],
  ['moving 6 pixels diagonally lifts', [down(10, 10), move(13.6, 14.8)], ['lift']],
  ['a lift cancels a pending single click', [down(), up(0), down(), move(10), up(100), due], ['lift', 'drag-released']],
  ['no long press after a lift', [down(), move(10), longDue], ['lift']],
  ['another pointer does not count', [down(0, 0, 1), move(50, 0, 2), up(10, 2), due], []],
  ['a cancel forgets the press but keeps the pending release', [down(), up(0), down(), { type: 'cancel', pointerId: 1 }, due], ['poked']],
  ['a cancelled drag ends in the preview', [down(), move(10), { type: 'cancel', pointerId: 1 }], ['lift', 'drag-released']],
])('%s', (_case, events, effects) => {
  expect(play(events)).toEqual(effects);
});

// Walking the pet window sideways: tick speed while easing out, and when a graceful stop may end.
import type { LocalAction } from './records';
import { frameCountOf, frameMsOf } from './pet-actions';

export const WALK_TICK_MS = 50;
export const WALK_SPEED = 3;
export const WALK_STOP_MS = 280;
export const WALK_MIN_SPEED = 0.35;

/** The step of one tick; null once a graceful stop has slowed down far enough (the ticks end). */
export function walkTickSpeed(speed: number, stoppingAt: number | null, now: number): number | null {
  if (stoppingAt === null) return speed;
  const t = Math.min(1, (now - stoppingAt) / WALK_STOP_MS);
  const eased = speed * (1 - t) ** 2;
  return t >= 1 || eased < WALK_MIN_SPEED ? null : eased;
}

/** Lets the walk animation end at the end of a cycle, never sooner than the easing time. */
export function walkStopDelayMs(action: LocalAction | undefined, startedAt: number, now: number): number {
  const frames = frameCountOf(action);
  if (frames <= 1) return WALK_STOP_MS;
  const cycle = frames * Math.max(frameMsOf(action), 1);
  const rest = cycle - (Math.max(0, now - startedAt) % cycle);
  return rest >= WALK_STOP_MS ? rest : rest + cycle;
}

// Classifies presses on the pet: poke, pet (double click), stroke (long press) or lift (drag).
// A reducer over pointer events; the caller runs the timers and carries out the effects.

export const LONG_PRESS_MS = 500;
export const LIFT_DISTANCE_PX = 6;
export const DOUBLE_RELEASE_MS = 260;
export const BUTTON_POLL_MS = 24;

export interface Press {
  pointerId: number;
  startX: number;
  startY: number;
  dragStarted: boolean;
  longPressTriggered: boolean;
}

export interface GestureState {
  press: Press | null;
  /** Time of the release still waiting to count as a single click. */
  pendingReleaseAt: number | null;
}

export type GestureEvent =
  | { type: 'down'; pointerId: number; x: number; y: number }
  | { type: 'move'; pointerId: number; x: number; y: number }
  | { type: 'long-press-due' }
  | { type: 'up'; pointerId: number; now: number }
  | { type: 'cancel'; pointerId: number }
  | { type: 'single-click-due' };

export type GestureEffect =
  | 'start-long-press-timer'
  | 'cancel-long-press-timer'
  | 'start-single-click-timer'
  | 'cancel-single-click-timer'
  | 'touch-head'
  | 'lift'
  /** A drag ended by a release or cancel; only the browser preview ends the lift here. */
  | 'drag-released'
  | 'petted'
  | 'poked';

export interface GestureStep {
  state: GestureState;
  effects: GestureEffect[];
}

export const NO_GESTURE: GestureState = { press: null, pendingReleaseAt: null };

const same = (press: Press | null, pointerId: number): press is Press => press !== null && press.pointerId === pointerId;

export function gestureStep(state: GestureState, event: GestureEvent): GestureStep {
  const { press } = state;
  const unchanged = { state, effects: [] };
  switch (event.type) {
    case 'down':
      return {
        state: {
          ...state,
          press: { pointerId: event.pointerId, startX: event.x, startY: event.y, dragStarted: false, longPressTriggered: false },
        },
        effects: ['start-long-press-timer'],
      };
    case 'long-press-due':
      if (!press || press.dragStarted) return unchanged;
      return { state: { ...state, press: { ...press, longPressTriggered: true } }, effects: ['touch-head'] };
    case 'move': {
      if (!same(press, event.pointerId) || press.dragStarted || press.longPressTriggered) return unchanged;
      if (Math.hypot(event.x - press.startX, event.y - press.startY) < LIFT_DISTANCE_PX) return unchanged;
      return {
        state: { press: { ...press, dragStarted: true }, pendingReleaseAt: null },
        effects: ['cancel-long-press-timer', 'cancel-single-click-timer', 'lift'],
      };
    }
    case 'up': {
      if (!same(press, event.pointerId)) return unchanged;
      const released = { ...state, press: null };
      if (press.dragStarted) return { state: released, effects: ['cancel-long-press-timer', 'drag-released'] };
      if (press.longPressTriggered) return { state: released, effects: ['cancel-long-press-timer'] };
      const pending = state.pendingReleaseAt;
      if (pending !== null && event.now - pending <= DOUBLE_RELEASE_MS) {
        return {
          state: { press: null, pendingReleaseAt: null },
          effects: ['cancel-long-press-timer', 'cancel-single-click-timer', 'petted'],
        };
      }
      return {
        state: { press: null, pendingReleaseAt: event.now },
        effects: ['cancel-long-press-timer', 'cancel-single-click-timer', 'start-single-click-timer'],
      };
    }
    case 'cancel':
      if (!same(press, event.pointerId)) return unchanged;
      return {
        state: { ...state, press: null },
        effects: press.dragStarted ? ['cancel-long-press-timer', 'drag-released'] : ['cancel-long-press-timer'],
      };
    case 'single-click-due':
      if (state.pendingReleaseAt === null) return unchanged;
      return { state: { ...state, pendingReleaseAt: null }, effects: ['poked'] };
  }
}

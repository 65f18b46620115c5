// Runs the behaviour step function on the page's clocks: keeps its one timer, carries out its
// effects through the host and feeds the answers back as events. Free of React, so that its
// timing can be driven on a fake clock; the hook in use-behaviour.tsx only wires it up.
import type { LocalPet, PetMoveResult } from '../../lib/records';
import { monotonicNow, startTimer, wallClockNow } from '../../lib/timers';
import {
  type BehaviourEffect,
  type BehaviourEvent,
  type BehaviourState,
  type BehaviourView,
  initialBehaviour,
  nextWakeAt,
  step,
  viewOf,
} from './behaviour';

export interface BehaviourHost {
  /** The pet of the latest render. */
  pet: () => LocalPet | null;
  move: (deltaX: number) => Promise<PetMoveResult | null | undefined>;
  log: (text: string, error: unknown) => void;
  storeSmart: (enabled: boolean) => void;
  closeMenu: () => void;
  /** Called after every step with what the page renders. */
  show: (view: BehaviourView) => void;
  random: () => number;
}

export interface BehaviourDriver {
  send: (event: BehaviourEvent) => void;
  view: () => BehaviourView;
  /** Mounted (again, in strict mode): events are taken and the pending wake is armed anew. */
  resume: () => void;
  /** Unmounted: nothing runs until resumed. */
  pause: () => void;
}

export function createBehaviourDriver(smartEnabled: boolean, host: BehaviourHost): BehaviourDriver {
  let state: BehaviourState = initialBehaviour(smartEnabled, monotonicNow());
  let cancelWake = (): void => undefined;
  let running = false;

  const wakeIn = (ms: number | null) => {
    cancelWake();
    cancelWake = ms === null ? () => undefined : startTimer(() => send({ type: 'tick' }), ms);
  };

  const perform = (effect: BehaviourEffect) => {
    switch (effect.type) {
      case 'move':
        host.move(effect.deltaX).then(
          (result) => send({ type: 'move-answered', serial: effect.serial, hitBoundary: Boolean(result?.hitBoundary) }),
          (error: unknown) => send({ type: 'move-failed', serial: effect.serial, error }),
        );
        return;
      case 'log':
        host.log(effect.text, effect.error);
        return;
      case 'store-smart':
        host.storeSmart(effect.enabled);
        return;
      case 'close-menu':
        host.closeMenu();
        return;
      case 'wake':
        return;
    }
  };

  function send(event: BehaviourEvent): void {
    if (!running) return;
    const next = step(state, event, { pet: host.pet(), now: monotonicNow(), wallTime: wallClockNow(), random: host.random });
    state = next.state;
    const wake = next.effects.find((effect) => effect.type === 'wake');
    wakeIn(wake ? wake.inMs : null);
    next.effects.forEach(perform);
    host.show(viewOf(state));
  }

  return {
    send,
    view: () => viewOf(state),
    resume() {
      running = true;
      const at = nextWakeAt(state);
      wakeIn(at === null ? null : Math.max(0, at - monotonicNow()));
    },
    pause() {
      running = false;
      wakeIn(null);
    },
  };
}

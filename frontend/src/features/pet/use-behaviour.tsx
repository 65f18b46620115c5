// Runs the pet's behaviour: keeps its one timer, carries out its effects through the command
// layer and feeds the answers back as events. The rules are all in behaviour.ts.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logFailure } from '../../lib/failure-texts';
import { movePetWindow, readSmartAction, writeSmartAction } from '../../lib/native';
import { firstAvailableAction } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { useLatest } from '../../hooks/use-latest';
import {
  type BehaviourEffect,
  type BehaviourEvent,
  type BehaviourState,
  type BehaviourView,
  type PageInputs,
  initialBehaviour,
  nextWakeAt,
  step,
  viewOf,
} from './behaviour';

export interface BehaviourInputs {
  pet: LocalPet | null;
  page: PageInputs;
  onCloseMenu: () => void;
}

const sameView = (a: BehaviourView, b: BehaviourView): boolean =>
  (Object.keys(a) as Array<keyof BehaviourView>).every((key) => a[key] === b[key]);

export function useBehaviour({ pet, page, onCloseMenu }: BehaviourInputs) {
  const latestPet = useLatest(pet);
  const closeMenu = useLatest(onCloseMenu);
  const engine = useRef<BehaviourState | null>(null);
  engine.current ??= initialBehaviour(readSmartAction(), Date.now());
  const [view, setView] = useState(() => viewOf(engine.current as BehaviourState));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(false);

  const dispatch = useMemo(() => {
    const wakeIn = (ms: number | null) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = ms === null ? null : setTimeout(() => send({ type: 'tick' }), ms);
    };
    const perform = (effect: BehaviourEffect) => {
      switch (effect.type) {
        case 'move':
          movePetWindow(effect.deltaX).then(
            (result) => send({ type: 'move-answered', serial: effect.serial, hitBoundary: Boolean(result?.hitBoundary) }),
            (error: unknown) => send({ type: 'move-failed', serial: effect.serial, error }),
          );
          return;
        case 'log':
          logFailure(effect.text, effect.error);
          return;
        case 'store-smart':
          writeSmartAction(effect.enabled);
          return;
        case 'close-menu':
          closeMenu.current();
          return;
        case 'wake':
          return;
      }
    };
    function send(event: BehaviourEvent): void {
      if (!alive.current || engine.current === null) return;
      const now = Date.now();
      const next = step(engine.current, event, { pet: latestPet.current, now, random: Math.random });
      engine.current = next.state;
      const wake = next.effects.find((effect) => effect.type === 'wake');
      wakeIn(wake ? wake.inMs : null);
      next.effects.forEach(perform);
      const shown = viewOf(next.state);
      setView((current) => (sameView(current, shown) ? current : shown));
    }
    return { send, wakeIn };
  }, [latestPet, closeMenu]);

  // Mounted (again, in strict mode): the pending wake is armed anew; unmounted, nothing runs.
  useEffect(() => {
    alive.current = true;
    const state = engine.current;
    const at = state ? nextWakeAt(state) : null;
    dispatch.wakeIn(at === null ? null : Math.max(0, at - Date.now()));
    return () => {
      alive.current = false;
      dispatch.wakeIn(null);
    };
  }, [dispatch]);

  const { isReady, reducedMotion, claimOpen, updateOpen, menuOpen, todoOpen, reminderUp, lifted, pointerInside } = page;
  // A change of the page or of the pet is stepped at once: a new pet ends what the old one did.
  useEffect(() => {
    dispatch.send({
      type: 'page',
      page: { isReady, reducedMotion, claimOpen, updateOpen, menuOpen, todoOpen, reminderUp, lifted, pointerInside },
    });
  }, [dispatch, pet, isReady, reducedMotion, claimOpen, updateOpen, menuOpen, todoOpen, reminderUp, lifted, pointerInside]);

  const { send } = dispatch;
  const markActivity = useCallback(() => send({ type: 'activity' }), [send]);
  const startManualAction = useCallback((name: string, toggle = true) => send({ type: 'manual-start', name, toggle }), [send]);
  const stopManualAction = useCallback(() => send({ type: 'manual-stop' }), [send]);
  const endManualAction = useCallback(() => send({ type: 'manual-end' }), [send]);
  const clearAttention = useCallback(() => send({ type: 'attention-clear' }), [send]);
  const toggleSmartAction = useCallback(() => send({ type: 'smart-toggle' }), [send]);
  /** True when the pet has one of the names, so that an action started. */
  const startAttention = useCallback(
    (names: readonly string[], repeats = 1): boolean => {
      send({ type: 'attention', names, repeats });
      return firstAvailableAction(latestPet.current, names) !== null;
    },
    [send, latestPet],
  );

  // Escape stops a running manual action.
  const manualActive = view.manualAction !== null;
  useEffect(() => {
    if (!manualActive) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      stopManualAction();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [manualActive, stopManualAction]);

  return { view, markActivity, startManualAction, stopManualAction, endManualAction, startAttention, clearAttention, toggleSmartAction };
}

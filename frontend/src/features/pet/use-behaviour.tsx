// Runs the pet's behaviour for the page root: the driver keeps its one timer and carries out its
// effects through the command layer; the rules are all in behaviour.ts.
import { useCallback, useEffect, useRef, useState } from 'react';
import { logFailure } from '../../lib/failure-texts';
import { movePetWindow, readSmartAction, writeSmartAction } from '../../lib/native';
import { firstAvailableAction } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { useLatest } from '../../hooks/use-latest';
import type { BehaviourView, PageInputs } from './behaviour';
import { type BehaviourDriver, createBehaviourDriver } from './behaviour-driver';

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
  const shown = useRef<(view: BehaviourView) => void>(() => undefined);
  const driver = useRef<BehaviourDriver | null>(null);
  driver.current ??= createBehaviourDriver(readSmartAction(), {
    pet: () => latestPet.current,
    move: movePetWindow,
    log: logFailure,
    storeSmart: writeSmartAction,
    closeMenu: () => closeMenu.current(),
    show: (view) => shown.current(view),
    random: Math.random,
  });
  const dispatch = driver.current;
  const [view, setView] = useState(dispatch.view);
  shown.current = (next) => setView((current) => (sameView(current, next) ? current : next));

  // Mounted (again, in strict mode): the pending wake is armed anew; unmounted, nothing runs.
  useEffect(() => {
    dispatch.resume();
    return dispatch.pause;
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

// The action engine: timed actions (manual, attention, ambient), walking and the smart action.
// Its timers and walk state live here for the page's lifetime; the shown action is derived in the root.
import { type RefObject, useCallback, useEffect, useRef } from 'react';
import {
  ATTENTION,
  type Facing,
  attentionMs,
  manualActionMs,
  walkActionFor,
} from '../lib/action-rules';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { jsonValueKey } from '../lib/json-value';
import { movePetWindow, writeSmartAction } from '../lib/native';
import { actionRecord, availableAction, firstAvailableAction, hasWalkAction } from '../lib/pet-actions';
import {
  SLEEP_ACTION,
  SMART_START_MS,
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
} from '../lib/smart-rules';
import { WALK_SPEED, WALK_TICK_MS, walkStopDelayMs, walkTickSpeed } from '../lib/walk-rules';
import { useLatest } from '../hooks/use-latest';
import type { RootState } from './use-root-state';

type Timer = ReturnType<typeof setTimeout>;

interface WalkState {
  /** Counts walks, so that a move answer of an ended walk changes nothing. */
  serial: number;
  active: boolean;
  direction: Facing;
  speed: number;
  startedAt: number;
  stoppingAt: number | null;
  stopAt: number | null;
  walkAction: string | null;
}

const clear = (timer: RefObject<Timer | null>) => {
  if (timer.current !== null) clearTimeout(timer.current);
  timer.current = null;
};

export function useActionEngine(root: RootState, markActivity: () => void, lastActivityAt: RefObject<number>) {
  const { setManualAction, setAttentionAction, setAmbientAction, setActionNonce, setWalking, setFacing, setMenuOpen, setSmartEnabled } =
    root;
  const pet = root.desktopState.pet;
  const latest = useLatest({ pet, reducedMotion: root.reducedMotion, manualAction: root.manualAction, smartEnabled: root.smartEnabled });

  const manualTimer = useRef<Timer | null>(null);
  const attentionTimer = useRef<Timer | null>(null);
  const cycleTimer = useRef<Timer | null>(null);
  const walkStopTimer = useRef<Timer | null>(null);
  const walkTick = useRef<ReturnType<typeof setInterval> | null>(null);
  const moveInFlight = useRef(false);
  const walk = useRef<WalkState>({
    serial: 0,
    active: false,
    direction: 'left',
    speed: 0,
    startedAt: 0,
    stoppingAt: null,
    stopAt: null,
    walkAction: null,
  });
  const walksBeforeAmbient = useRef<number | null>(null);
  const lastMealSlot = useRef<string | null>(null);
  const greetedPetKey = useRef<string | null>(null);

  const bumpNonce = useCallback(() => setActionNonce((nonce) => nonce + 1), [setActionNonce]);

  // Manual actions.
  const endManualAction = useCallback(() => {
    clear(manualTimer);
    latest.current.manualAction = null;
    setManualAction(null);
  }, [latest, setManualAction]);

  const stopManualAction = useCallback(() => {
    markActivity();
    endManualAction();
    bumpNonce();
    setMenuOpen(false);
  }, [markActivity, endManualAction, bumpNonce, setMenuOpen]);

  const startManualAction = useCallback(
    (name: string, toggle = true) => {
      const current = latest.current;
      if (!availableAction(current.pet, name)) return;
      if (toggle && name === current.manualAction) {
        stopManualAction();
        return;
      }
      markActivity();
      clear(manualTimer);
      current.manualAction = name;
      setManualAction(name);
      bumpNonce();
      setMenuOpen(false);
      manualTimer.current = setTimeout(() => {
        manualTimer.current = null;
        latest.current.manualAction = null;
        setManualAction(null);
        bumpNonce();
      }, manualActionMs(actionRecord(current.pet, name)));
    },
    [latest, stopManualAction, markActivity, setManualAction, bumpNonce, setMenuOpen],
  );

  // Attention actions.
  const startAttention = useCallback(
    (names: readonly string[], repeats = 1): boolean => {
      const currentPet = latest.current.pet;
      const name = firstAvailableAction(currentPet, names);
      if (name === null) return false;
      clear(attentionTimer);
      setAttentionAction(name);
      bumpNonce();
      attentionTimer.current = setTimeout(() => {
        attentionTimer.current = null;
        setAttentionAction(null);
      }, attentionMs(actionRecord(currentPet, name), repeats));
      return true;
    },
    [latest, setAttentionAction, bumpNonce],
  );

  // Walking.
  const endWalkTicks = useCallback(() => {
    if (walkTick.current !== null) clearInterval(walkTick.current);
    walkTick.current = null;
  }, []);

  const stopWalk = useCallback(() => {
    endWalkTicks();
    clear(walkStopTimer);
    Object.assign(walk.current, { active: false, speed: 0, stoppingAt: null, stopAt: null, walkAction: null });
    setWalking(false);
  }, [endWalkTicks, setWalking]);

  const runWalkTick = useCallback(() => {
    if (moveInFlight.current) return;
    const state = walk.current;
    const speed = walkTickSpeed(state.speed, state.stoppingAt, Date.now());
    if (speed === null) {
      endWalkTicks();
      return;
    }
    const serial = state.serial;
    moveInFlight.current = true;
    movePetWindow(state.direction === 'left' ? -speed : speed)
      .then(
        (result) => {
          if (serial !== walk.current.serial || !walk.current.active) return;
          if (!result?.hitBoundary || walk.current.stoppingAt !== null) return;
          const turned: Facing = walk.current.direction === 'left' ? 'right' : 'left';
          const action = walkActionFor(latest.current.pet, turned);
          if (action === null) {
            stopWalk();
            return;
          }
          Object.assign(walk.current, { direction: turned, startedAt: Date.now(), walkAction: action });
          setFacing(turned);
        },
        (error: unknown) => {
          logFailure(FAILURE_TEXTS.walkMove, error);
          if (serial === walk.current.serial) stopWalk();
        },
      )
      .finally(() => {
        moveInFlight.current = false;
      });
  }, [latest, endWalkTicks, stopWalk, setFacing]);

  const startWalk = useCallback(
    (direction: Facing): boolean => {
      const action = walkActionFor(latest.current.pet, direction);
      if (action === null) return false;
      stopWalk();
      walk.current = {
        serial: walk.current.serial + 1,
        active: true,
        direction,
        speed: WALK_SPEED,
        startedAt: Date.now(),
        stoppingAt: null,
        stopAt: null,
        walkAction: action,
      };
      setFacing(direction);
      setWalking(true);
      walkTick.current = setInterval(runWalkTick, WALK_TICK_MS);
      return true;
    },
    [latest, stopWalk, setFacing, setWalking, runWalkTick],
  );

  const stopWalkSoon = useCallback(
    (graceful: boolean): number => {
      const state = walk.current;
      if (!state.active && walkTick.current === null) return 0;
      if (!graceful || latest.current.reducedMotion || state.walkAction === null) {
        stopWalk();
        return 0;
      }
      const now = Date.now();
      if (state.stoppingAt !== null && state.stopAt !== null) return Math.max(0, state.stopAt - now);
      const delay = walkStopDelayMs(actionRecord(latest.current.pet, state.walkAction), state.startedAt, now);
      state.stoppingAt = now;
      state.stopAt = now + delay;
      clear(walkStopTimer);
      walkStopTimer.current = setTimeout(() => {
        walkStopTimer.current = null;
        endWalkTicks();
        Object.assign(walk.current, { active: false, speed: 0, stoppingAt: null, stopAt: null, walkAction: null });
        setWalking(false);
      }, delay);
      return delay;
    },
    [latest, stopWalk, endWalkTicks, setWalking],
  );

  // The smart cycle: at most one pending step.
  const schedule = useCallback((step: () => void, delayMs: number) => {
    clear(cycleTimer);
    cycleTimer.current = setTimeout(() => {
      cycleTimer.current = null;
      step();
    }, delayMs);
  }, []);

  const sleepIfDue = useCallback((): boolean => {
    if (!sleepDue(latest.current.pet, lastActivityAt.current ?? 0, Date.now())) return false;
    clear(cycleTimer);
    stopWalk();
    setAmbientAction(SLEEP_ACTION);
    bumpNonce();
    return true;
  }, [latest, lastActivityAt, stopWalk, setAmbientAction, bumpNonce]);

  const cycle = useRef({ walkStep: () => undefined as void, ambientStep: () => undefined as void });

  const walkStep = useCallback(() => {
    if (sleepIfDue()) return;
    setAmbientAction(null);
    if (!startWalk(walkDirection(Math.random()))) {
      schedule(cycle.current.walkStep, walkPauseMs(Math.random()));
      return;
    }
    schedule(() => {
      const delay = stopWalkSoon(true);
      schedule(() => {
        if (sleepIfDue()) return;
        const currentPet = latest.current.pet;
        walksBeforeAmbient.current = (walksBeforeAmbient.current ?? drawWalksBeforeAmbient(Math.random())) - 1;
        const slot = mealSlotKey(new Date());
        if (walksBeforeAmbient.current <= 0 && hasSomethingToPlay(currentPet, ambientCandidates(currentPet), slot)) {
          walksBeforeAmbient.current = drawWalksBeforeAmbient(Math.random());
          cycle.current.ambientStep();
        } else {
          schedule(cycle.current.walkStep, walkPauseMs(Math.random()));
        }
      }, delay);
    }, walkTimeMs(Math.random()));
  }, [latest, sleepIfDue, setAmbientAction, startWalk, stopWalkSoon, schedule]);

  const ambientStep = useCallback(() => {
    const currentPet = latest.current.pet;
    const slot = mealSlotKey(new Date());
    const list = ambientChoices(currentPet, ambientCandidates(currentPet), slot, lastMealSlot.current, Math.random());
    const pick = pickAmbient(list, Math.random());
    if (pick === null) {
      schedule(cycle.current.walkStep, walkPauseMs(Math.random()));
      return;
    }
    if (pick === 'eat') lastMealSlot.current = slot;
    setAmbientAction(pick);
    bumpNonce();
    schedule(() => {
      setAmbientAction(null);
      if (sleepIfDue()) return;
      schedule(cycle.current.walkStep, ambientPauseMs(Math.random()));
    }, ambientPlayMs(currentPet, pick));
  }, [latest, schedule, setAmbientAction, bumpNonce, sleepIfDue]);
  cycle.current = { walkStep, ambientStep };

  const petKey = pet?.petKey ?? null;
  const petVersion = pet ? jsonValueKey(pet.resourceVersion) : null;
  const manualActive = root.manualAction !== null;
  const reminderUp = root.activeReminder !== null;
  const verdict = smartVerdict({
    smartEnabled: root.smartEnabled,
    hasPet: pet !== null,
    hasWalkAction: hasWalkAction(pet),
    reducedMotion: root.reducedMotion,
    claimOpen: root.claimOpen,
    updateOpen: root.updateOpen,
    menuOpen: root.menuOpen,
    todoOpen: root.todoOpen,
    reminderUp,
    lifted: root.lifted,
    manualActive,
    pointerInside: root.pointerInside,
  });

  // New pet (and once at mount): the manual action and the walk end, the ambient action too.
  useEffect(() => {
    clear(manualTimer);
    latest.current.manualAction = null;
    setManualAction(null);
    bumpNonce();
    stopWalk();
    setAmbientAction(null);
  }, [petKey, petVersion, latest, setManualAction, bumpNonce, stopWalk, setAmbientAction]);

  // Greets each newly loaded pet once.
  useEffect(() => {
    if (!root.isReady || petKey === null || petKey === greetedPetKey.current) return;
    greetedPetKey.current = petKey;
    startAttention(ATTENTION.greeting.names, ATTENTION.greeting.repeats);
  }, [root.isReady, petKey, startAttention]);

  // Re-evaluates the smart action whenever one of its inputs changes, and at every activity.
  useEffect(() => {
    clear(cycleTimer);
    if (verdict !== 'run') {
      stopWalkSoon(verdict === 'hover');
      setAmbientAction(null);
      return;
    }
    if (sleepIfDue()) return;
    schedule(cycle.current.walkStep, SMART_START_MS);
  }, [verdict, petKey, root.activityTick, stopWalkSoon, setAmbientAction, sleepIfDue, schedule]);

  // Escape stops a running manual action.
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

  // Unmount: every timer of the engine goes.
  useEffect(
    () => () => {
      clear(manualTimer);
      clear(attentionTimer);
      clear(cycleTimer);
      stopWalk();
    },
    [stopWalk],
  );

  const toggleSmartAction = useCallback(() => {
    const next = !latest.current.smartEnabled;
    markActivity();
    clear(manualTimer);
    stopWalk();
    latest.current.manualAction = null;
    setManualAction(null);
    setSmartEnabled(next);
    writeSmartAction(next);
    setMenuOpen(false);
  }, [latest, markActivity, stopWalk, setManualAction, setSmartEnabled, setMenuOpen]);

  return { startManualAction, stopManualAction, endManualAction, startAttention, toggleSmartAction, startWalk, stopWalk, stopWalkSoon };
}

// The root's gesture functions on the pet figure: poke, pet, stroke, lift and carry, right click.
import { type MouseEvent, type PointerEvent, useCallback, useEffect, useRef } from 'react';
import { FAILURE_TEXTS, logFailure } from '../../lib/failure-texts';
import {
  BUTTON_POLL_MS,
  DOUBLE_RELEASE_MS,
  type GestureEffect,
  type GestureEvent,
  LONG_PRESS_MS,
  NO_GESTURE,
  gestureStep,
} from '../../lib/gestures';
import { isNative, isPrimaryButtonDown, startWindowDrag } from '../../lib/native';
import { monotonicNow } from '../../lib/timers';

export const GESTURE_ACTIONS = { longPress: 'touch_head', double: 'petted', single: 'poked' } as const;

export interface GestureHost {
  /** Whether a right click may open the menu (a pet, no claim bubble). */
  menuAllowed: boolean;
  markActivity: () => void;
  /** A press closes the menu, the update prompt and the to-do panel and stops typing. */
  onPress: () => void;
  /** A right click ends the manual action, closes the panels and opens the menu. */
  onOpenMenu: () => void;
  startManualAction: (name: string, toggle?: boolean) => void;
  endManualAction: () => void;
  setLifted: (lifted: boolean) => void;
}

type Timer = ReturnType<typeof setTimeout>;

export function usePetGestures(host: GestureHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  const state = useRef(NO_GESTURE);
  const longPressTimer = useRef<Timer | null>(null);
  const singleClickTimer = useRef<Timer | null>(null);
  const buttonPoll = useRef<{ timer: ReturnType<typeof setInterval>; serial: number } | null>(null);
  const pollSerial = useRef(0);
  /** The frame a lift waits for before it polls the button and drags the window. */
  const liftFrame = useRef<number | null>(null);

  const cancelLiftFrame = useCallback((): boolean => {
    if (liftFrame.current === null) return false;
    cancelAnimationFrame(liftFrame.current);
    liftFrame.current = null;
    return true;
  }, []);

  const stopButtonPoll = useCallback(() => {
    if (buttonPoll.current) clearInterval(buttonPoll.current.timer);
    buttonPoll.current = null;
  }, []);

  const startButtonPoll = useCallback(() => {
    stopButtonPoll();
    const serial = ++pollSerial.current;
    let inFlight = false;
    const end = () => {
      if (buttonPoll.current?.serial !== serial) return;
      stopButtonPoll();
      hostRef.current.setLifted(false);
    };
    const timer = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      isPrimaryButtonDown()
        .then(
          (down) => {
            if (!down) end();
          },
          (error: unknown) => {
            // Every failure is logged, also one of a poll that a newer lift has replaced.
            logFailure(FAILURE_TEXTS.mouseButton, error);
            end();
          },
        )
        .finally(() => {
          inFlight = false;
        });
    }, BUTTON_POLL_MS);
    buttonPoll.current = { timer, serial };
  }, [stopButtonPoll]);

  // Everything below reads refs only, so timers of an older render may call it safely.
  const dispatch = (event: GestureEvent) => {
    const step = gestureStep(state.current, event);
    state.current = step.state;
    step.effects.forEach(run);
  };

  const startLift = () => {
    const current = hostRef.current;
    current.endManualAction();
    current.setLifted(true);
    // Let the lifted look and the window mode "lifted" render before the drag starts.
    cancelLiftFrame();
    liftFrame.current = requestAnimationFrame(() => {
      liftFrame.current = null;
      if (!isNative) return;
      startButtonPoll();
      startWindowDrag().catch((error: unknown) => logFailure(FAILURE_TEXTS.windowDrag, error));
    });
  };

  function run(effect: GestureEffect): void {
    const current = hostRef.current;
    switch (effect) {
      case 'start-long-press-timer':
        if (longPressTimer.current !== null) clearTimeout(longPressTimer.current);
        longPressTimer.current = setTimeout(() => {
          longPressTimer.current = null;
          dispatch({ type: 'long-press-due' });
        }, LONG_PRESS_MS);
        return;
      case 'cancel-long-press-timer':
        if (longPressTimer.current !== null) clearTimeout(longPressTimer.current);
        longPressTimer.current = null;
        return;
      case 'start-single-click-timer':
        singleClickTimer.current = setTimeout(() => {
          singleClickTimer.current = null;
          dispatch({ type: 'single-click-due' });
        }, DOUBLE_RELEASE_MS);
        return;
      case 'cancel-single-click-timer':
        if (singleClickTimer.current !== null) clearTimeout(singleClickTimer.current);
        singleClickTimer.current = null;
        return;
      case 'touch-head':
        current.startManualAction(GESTURE_ACTIONS.longPress, false);
        return;
      case 'petted':
        current.startManualAction(GESTURE_ACTIONS.double, false);
        return;
      case 'poked':
        current.startManualAction(GESTURE_ACTIONS.single, false);
        return;
      case 'lift':
        startLift();
        return;
      case 'drag-released':
        // In the pet window the button poll ends the lift; released before its frame, no poll
        // and no drag start, so the lift ends here.
        if (cancelLiftFrame() || !isNative) current.setLifted(false);
        return;
    }
  }

  const onPointerDown = (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const current = hostRef.current;
    current.markActivity();
    current.onPress();
    dispatch({ type: 'down', pointerId: event.pointerId, x: event.clientX, y: event.clientY });
    try {
      event.currentTarget.setPointerCapture?.(event.pointerId);
    } catch {
      // Capture is a convenience; the press works without it.
    }
  };

  const onPointerMove = (event: PointerEvent<HTMLElement>) =>
    dispatch({ type: 'move', pointerId: event.pointerId, x: event.clientX, y: event.clientY });

  const onPointerUp = (event: PointerEvent<HTMLElement>) => {
    if (state.current.press?.pointerId !== event.pointerId) return;
    const target = event.currentTarget;
    if (target.hasPointerCapture?.(event.pointerId)) target.releasePointerCapture(event.pointerId);
    dispatch({ type: 'up', pointerId: event.pointerId, now: monotonicNow() });
  };

  const onPointerCancel = (event: PointerEvent<HTMLElement>) => dispatch({ type: 'cancel', pointerId: event.pointerId });

  const onContextMenu = (event: MouseEvent<HTMLElement>) => {
    event.preventDefault();
    const current = hostRef.current;
    if (!current.menuAllowed) return;
    current.markActivity();
    current.onOpenMenu();
  };

  // In the browser preview any release on the page ends a lift.
  useEffect(() => {
    if (isNative) return undefined;
    const drop = () => hostRef.current.setLifted(false);
    window.addEventListener('pointerup', drop);
    return () => window.removeEventListener('pointerup', drop);
  }, []);

  useEffect(
    () => () => {
      if (longPressTimer.current !== null) clearTimeout(longPressTimer.current);
      if (singleClickTimer.current !== null) clearTimeout(singleClickTimer.current);
      cancelLiftFrame();
      stopButtonPoll();
    },
    [cancelLiftFrame, stopButtonPoll],
  );

  return { onPointerDown, onPointerMove, onPointerUp, onPointerCancel, onContextMenu, startLift };
}

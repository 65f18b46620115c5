// Keeps the pet window's click-through in step with what lies under the cursor (pet window only).
import { type RefObject, useEffect } from 'react';
import {
  CLICK_THROUGH_POLL_MS,
  INTERACTIVE_SELECTOR,
  type KnownPassthrough,
  insideViewport,
  mustSend,
  mustTurnOff,
  wantsPassthrough,
} from '../lib/click-through';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { getCursorPosition, isNative, setPassthrough } from '../lib/native';

const ignore = (): void => undefined;

export function useClickThrough(isReady: boolean, lifted: RefObject<boolean>): void {
  useEffect(() => {
    if (!isReady || !isNative) return undefined;
    let ended = false;
    let failed = false;
    let inFlight = false;
    let known: KnownPassthrough = null;
    /** The state of a set_window_passthrough still on its way, if any. */
    let sending: boolean | null = null;

    const overInteractive = (x: number, y: number): boolean => {
      if (!insideViewport(x, y, window.innerWidth, window.innerHeight)) return false;
      return document.elementFromPoint(x, y)?.closest(INTERACTIVE_SELECTOR) != null;
    };

    /** Once, when the poll ends for good: the whole window takes mouse input again. */
    const turnOff = () => {
      if (!mustTurnOff(known, sending)) return;
      known = false;
      sending = null;
      setPassthrough(false).catch(ignore);
    };

    const step = async () => {
      if (ended || failed || inFlight) return;
      inFlight = true;
      try {
        const position = await getCursorPosition();
        if (ended || !position || typeof position.x !== 'number' || typeof position.y !== 'number') return;
        const wanted = wantsPassthrough(lifted.current === true, overInteractive(position.x, position.y));
        if (mustSend(wanted, known)) {
          sending = wanted;
          await setPassthrough(wanted);
          sending = null;
          // After an unload the "off" sent then has the last word.
          if (!ended) known = wanted;
        }
      } catch (error) {
        if (ended) return;
        failed = true;
        clearInterval(timer);
        logFailure(FAILURE_TEXTS.passthrough, error);
        turnOff();
      } finally {
        inFlight = false;
      }
    };

    const timer = setInterval(() => void step(), CLICK_THROUGH_POLL_MS);
    void step();
    return () => {
      ended = true;
      clearInterval(timer);
      turnOff();
    };
  }, [isReady, lifted]);
}

// Keeps the pet window's click-through in step with what lies under the cursor (pet window only).
import { type RefObject, useEffect } from 'react';
import { CLICK_THROUGH_POLL_MS, INTERACTIVE_SELECTOR, insideViewport, wantsPassthrough } from '../lib/click-through';
import { FAILURE_TEXTS, logFailure } from '../lib/failure-texts';
import { getCursorPosition, isNative, setPassthrough } from '../lib/native';

const ignore = (): void => undefined;

export function useClickThrough(isReady: boolean, lifted: RefObject<boolean>): void {
  useEffect(() => {
    if (!isReady || !isNative) return undefined;
    let ended = false;
    let failed = false;
    let inFlight = false;
    let passthroughOn = false;

    const overInteractive = (x: number, y: number): boolean => {
      if (!insideViewport(x, y, window.innerWidth, window.innerHeight)) return false;
      return document.elementFromPoint(x, y)?.closest(INTERACTIVE_SELECTOR) != null;
    };

    const step = async () => {
      if (ended || failed || inFlight) return;
      inFlight = true;
      try {
        const position = await getCursorPosition();
        if (ended || !position || typeof position.x !== 'number' || typeof position.y !== 'number') return;
        const wanted = wantsPassthrough(lifted.current === true, overInteractive(position.x, position.y));
        if (wanted !== passthroughOn) {
          await setPassthrough(wanted);
          passthroughOn = wanted;
        }
      } catch (error) {
        failed = true;
        clearInterval(timer);
        logFailure(FAILURE_TEXTS.passthrough, error);
        if (passthroughOn) {
          passthroughOn = false;
          setPassthrough(false).catch(ignore);
        }
      } finally {
        inFlight = false;
      }
    };

    const timer = setInterval(() => void step(), CLICK_THROUGH_POLL_MS);
    void step();
    return () => {
      ended = true;
      clearInterval(timer);
      if (passthroughOn) {
        passthroughOn = false;
        setPassthrough(false).catch(ignore);
      }
    };
  }, [isReady, lifted]);
}

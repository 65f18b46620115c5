// The start-at-login switch: one change at a time, its result shown under the entry for a while.
import { type Dispatch, type SetStateAction, useCallback, useEffect, useRef } from 'react';
import { errorText } from '../../lib/error-text';
import { type AutostartStatus, autostartSavedText } from '../../lib/menu-rules';
import { setAutostartEnabled as saveAutostart } from '../../lib/native';

const SAVED_MESSAGE_MS = 2_600;
const FAILED_MESSAGE_MS = 3_200;

export interface AutostartDeps {
  autostartEnabled: boolean;
  setAutostartEnabled: Dispatch<SetStateAction<boolean>>;
  autostartStatus: AutostartStatus;
  setAutostartStatus: Dispatch<SetStateAction<AutostartStatus>>;
  setAutostartMessage: Dispatch<SetStateAction<string>>;
  markActivity: () => void;
}

export function useAutostart(deps: AutostartDeps) {
  const latest = useRef(deps);
  latest.current = deps;
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Guards a second click before the re-render that disables the switch. */
  const saving = useRef(false);

  const showMessage = useCallback((text: string, ms: number) => {
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    latest.current.setAutostartMessage(text);
    clearTimer.current = setTimeout(() => {
      clearTimer.current = null;
      latest.current.setAutostartMessage('');
    }, ms);
  }, []);

  const toggleAutostart = useCallback(() => {
    const d = latest.current;
    if (d.autostartStatus !== 'idle' || saving.current) return;
    const wanted = !d.autostartEnabled;
    d.markActivity();
    d.setAutostartStatus('saving');
    saving.current = true;
    saveAutostart(wanted)
      .then(
        (answer) => {
          latest.current.setAutostartEnabled(answer);
          showMessage(autostartSavedText(answer), SAVED_MESSAGE_MS);
        },
        (error: unknown) => showMessage(errorText(error), FAILED_MESSAGE_MS),
      )
      .finally(() => {
        saving.current = false;
        latest.current.setAutostartStatus('idle');
      });
  }, [showMessage]);

  useEffect(
    () => () => {
      if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    },
    [],
  );

  return { toggleAutostart };
}

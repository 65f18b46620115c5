// The start-at-login switch: one change at a time, its result shown under the entry for a while.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/error-text';
import { type AutostartStatus, autostartSavedText } from '../../lib/menu-rules';
import { setAutostartEnabled as saveAutostart } from '../../lib/native';

const SAVED_MESSAGE_MS = 2_600;
const FAILED_MESSAGE_MS = 3_200;

/** The switch reads "loading" until the start-up loads hand over the state with `loaded`. */
export function useAutostart(markActivity: () => void) {
  const [autostartEnabled, setAutostartEnabled] = useState(false);
  const [autostartStatus, setAutostartStatus] = useState<AutostartStatus>('loading');
  const [autostartMessage, setAutostartMessage] = useState('');
  const latest = useRef({ markActivity, autostartEnabled, autostartStatus });
  latest.current = { markActivity, autostartEnabled, autostartStatus };
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Guards a second click before the re-render that disables the switch. */
  const saving = useRef(false);

  const showMessage = useCallback((text: string, ms: number) => {
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    setAutostartMessage(text);
    clearTimer.current = setTimeout(() => {
      clearTimer.current = null;
      setAutostartMessage('');
    }, ms);
  }, []);

  const toggleAutostart = useCallback(() => {
    const d = latest.current;
    if (d.autostartStatus !== 'idle' || saving.current) return;
    const wanted = !d.autostartEnabled;
    d.markActivity();
    setAutostartStatus('saving');
    saving.current = true;
    saveAutostart(wanted)
      .then(
        (answer) => {
          setAutostartEnabled(answer);
          showMessage(autostartSavedText(answer), SAVED_MESSAGE_MS);
        },
        (error: unknown) => showMessage(errorText(error), FAILED_MESSAGE_MS),
      )
      .finally(() => {
        saving.current = false;
        setAutostartStatus('idle');
      });
  }, [showMessage]);

  useEffect(
    () => () => {
      if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    },
    [],
  );

  const loaded = useCallback((enabled: boolean) => {
    setAutostartEnabled(enabled);
    setAutostartStatus('idle');
  }, []);

  return { autostartEnabled, autostartStatus, autostartMessage, toggleAutostart, loaded };
}

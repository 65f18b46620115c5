// The claim bubble's own state: the formatted code, the running claim and its progress.
import { type FormEvent, useCallback, useEffect, useRef, useState } from 'react';
import {
  CLAIM_CODE_INCOMPLETE_TEXT,
  IDLE_PROGRESS,
  VALIDATING_PROGRESS,
  formatClaimCode,
  isCompleteCode,
} from '../../lib/claim-code';
import { errorText } from '../../lib/error-text';
import { claimPet } from '../../lib/native';
import type { ClaimProgress, DesktopState } from '../../lib/records';

/** A short pause after success so the last progress mark can be seen. */
const HAND_OVER_MS = 260;

export function useClaim(onClaimed: (state: DesktopState) => void) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ClaimProgress>(IDLE_PROGRESS);
  const [error, setError] = useState('');
  const mounted = useRef(true);
  const running = useRef(false);
  const handOver = useRef(onClaimed);
  handOver.current = onClaimed;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const change = useCallback((value: string) => {
    setCode(formatClaimCode(value));
    setError('');
  }, []);

  const submit = useCallback(
    (event: FormEvent) => {
      event.preventDefault();
      if (!isCompleteCode(code) || running.current) {
        setError(CLAIM_CODE_INCOMPLETE_TEXT);
        return;
      }
      running.current = true;
      setBusy(true);
      setError('');
      setProgress(VALIDATING_PROGRESS);
      claimPet(code, (next) => {
        if (mounted.current) setProgress(next);
      }).then(
        // The claim finishes even when the bubble has been closed meanwhile.
        (state) => setTimeout(() => handOver.current(state), HAND_OVER_MS),
        (failure: unknown) => {
          running.current = false;
          if (!mounted.current) return;
          setError(errorText(failure));
          setBusy(false);
        },
      );
    },
    [code],
  );

  return { code, busy, progress, error, change, submit };
}

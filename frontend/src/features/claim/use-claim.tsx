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
import { useLatest } from '../../hooks/use-latest';
import { claimPet } from '../../lib/native';
import type { ClaimProgress, DesktopState } from '../../lib/records';

/** A short pause after success so the last progress mark can be seen. */
const HAND_OVER_MS = 260;

/**
 * The root's side of a claim: it takes the new state over 260 ms after the answer, also when the
 * bubble has been closed meanwhile, so the timer lives as long as the page, not the bubble.
 */
export function useClaimHandOver(onClaimed: (state: DesktopState) => void) {
  const latest = useLatest(onClaimed);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);
  return useCallback(
    (state: DesktopState) => {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        latest.current(state);
      }, HAND_OVER_MS);
      timers.current.add(timer);
    },
    [latest],
  );
}

/** The bubble's own state; `onClaimed` gets the answer at once (the root's hand-over waits). */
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
        (state) => handOver.current(state),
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

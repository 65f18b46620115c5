// The page's two clocks, and the one way its computed delays are armed.

/**
 * Milliseconds on a clock that moves only forward, at its own pace: a change of the system time
 * (by hand, a time sync, a resume) does not move it. Every duration and deadline of the page is
 * measured on it; the wall clock (`Date.now()`) only where the time of day is meant.
 */
export const monotonicNow = (): number => performance.now();

/** Unix milliseconds of the system clock: for the time of day only. */
export const wallClockNow = (): number => Date.now();

/** The longest delay a browser timer holds; a longer one fires at once. */
export const LONGEST_TIMER_MS = 2 ** 31 - 1;

/**
 * Runs `run` once, `delayMs` from now, however long that is: a delay longer than a timer can hold
 * is waited out in several timers. Answers the function that cancels it.
 */
export function startTimer(run: () => void, delayMs: number): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const arm = (left: number) => {
    const longer = left > LONGEST_TIMER_MS;
    timer = setTimeout(longer ? () => arm(left - LONGEST_TIMER_MS) : run, longer ? LONGEST_TIMER_MS : left);
  };
  arm(delayMs);
  return () => clearTimeout(timer);
}

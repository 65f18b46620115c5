// A ref that always holds the value of the latest render, for timers and answers that outlive it.
import { useRef } from 'react';

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

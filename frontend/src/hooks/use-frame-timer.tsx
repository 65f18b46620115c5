// Steps a frame index on its own timer; starts again at frame 0 whenever `restartKey` changes.
import { useEffect, useState } from 'react';
import { startTimer } from '../lib/timers';

export type FrameStep = (index: number) => { index: number; delayMs: number } | null;

export function useFrameTimer(step: FrameStep, restartKey: string): number {
  const [frame, setFrame] = useState({ key: restartKey, index: 0 });
  const index = frame.key === restartKey ? frame.index : 0;
  const next = step(index);
  const nextIndex = next?.index;
  const delayMs = next?.delayMs;
  useEffect(() => {
    if (nextIndex === undefined || delayMs === undefined) return undefined;
    // A pack's frame time may be longer than one timer holds.
    return startTimer(() => setFrame({ key: restartKey, index: nextIndex }), delayMs);
  }, [restartKey, index, nextIndex, delayMs]);
  return index;
}

// Tests speech at every start or restart of the shown action; loads each action's lines once per pet.
import { useEffect, useRef, useState } from 'react';
import { logFailure, speechLoadFailureText } from '../../lib/failure-texts';
import { loadActionSpeech } from '../../lib/native';
import { actionRecord, petIdentity } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { monotonicNow, startTimer } from '../../lib/timers';
import { pickSpeechLine, shouldSpeak, speechCacheKey, speechDisplayMs } from './speech-rules';

export interface SpeechInputs {
  isReady: boolean;
  pet: LocalPet | null;
  /** The shown action. */
  action: string | null;
  actionNonce: number;
}

/** The line being said, empty when none. */
export function useSpeech({ isReady, pet, action, actionNonce }: SpeechInputs): string {
  const [speechText, setSpeechText] = useState('');
  const cache = useRef(new Map<string, unknown>());
  const generation = useRef(0);
  const loading = useRef(false);
  /** When the last line was said, on the monotonic clock; never at first. */
  const lastSpeechAt = useRef(Number.NEGATIVE_INFINITY);
  const cancelHide = useRef<(() => void) | null>(null);
  const petRef = useRef(pet);
  petRef.current = pet;

  const identity = petIdentity(pet);

  // A new pet forgets everything of the old one; its late answers are dropped by the generation.
  useEffect(() => {
    cancelHide.current?.();
    cancelHide.current = null;
    setSpeechText('');
    cache.current.clear();
    loading.current = false;
    generation.current += 1;
    lastSpeechAt.current = Number.NEGATIVE_INFINITY;
  }, [identity]);

  useEffect(() => {
    const current = petRef.current;
    if (!isReady || !current || !action || loading.current) return;
    const record = actionRecord(current, action);
    if (!shouldSpeak(record, lastSpeechAt.current, monotonicNow(), Math.random())) return;
    const key = speechCacheKey(current, action);
    const noted = generation.current;
    loading.current = true;
    const lines = cache.current.has(key)
      ? Promise.resolve(cache.current.get(key))
      : loadActionSpeech(action, record).then((answer: unknown) => {
          cache.current.set(key, answer);
          return answer;
        });
    lines
      .then(
        (answer) => {
          if (noted !== generation.current) return;
          const line = pickSpeechLine(answer, Math.random());
          if (line === null) return;
          lastSpeechAt.current = monotonicNow();
          cancelHide.current?.();
          setSpeechText(line);
          cancelHide.current = startTimer(() => {
            cancelHide.current = null;
            setSpeechText('');
          }, speechDisplayMs(line));
        },
        (error: unknown) => logFailure(speechLoadFailureText(action), error),
      )
      .finally(() => {
        if (noted === generation.current) loading.current = false;
      });
  }, [isReady, identity, action, actionNonce]);

  useEffect(
    () => () => {
      cancelHide.current?.();
    },
    [],
  );

  return speechText;
}

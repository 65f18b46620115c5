// When the pet speaks, which line it says and for how long.
import { petIdentity } from '../../lib/pet-actions';
import type { LocalAction, LocalPet } from '../../lib/records';

export const SPEECH_MIN_MS = 2_600;
export const SPEECH_MAX_MS = 5_200;
const SPEECH_BASE_MS = 1_900;
const SPEECH_PER_CHAR_MS = 115;

/** A number, a numeric text as its number, null as 0; anything else is not a number. */
function readNumber(value: unknown): number {
  if (value === null) return 0;
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

export function shouldSpeak(action: LocalAction | undefined, lastSpeechAt: number, now: number, r: number): boolean {
  if (!action || typeof action.speechPath !== 'string' || action.speechPath === '') return false;
  const p = readNumber(action.speechTriggerProbability);
  const cooldown = readNumber(action.speechCooldownMs);
  if (!Number.isFinite(p) || p <= 0 || p > 1) return false;
  if (!Number.isFinite(cooldown) || cooldown < 0) return false;
  if (Number.isFinite(lastSpeechAt) && now - lastSpeechAt < cooldown) return false;
  return Number.isFinite(r) && r >= 0 && r < p;
}

/** One line by weight; lines without text or without a positive weight are never said. */
export function pickSpeechLine(lines: unknown, r: number): string | null {
  if (!Array.isArray(lines)) return null;
  const candidates = lines
    .map((line: unknown) => {
      const fields = typeof line === 'object' && line !== null ? (line as Record<string, unknown>) : {};
      return { text: typeof fields.text === 'string' ? fields.text.trim() : '', weight: readNumber(fields.weight) };
    })
    .filter((line) => line.text !== '' && Number.isFinite(line.weight) && line.weight > 0);
  const last = candidates.at(-1);
  if (!last) return null;
  const total = candidates.reduce((sum, line) => sum + line.weight, 0);
  let x = Math.min(Math.max(Number.isFinite(r) ? r : 0, 0), 1 - Number.EPSILON) * total;
  for (const line of candidates) {
    x -= line.weight;
    if (x < 0) return line.text;
  }
  return last.text;
}

export function speechDisplayMs(text: unknown): number {
  const chars = typeof text === 'string' ? [...text.trim()].length : 0;
  return Math.min(SPEECH_MAX_MS, Math.max(SPEECH_MIN_MS, SPEECH_BASE_MS + SPEECH_PER_CHAR_MS * chars));
}

/** Lines are kept per pet, pack version and action. */
export function speechCacheKey(pet: LocalPet, actionName: string): string {
  return `${petIdentity(pet)}:${actionName}`;
}

// Reading rules of the page's own settings, kept free of storage so tables can drive them.

export const PET_SCALE_MIN = 0.8;
export const PET_SCALE_MAX = 3;
export const PET_SCALE_DEFAULT = 1;
export const UPDATE_SNOOZE_MS = 86_400_000;

const ON_TEXT = 'true';
const OFF_TEXT = 'false';

/** Only the exact text "true" switches a stored flag on. */
export function flagFromText(text: string | null): boolean {
  return text === ON_TEXT;
}

export function flagToText(flag: boolean): string {
  return flag ? ON_TEXT : OFF_TEXT;
}

export function clampPetScale(scale: number): number {
  if (!Number.isFinite(scale)) return PET_SCALE_DEFAULT;
  return Math.min(PET_SCALE_MAX, Math.max(PET_SCALE_MIN, scale));
}

/** A stored scale: a finite number is clamped, anything else (also an empty text) is 1. */
export function petScaleFromText(text: string | null): number {
  if (text === null || text.trim() === '') return PET_SCALE_DEFAULT;
  const value = Number(text);
  return Number.isFinite(value) ? clampPetScale(value) : PET_SCALE_DEFAULT;
}

/** The shortest decimal text of the clamped scale. */
export function petScaleToText(scale: number): string {
  return String(clampPetScale(scale));
}

export interface UpdateSnooze {
  version: string;
  until: number;
}

export function snoozeFor(version: string, now: number): UpdateSnooze {
  return { version, until: now + UPDATE_SNOOZE_MS };
}

/** The prompt is held back only by a readable snooze of this very version that has not run out. */
export function promptAllowedBy(storedText: string | null, version: string, now: number): boolean {
  if (storedText === null) return true;
  let record: unknown;
  try {
    record = JSON.parse(storedText);
  } catch {
    return true;
  }
  if (typeof record !== 'object' || record === null) return true;
  const { version: snoozedVersion, until } = record as Partial<UpdateSnooze>;
  return !(snoozedVersion === version && typeof until === 'number' && until > now);
}

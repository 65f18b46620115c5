// The scale buttons' step: two decimals so that repeated steps never drift.
import { clampPetScale } from '../lib/settings';

export const PET_SCALE_STEP = 0.1;

export function steppedPetScale(scale: number, step: number): number {
  return clampPetScale(Math.round((scale + step) * 100) / 100);
}

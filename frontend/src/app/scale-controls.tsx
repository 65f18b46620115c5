// The shrink and enlarge buttons under the pet.
import { Minus, Plus } from '@phosphor-icons/react';
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../lib/settings';
import { PET_SCALE_STEP } from './pet-scale';

interface ScaleControlsProps {
  scale: number;
  onStep: (step: number) => void;
}

export function ScaleControls({ scale, onStep }: ScaleControlsProps) {
  return (
    <div className="pet-scale-controls" data-window-interactive="" role="group" aria-label="桌宠大小">
      <button
        type="button"
        aria-label="缩小桌宠"
        title="缩小"
        disabled={scale <= PET_SCALE_MIN}
        onClick={() => onStep(-PET_SCALE_STEP)}
      >
        <Minus size={15} weight="bold" />
      </button>
      <button
        type="button"
        aria-label="放大桌宠"
        title="放大"
        disabled={scale >= PET_SCALE_MAX}
        onClick={() => onStep(PET_SCALE_STEP)}
      >
        <Plus size={15} weight="bold" />
      </button>
    </div>
  );
}

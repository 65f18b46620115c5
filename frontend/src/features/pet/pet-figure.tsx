// The pet button. For now it shows the pet's cover, or the built-in picture without a pet.
import type { CSSProperties } from 'react';
import { petFigureStyleVariables } from '../../app/stage-style';
import { toAssetUrl } from '../../lib/native';
import type { LocalPet } from '../../lib/records';

const BUILT_IN_PICTURE = '/assets/cat-waving.png';
const BUILT_IN_SITTING = '/assets/cat-sitting.png';
const FIGURE_LABEL = '桌宠；单击互动，双击轻抚，长按摸头，拖动可以拎起，右键打开动作菜单';
const FALLBACK_NAME = '桌宠';

interface PetFigureProps {
  pet: LocalPet | null;
  scale: number;
  lifted: boolean;
}

export function PetFigure({ pet, scale, lifted }: PetFigureProps) {
  const picture = pet?.coverPath ? toAssetUrl(pet.coverPath) : pet ? BUILT_IN_SITTING : BUILT_IN_PICTURE;
  return (
    <button
      type="button"
      className={lifted ? 'pet-figure is-lifted' : 'pet-figure'}
      data-window-interactive=""
      aria-label={FIGURE_LABEL}
      style={petFigureStyleVariables(scale) as CSSProperties}
    >
      <img src={picture} alt={pet?.name || FALLBACK_NAME} draggable={false} />
    </button>
  );
}

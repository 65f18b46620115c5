// One row of an old-style sprite sheet, always looping.
import type { CSSProperties } from 'react';
import { useFrameTimer } from '../../hooks/use-frame-timer';
import { toAssetUrl } from '../../lib/native';
import { actionDisplayName } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { SPRITE_LABEL_JOIN } from './action-sprite';
import { fitSpriteBox, legacyBackground, legacyLayout, nextLegacyFrame } from './sprite-rules';

interface LegacySpriteProps {
  pet: LocalPet;
  action: string | null;
  scale: number;
}

export function LegacySprite({ pet, action, scale }: LegacySpriteProps) {
  const layout = legacyLayout(pet, action);
  const index = useFrameTimer((at) => (layout ? nextLegacyFrame(layout, at) : null), String(action));
  if (!layout || !pet.resourcePath) return null;
  const box = fitSpriteBox(layout.frameWidth, layout.frameHeight, scale);
  const background = legacyBackground(layout, index);
  const style: CSSProperties = {
    width: `${box.width}px`,
    height: `${box.height}px`,
    backgroundImage: `url("${toAssetUrl(pet.resourcePath)}")`,
    backgroundSize: background.size,
    backgroundPosition: background.position,
  };
  const name = action ?? pet.defaultAction;
  return (
    <div
      className="legacy-sprite"
      role="img"
      aria-label={`${pet.name}${SPRITE_LABEL_JOIN}${actionDisplayName(pet, name)}`}
      style={style}
    />
  );
}

// One row of an old-style sprite sheet, always looping.
import type { CSSProperties } from 'react';
import { useFrameTimer } from '../../hooks/use-frame-timer';
import { toAssetUrl } from '../../lib/native';
import { actionDisplayName } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { SPRITE_LABEL_JOIN } from './action-sprite';
import { fitSpriteBox, legacyBackground, legacyLayout, nextLegacyFrame, spriteStyle } from './sprite-rules';

interface LegacySpriteProps {
  pet: LocalPet;
  action: string | null;
  scale: number;
}

export function LegacySprite({ pet, action, scale }: LegacySpriteProps) {
  const layout = legacyLayout(pet, action);
  const index = useFrameTimer((at) => (layout ? nextLegacyFrame(layout, at) : null), String(action));
  if (!layout || !pet.resourcePath) return null;
  const style: CSSProperties = spriteStyle(
    fitSpriteBox(layout.frameWidth, layout.frameHeight, scale),
    toAssetUrl(pet.resourcePath),
    legacyBackground(layout, index),
  );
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

// One sprite strip of the pet, played frame by frame.
import type { CSSProperties } from 'react';
import { useFrameTimer } from '../../hooks/use-frame-timer';
import { toAssetUrl } from '../../lib/native';
import { actionDisplayName, frameCountOf } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import { figureRecord, fitSpriteBox, mirroredFor, nextStripFrame, spriteStyle, stripBackground } from './sprite-rules';

interface ActionSpriteProps {
  pet: LocalPet;
  action: string | null;
  facing: 'left' | 'right';
  scale: number;
}

export const SPRITE_LABEL_JOIN = '正在';

export function ActionSprite({ pet, action, facing, scale }: ActionSpriteProps) {
  const shown = figureRecord(pet, action);
  const record = shown?.record;
  const index = useFrameTimer((at) => nextStripFrame(record, at), `${shown?.name}|${record?.spritePath}`);
  if (!shown || !record?.spritePath) return null;
  const style: CSSProperties = spriteStyle(
    fitSpriteBox(record.frameWidth, record.frameHeight, scale),
    toAssetUrl(record.spritePath),
    stripBackground(frameCountOf(record), index),
  );
  return (
    <div
      className={mirroredFor(record, shown.name, facing) ? 'action-sprite is-mirrored' : 'action-sprite'}
      role="img"
      aria-label={`${pet.name}${SPRITE_LABEL_JOIN}${actionDisplayName(pet, shown.name)}`}
      style={style}
    />
  );
}

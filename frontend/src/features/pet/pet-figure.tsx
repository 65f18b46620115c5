// The pet button: plays the shown action and takes the pointer gestures.
import type { CSSProperties, MouseEvent, PointerEvent } from 'react';
// eslint-disable-next-line import-x/no-restricted-paths -- the figure's size variables come from the stage's one scale rule; it belongs in src/lib/ once the stage style moves there.
import { petFigureStyleVariables } from '../../app/stage-style';
import { toAssetUrl } from '../../lib/native';
import type { LocalPet } from '../../lib/records';
import { ActionSprite } from './action-sprite';
import { LegacySprite } from './legacy-sprite';
import { figureView } from './sprite-rules';

const FIGURE_LABEL = '桌宠；单击互动，双击轻抚，长按摸头，拖动可以拎起，右键打开动作菜单';
const FALLBACK_NAME = '桌宠';

export interface PetFigureProps {
  pet: LocalPet | null;
  lifted: boolean;
  action: string | null;
  facing: 'left' | 'right';
  actionNonce: number;
  scale: number;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerUp: (event: PointerEvent<HTMLElement>) => void;
  onPointerCancel: (event: PointerEvent<HTMLElement>) => void;
  onContextMenu: (event: MouseEvent<HTMLElement>) => void;
}

export function PetFigure(props: PetFigureProps) {
  const { pet, lifted, action, facing, actionNonce, scale } = props;
  const view = figureView(pet, action, lifted);
  let child;
  if (view.kind === 'strip' && pet) {
    // A new element per start of an action, so that every start plays from frame 0.
    child = <ActionSprite key={`${action}|${actionNonce}`} pet={pet} action={action} facing={facing} scale={scale} />;
  } else if (view.kind === 'still') {
    child = <img src={toAssetUrl(view.path)} alt={pet?.name || FALLBACK_NAME} draggable={false} />;
  } else if (view.kind === 'legacy' && pet) {
    child = <LegacySprite pet={pet} action={action} scale={scale} />;
  } else {
    child = <img src={view.kind === 'built-in' ? view.path : ''} alt={FALLBACK_NAME} draggable={false} />;
  }
  return (
    <button
      type="button"
      className={lifted ? 'pet-figure is-lifted' : 'pet-figure'}
      data-window-interactive=""
      aria-label={FIGURE_LABEL}
      style={petFigureStyleVariables(scale) as CSSProperties}
      onPointerDown={props.onPointerDown}
      onPointerMove={props.onPointerMove}
      onPointerUp={props.onPointerUp}
      onPointerCancel={props.onPointerCancel}
      onContextMenu={props.onContextMenu}
    >
      {child}
    </button>
  );
}

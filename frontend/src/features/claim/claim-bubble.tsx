// The claim panel's frame; its form and progress are built on top of it.
import { X } from '@phosphor-icons/react';

const CLOSE_BUBBLE = '关闭领取框';
const CLOSE_APP = '关闭应用';

interface ClaimBubbleProps {
  hasPet: boolean;
  onCancel: () => void;
  onCloseApp: () => void;
}

export function ClaimBubble({ hasPet, onCancel, onCloseApp }: ClaimBubbleProps) {
  const label = hasPet ? CLOSE_BUBBLE : CLOSE_APP;
  return (
    <section className="claim-bubble" data-window-interactive="">
      <button type="button" className="bubble-close" aria-label={label} title={label} onClick={hasPet ? onCancel : onCloseApp}>
        <X size={18} weight="bold" />
      </button>
    </section>
  );
}

// The pet menu's frame; its entries are built on top of it.
import { X } from '@phosphor-icons/react';

const CLOSE_MENU = '关闭菜单';

interface PetMenuProps {
  petName: string;
  appVersion: string;
  onClose: () => void;
}

export function PetMenu({ petName, appVersion, onClose }: PetMenuProps) {
  return (
    <div className="pet-menu" data-window-interactive="">
      <div className="pet-menu-heading">
        <strong>{petName}</strong>
        {appVersion ? <span className="pet-menu-version">{appVersion}</span> : null}
      </div>
      <button type="button" className="menu-close" aria-label={CLOSE_MENU} title={CLOSE_MENU} onClick={onClose}>
        <X size={16} />
      </button>
    </div>
  );
}

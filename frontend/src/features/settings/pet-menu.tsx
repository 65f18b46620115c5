// The pet's menu: the action list, the two switches, the quick tools and the application actions.
import {
  ArrowClockwise,
  ArrowSquareOut,
  CaretLeft,
  CaretRight,
  CloudArrowDown,
  NotePencil,
  PersonSimpleWalk,
  PlayCircle,
  Power,
  Rocket,
  Selection,
  X,
} from '@phosphor-icons/react';
import { useMemo, useState } from 'react';
import {
  type AutostartStatus,
  autostartText,
  buildActionGroups,
  captureMenuLabel,
  smartToggleDisabled,
  todoMenuLabel,
  updateMenuEntry,
} from '../../lib/menu-rules';
import { closeAppWindow, openHomepageOrLog } from '../../lib/native';
import { actionDisplayName } from '../../lib/pet-actions';
import type { LocalPet } from '../../lib/records';
import type { UpdateStatus } from '../../lib/update-rules';

const CLOSE_MENU = '关闭菜单';
const BACK = '返回上一级菜单';
const ACTIONS = '动作';
const DEFAULT_ENTRY = '恢复待机';

export interface PetMenuProps {
  pet: LocalPet;
  appVersion: string;
  selectedAction: string | null;
  smartEnabled: boolean;
  canSmartWalk: boolean;
  smartUnavailableReason: string;
  autostartEnabled: boolean;
  autostartStatus: AutostartStatus;
  autostartMessage: string;
  updateStatus: UpdateStatus;
  updateAvailable: boolean;
  updateMessage: string;
  screenshotStatus: 'idle' | 'capturing';
  incompleteTodoCount: number;
  onDefaultAction: () => void;
  onAction: (name: string) => void;
  onSmartToggle: () => void;
  onAutostartToggle: () => void;
  onTodo: () => void;
  onScreenshot: () => void;
  onCheckUpdate: () => void;
  onReplace: () => void;
  onClose: () => void;
}

export function PetMenu(props: PetMenuProps) {
  const { pet } = props;
  const [actionView, setActionView] = useState(false);
  const groups = useMemo(() => buildActionGroups(pet), [pet]);
  return (
    <div
      className={actionView ? 'pet-menu is-action-submenu' : 'pet-menu'}
      data-window-interactive=""
      role="menu"
      aria-label={`${pet.name}${actionView ? '的动作' : '的设置'}`}
    >
      {actionView ? (
        <ActionView {...props} groups={groups} onBack={() => setActionView(false)} />
      ) : (
        <MainView {...props} hasActions={groups.length > 0} onActions={() => setActionView(true)} />
      )}
      <button type="button" className="menu-close" aria-label={CLOSE_MENU} title={CLOSE_MENU} onClick={props.onClose}>
        <X size={16} />
      </button>
    </div>
  );
}

function MainView(props: PetMenuProps & { hasActions: boolean; onActions: () => void }) {
  const { pet, appVersion } = props;
  const todo = todoMenuLabel(props.incompleteTodoCount);
  const capturing = props.screenshotStatus === 'capturing';
  const capture = captureMenuLabel(capturing);
  const update = updateMenuEntry(props.updateStatus, props.updateAvailable);
  const updateClasses = ['menu-icon-button', 'update-menu-button', props.updateAvailable ? 'has-update has-notice' : '']
    .filter(Boolean)
    .join(' ');
  const switchClass = (base: string, on: boolean) => `pet-menu-button ${base}${on ? ' is-enabled' : ''}`;
  return (
    <>
      <div className="pet-menu-heading">
        <strong>{pet.name}</strong>
        {appVersion ? (
          <span className="pet-menu-version" title={`客户端版本 v ${appVersion}`}>
            {`v${appVersion}`}
          </span>
        ) : null}
      </div>
      {props.hasActions ? (
        <button type="button" className="pet-menu-button action-menu-trigger" role="menuitem" aria-haspopup="menu" aria-expanded={false} onClick={props.onActions}>
          <PlayCircle size={17} />
          <span>{ACTIONS}</span>
          <CaretRight size={15} weight="bold" className="menu-trailing-icon" />
        </button>
      ) : null}
      <div className="menu-divider" />
      <button
        type="button"
        className={switchClass('smart-action-toggle', props.smartEnabled)}
        role="menuitemcheckbox"
        aria-checked={props.smartEnabled}
        disabled={smartToggleDisabled(props.canSmartWalk, props.smartEnabled)}
        title={props.canSmartWalk ? undefined : props.smartUnavailableReason}
        onClick={props.onSmartToggle}
      >
        <PersonSimpleWalk weight="bold" />
        <span>智能行动</span>
        <span className="smart-action-indicator" aria-hidden="true" />
      </button>
      <div className="menu-divider" />
      <button
        type="button"
        className={switchClass('autostart-toggle', props.autostartEnabled)}
        role="menuitemcheckbox"
        aria-checked={props.autostartEnabled}
        disabled={props.autostartStatus !== 'idle'}
        onClick={props.onAutostartToggle}
      >
        <Rocket weight="bold" />
        <span>{autostartText(props.autostartStatus)}</span>
        <span className="smart-action-indicator" aria-hidden="true" />
      </button>
      {props.autostartMessage ? (
        <p className="update-menu-message autostart-menu-message" role="status">
          {props.autostartMessage}
        </p>
      ) : null}
      <div className="menu-divider" />
      <div className="menu-quick-actions" role="group" aria-label="快捷工具">
        <button
          type="button"
          className={props.incompleteTodoCount > 0 ? 'menu-icon-button todo-menu-button has-notice' : 'menu-icon-button todo-menu-button'}
          aria-label={todo.label}
          title={todo.title}
          onClick={props.onTodo}
        >
          <NotePencil size={18} weight="bold" />
        </button>
        <button
          type="button"
          className="menu-icon-button screenshot-menu-button"
          aria-label={capture.label}
          title={capture.title}
          disabled={capturing}
          onClick={props.onScreenshot}
        >
          <Selection size={18} weight="bold" />
        </button>
        <button
          type="button"
          className={updateClasses}
          aria-label={update.label}
          title={update.title}
          disabled={update.disabled}
          onClick={props.onCheckUpdate}
        >
          <CloudArrowDown size={18} weight={props.updateAvailable ? 'fill' : 'regular'} />
        </button>
      </div>
      {props.updateMessage ? (
        <p className="update-menu-message" role="status">
          {props.updateMessage}
        </p>
      ) : null}
      <div className="menu-divider" />
      <div className="menu-quick-actions menu-app-actions" role="group" aria-label="应用操作">
        <button
          type="button"
          className="menu-icon-button"
          aria-label="打开主页"
          title="打开主页"
          onClick={() => {
            props.onClose();
            void openHomepageOrLog();
          }}
        >
          <ArrowSquareOut size={18} />
        </button>
        <button type="button" className="menu-icon-button" aria-label="更换桌宠" title="更换桌宠" onClick={props.onReplace}>
          <ArrowClockwise size={18} />
        </button>
        <button
          type="button"
          className="menu-icon-button is-danger"
          aria-label="退出应用"
          title="退出应用"
          onClick={() => void closeAppWindow()}
        >
          <Power size={18} />
        </button>
      </div>
    </>
  );
}

function ActionView(props: PetMenuProps & { groups: ReturnType<typeof buildActionGroups>; onBack: () => void }) {
  const { pet, selectedAction } = props;
  const entry = (key: string, label: string, active: boolean, onClick: () => void) => (
    <button
      key={key}
      type="button"
      className={active ? 'pet-menu-button action-menu-item is-active' : 'pet-menu-button action-menu-item'}
      role="menuitem"
      aria-current={active ? 'true' : undefined}
      onClick={onClick}
    >
      <PlayCircle size={17} weight={active ? 'fill' : 'regular'} />
      <span>{label}</span>
    </button>
  );
  return (
    <>
      <div className="submenu-heading">
        <button type="button" className="submenu-back" aria-label={BACK} title={BACK} onClick={props.onBack}>
          <CaretLeft size={15} weight="bold" />
        </button>
        <strong>{ACTIONS}</strong>
      </div>
      <div className="action-list" role="menu" aria-label="桌宠动作">
        {entry('default', DEFAULT_ENTRY, selectedAction === null, props.onDefaultAction)}
        {props.groups.map((group) => (
          <section key={group.key} className="action-list-section" role="group" aria-label={group.label}>
            <div className="action-list-label">{group.label}</div>
            {group.actions.map((name) =>
              entry(name, actionDisplayName(pet, name), selectedAction === name, () => props.onAction(name)),
            )}
          </section>
        ))}
      </div>
    </>
  );
}

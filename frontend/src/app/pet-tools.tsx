// The column of round tool buttons beside the pet.
import { Gear, NotePencil, PawPrint, Selection, X } from '@phosphor-icons/react';

const TODO_LABEL = '离线待办';
const BADGE_COUNT_MAX = 9;

interface PetToolsProps {
  /** Display name of the running manual action, or null when none runs. */
  activeActionName: string | null;
  onStopAction: () => void;
  openTodoCount: number;
  todoOpen: boolean;
  menuOpen: boolean;
  capturing: boolean;
  updateAvailable: boolean;
  onTodo: () => void;
  onCapture: () => void;
  onReplace: () => void;
  onSettings: () => void;
}

export function PetTools(props: PetToolsProps) {
  const { openTodoCount } = props;
  const todoLabel = openTodoCount > 0 ? `${TODO_LABEL}，${openTodoCount} 件未完成` : TODO_LABEL;
  return (
    <div className={props.activeActionName === null ? 'pet-tools' : 'pet-tools has-active-action'} data-window-interactive="">
      {props.activeActionName === null ? null : (
        <button
          type="button"
          className="stop-action-button"
          aria-label={`结束动作：${props.activeActionName}`}
          title={`结束“${props.activeActionName}”并恢复默认`}
          onClick={props.onStopAction}
        >
          <X size={15} weight="bold" />
        </button>
      )}
      <button
        type="button"
        className={openTodoCount > 0 ? 'todo-tool-button has-todos' : 'todo-tool-button'}
        aria-label={todoLabel}
        aria-expanded={props.todoOpen}
        title={TODO_LABEL}
        onClick={props.onTodo}
      >
        <NotePencil size={17} weight="bold" />
        {openTodoCount > 0 ? <span>{Math.min(openTodoCount, BADGE_COUNT_MAX)}</span> : null}
      </button>
      <button
        type="button"
        className="screenshot-tool-button"
        aria-label="区域截屏"
        title="区域截屏"
        disabled={props.capturing}
        onClick={props.onCapture}
      >
        <Selection size={16} weight="bold" />
      </button>
      <button type="button" className="replace-pill" aria-label="更换桌宠" title="更换桌宠" onClick={props.onReplace}>
        <PawPrint size={15} weight="fill" />
      </button>
      <button
        type="button"
        className={props.updateAvailable ? 'settings-button has-update' : 'settings-button'}
        aria-label="桌宠设置"
        aria-expanded={props.menuOpen}
        title="桌宠设置"
        onClick={props.onSettings}
      >
        <Gear size={18} weight="bold" />
      </button>
    </div>
  );
}

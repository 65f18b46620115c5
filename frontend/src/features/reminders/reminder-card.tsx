// The card of a due reminder.
import { Bell, Check, Clock, Eye, EyeSlash, X } from '@phosphor-icons/react';
import type { TodoItem } from '../../lib/records';
import { formatTodoTime, reminderTitle, repeatLabel } from '../../lib/todo-rules';

const DISMISS = '知道了';

interface ReminderCardProps {
  todo: TodoItem;
  onDismiss: () => void;
  onComplete: () => void;
  onOpen: () => void;
}

export function ReminderCard({ todo, onDismiss, onComplete, onOpen }: ReminderCardProps) {
  const hidden = todo.reminderContentHidden;
  const repeats = todo.reminderRepeatMinutes !== null && todo.reminderRepeatMinutes !== undefined;
  return (
    <section
      className={hidden ? 'todo-reminder is-content-hidden' : 'todo-reminder'}
      data-window-interactive=""
      role="alert"
      aria-labelledby="todo-reminder-title"
    >
      <button type="button" className="bubble-close" aria-label={DISMISS} title={DISMISS} onClick={onDismiss}>
        <X size={17} weight="bold" />
      </button>
      <span className="todo-reminder-icon">{hidden ? <EyeSlash size={23} weight="fill" /> : <Bell size={23} weight="fill" />}</span>
      <span className="todo-reminder-kicker">{hidden ? '隐私待办提醒' : '待办提醒'}</span>
      <h2 id="todo-reminder-title">{reminderTitle(todo)}</h2>
      {hidden ? (
        <p className="todo-reminder-private-note">打开待办面板并点击显示按钮后才能查看内容</p>
      ) : (
        <>
          <p className="todo-reminder-time">
            <Clock size={14} />
            {`完成时间 ${formatTodoTime(todo.dueAt, true)}`}
          </p>
          {repeats ? <p className="todo-reminder-repeat">{`未完成将${repeatLabel(todo.reminderRepeatMinutes)}提醒`}</p> : null}
        </>
      )}
      <div className="todo-reminder-actions">
        <button type="button" onClick={onDismiss}>
          {DISMISS}
        </button>
        {hidden ? (
          <button type="button" className="is-primary" onClick={onOpen}>
            <Eye size={15} weight="bold" />
            打开待办
          </button>
        ) : (
          <button type="button" className="is-primary" onClick={onComplete}>
            <Check size={15} weight="bold" />
            标记完成
          </button>
        )}
      </div>
    </section>
  );
}

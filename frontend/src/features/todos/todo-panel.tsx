// The offline to-do panel: the quick form with its optional schedule, and the list.
import {
  Bell,
  CalendarBlank,
  Check,
  Clock,
  Eye,
  EyeSlash,
  ListChecks,
  NotePencil,
  PencilSimple,
  Plus,
  Trash,
  X,
} from '@phosphor-icons/react';
import type { TodoItem } from '../../lib/records';
import {
  REMINDER_LEAD_OPTIONS,
  REMINDER_REPEAT_OPTIONS,
  type TodoDraft,
  displayOrder,
  formatTodoTime,
  hasDueTime,
  isOpen,
  leadLabel,
  openCount,
  repeatLabel,
  toDateTimeInputValue,
} from '../../lib/todo-rules';
import { useTodoForm } from './use-todo-form';

const CLOSE_TODOS = '关闭待办';
const HIDDEN_NAME = '隐藏待办';
const SHORTCUTS: ReadonlyArray<[string, number]> = [
  ['30分钟后', 30],
  ['1小时后', 60],
  ['明天此时', 1440],
];

interface TodoPanelProps {
  todos: TodoItem[];
  onSave: (draft: TodoDraft) => Promise<void>;
  onToggle: (item: TodoItem) => void;
  onDelete: (item: TodoItem) => void;
  onClose: () => void;
  onTypingChange: (typing: boolean) => void;
}

export function TodoPanel({ todos, onSave, onToggle, onDelete, onClose, onTypingChange }: TodoPanelProps) {
  const f = useTodoForm(onSave, onTypingChange);
  const { form } = f;
  const editing = form.editingId !== null;
  return (
    <section className="todo-panel" data-window-interactive="" aria-labelledby="todo-title">
      <header className="todo-panel-header">
        <span className="todo-heading-icon">
          <ListChecks size={21} weight="fill" />
        </span>
        <div>
          <h2 id="todo-title">离线待办</h2>
          <p>{`仅保存在这台电脑 · ${openCount(todos)} 件未完成`}</p>
        </div>
        <button type="button" className="todo-close" aria-label={CLOSE_TODOS} title={CLOSE_TODOS} onClick={onClose}>
          <X size={17} weight="bold" />
        </button>
      </header>
      <form className="todo-form" onSubmit={f.submit}>
        <div className="todo-quick-row">
          <input
            ref={f.inputRef}
            type="text"
            placeholder="快速记下一句话…"
            aria-label="待办内容"
            value={form.title}
            disabled={f.saving}
            onChange={(event) => f.changeTitle(event.target.value, (event.nativeEvent as InputEvent).isComposing === true)}
            onCompositionStart={f.startComposition}
            onCompositionEnd={f.endComposition}
            onFocus={() => f.setInputFocused(true)}
            onBlur={() => f.setInputFocused(false)}
          />
          <button
            type="submit"
            aria-label={editing ? '保存修改' : '添加待办'}
            title={editing ? '保存修改' : '添加待办'}
            disabled={f.saving || form.title.trim() === ''}
          >
            {editing ? <Check size={18} weight="bold" /> : <Plus size={18} weight="bold" />}
          </button>
        </div>
        <div className="todo-form-tools">
          <button type="button" className={form.scheduled ? 'is-active' : undefined} onClick={f.toggleSchedule}>
            <CalendarBlank size={14} weight={form.scheduled ? 'fill' : 'regular'} />
            {form.scheduled ? '已设置时间' : '设置完成时间'}
          </button>
          {editing ? (
            <button type="button" onClick={f.cancelEdit}>
              取消修改
            </button>
          ) : null}
        </div>
        {form.scheduled ? (
          <div className="todo-schedule-fields">
            <label className="todo-due-field">
              <span>
                <Clock size={13} />
                完成时间
              </span>
              <input
                type="datetime-local"
                value={form.dueText}
                min={editing ? undefined : toDateTimeInputValue(f.now)}
                onChange={(event) => f.change({ dueText: event.target.value })}
              />
            </label>
            <div className="todo-time-shortcuts" aria-label="快捷完成时间">
              {SHORTCUTS.map(([label, minutes]) => (
                <button key={label} type="button" onClick={() => f.setDueIn(minutes)}>
                  {label}
                </button>
              ))}
            </div>
            <label className="todo-reminder-enabled">
              <input type="checkbox" checked={form.remind} onChange={(event) => f.setRemind(event.target.checked)} />
              <Bell size={12} weight={form.remind ? 'fill' : 'regular'} />
              到时间提醒我
            </label>
            {form.remind ? (
              <div className="todo-reminder-settings">
                <label>
                  提醒时间
                  <select value={form.lead} onChange={(event) => f.change({ lead: event.target.value })}>
                    {REMINDER_LEAD_OPTIONS.map((option) => (
                      <option key={option.label} value={String(option.value)}>
                        {option.label}
                      </option>
                    ))}
                  </select>
                </label>
                <label>
                  提醒频率
                  <select value={form.repeat} onChange={(event) => f.change({ repeat: event.target.value })}>
                    {REMINDER_REPEAT_OPTIONS.map((option) => (
                      <option key={option.label} value={option.value === null ? '' : String(option.value)}>
                        {option.label}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="todo-privacy-toggle">
                  <input type="checkbox" checked={form.hide} onChange={(event) => f.change({ hide: event.target.checked })} />
                  <EyeSlash size={12} />
                  提醒时隐藏内容
                </label>
                {form.hide ? <p className="todo-privacy-note">提醒只显示有事项待完成，标题需在待办面板手动显示</p> : null}
              </div>
            ) : null}
          </div>
        ) : null}
        {f.formError ? (
          <p className="todo-form-error" role="alert">
            {f.formError}
          </p>
        ) : null}
      </form>
      <div className="todo-list" aria-label="待办列表">
        {todos.length === 0 ? (
          <div className="todo-empty">
            <NotePencil size={26} weight="duotone" />
            <strong>还没有待办</strong>
            <span>想到什么，先记一句就好</span>
          </div>
        ) : (
          displayOrder(todos).map((item) => (
            <TodoRow
              key={item.id}
              item={item}
              now={f.now}
              hidden={item.reminderContentHidden && !f.revealed.has(item.id)}
              revealed={f.revealed.has(item.id)}
              confirming={f.deleteAsked === item.id}
              onToggle={() => onToggle(item)}
              onReveal={() => f.toggleRevealed(item.id)}
              onEdit={() => f.startEdit(item)}
              onAskDelete={() => f.setDeleteAsked(item.id)}
              onCancelDelete={() => f.setDeleteAsked(null)}
              onDelete={() => {
                f.setDeleteAsked(null);
                onDelete(item);
              }}
            />
          ))
        )}
      </div>
    </section>
  );
}

interface TodoRowProps {
  item: TodoItem;
  now: number;
  hidden: boolean;
  revealed: boolean;
  confirming: boolean;
  onToggle: () => void;
  onReveal: () => void;
  onEdit: () => void;
  onAskDelete: () => void;
  onCancelDelete: () => void;
  onDelete: () => void;
}

function TodoRow({ item, now, hidden, revealed, confirming, ...on }: TodoRowProps) {
  const done = !isOpen(item);
  const name = hidden ? HIDDEN_NAME : item.title;
  const classes = ['todo-item', done ? 'is-complete' : '', hidden ? 'is-content-hidden' : ''].filter(Boolean).join(' ');
  const overdue = hasDueTime(item) && !done && (item.dueAt as number) < now;
  const hasLead = item.reminderMinutes !== null && item.reminderMinutes !== undefined;
  return (
    <article className={classes}>
      <button type="button" className="todo-check" aria-label={`${done ? '恢复' : '完成'}${name}`} onClick={on.onToggle}>
        {done ? <Check size={12} weight="bold" /> : null}
      </button>
      <div className="todo-item-content">
        <strong>{hidden ? '已隐藏待办内容' : item.title}</strong>
        <div className="todo-item-meta">
          {item.createdAt ? <span>{`记录于 ${formatTodoTime(item.createdAt, false)}`}</span> : null}
          {hasDueTime(item) ? (
            <span className={overdue ? 'is-overdue' : undefined}>{`完成于 ${formatTodoTime(item.dueAt, true)}`}</span>
          ) : null}
          {hasLead ? <span>{`${leadLabel(item.reminderMinutes)} · ${repeatLabel(item.reminderRepeatMinutes)}`}</span> : null}
          {done ? <span>{`实际完成 ${formatTodoTime(item.completedAt, true)}`}</span> : null}
          {item.reminderContentHidden ? (
            <span className="todo-private-meta">
              <EyeSlash size={9} />
              提醒内容隐藏
            </span>
          ) : null}
        </div>
      </div>
      {confirming ? (
        <div className="todo-delete-confirm" aria-label="确认删除">
          <button type="button" onClick={on.onCancelDelete}>
            取消
          </button>
          <button type="button" className="is-danger" onClick={on.onDelete}>
            删除
          </button>
        </div>
      ) : (
        <div className="todo-item-actions">
          {item.reminderContentHidden ? (
            <button
              type="button"
              aria-label={revealed ? '重新隐藏待办内容' : '显示隐藏的待办内容'}
              title={revealed ? '隐藏内容' : '显示内容'}
              onClick={on.onReveal}
            >
              {revealed ? <EyeSlash size={13} /> : <Eye size={13} />}
            </button>
          ) : null}
          {!hidden ? (
            <button type="button" aria-label={`编辑：${item.title}`} title="编辑" onClick={on.onEdit}>
              <PencilSimple size={13} />
            </button>
          ) : null}
          <button type="button" aria-label={`删除${name}`} title="删除" onClick={on.onAskDelete}>
            <Trash size={13} />
          </button>
        </div>
      )}
    </article>
  );
}

// To-do rules of the page: reminder choices and timing, display order, time texts and the form's checks.
import type { TodoFields, TodoItem } from './records';

const MINUTE_MS = 60_000;

export interface ChoiceOption {
  value: number | null;
  label: string;
}

export const REMINDER_LEAD_OPTIONS: readonly ChoiceOption[] = [
  { value: 0, label: '准时' },
  { value: 5, label: '提前 5 分钟' },
  { value: 15, label: '提前 15 分钟' },
  { value: 30, label: '提前 30 分钟' },
  { value: 60, label: '提前 1 小时' },
  { value: 1440, label: '提前 1 天' },
];

export const REMINDER_REPEAT_OPTIONS: readonly ChoiceOption[] = [
  { value: null, label: '仅一次' },
  { value: 5, label: '每 5 分钟' },
  { value: 15, label: '每 15 分钟' },
  { value: 30, label: '每 30 分钟' },
  { value: 60, label: '每 1 小时' },
  { value: 1440, label: '每天' },
];

export const HIDDEN_REMINDER_TITLE = '您当前有一个事项需要完成';
export const EMPTY_TITLE_ERROR = '先写下一句话吧';
export const MISSING_DUE_ERROR = '请选择要完成的时间';
/** The longest title, in characters (code points) as the native rule counts them, not UTF-16 units. */
export const TITLE_MAX_CHARS = 120;

/** Characters as the native rule counts them: code points, so a character outside the basic plane counts once. */
export function titleLength(text: string): number {
  return Array.from(text).length;
}

/**
 * A change of the title is taken when the new title keeps to the limit, or at least does not
 * grow past it; one that would pass the limit is refused whole, never cut.
 */
export function titleChangeAllowed(current: string, next: string): boolean {
  const length = titleLength(next);
  return length <= TITLE_MAX_CHARS || length <= titleLength(current);
}

/** What a one-line input holds once `inserted` replaces [start, end): it drops line breaks itself. */
export function titleAfterInsert(value: string, start: number, end: number, inserted: string): string {
  return value.slice(0, start) + inserted.replace(/[\r\n]/g, '') + value.slice(end);
}

export function leadLabel(minutes: number | null | undefined): string {
  return REMINDER_LEAD_OPTIONS.find((option) => option.value === minutes)?.label ?? '';
}

export function repeatLabel(minutes: number | null | undefined): string {
  return REMINDER_REPEAT_OPTIONS.find((option) => option.value === (minutes ?? null))?.label ?? '';
}

export function reminderTitle(item: TodoItem): string {
  return item.reminderContentHidden ? HIDDEN_REMINDER_TITLE : (item.title ?? '');
}

const isSet = (value: number | null | undefined): value is number => value !== null && value !== undefined;
const isDone = (item: TodoItem): boolean => isSet(item.completedAt);
/** A due time of 0 counts as none. */
export const hasDueTime = (item: TodoItem): boolean => isSet(item.dueAt) && item.dueAt !== 0;

export function isOpen(item: TodoItem): boolean {
  return !isDone(item);
}

export function openCount(todos: readonly TodoItem[]): number {
  return todos.filter(isOpen).length;
}

/** When the next reminder of the item is due; a one-time reminder fires once. */
export function nextReminderAt(item: TodoItem): number | null {
  if (isDone(item) || !isSet(item.dueAt) || !isSet(item.reminderMinutes)) return null;
  if (!isSet(item.remindedAt)) return item.dueAt - item.reminderMinutes * MINUTE_MS;
  if (isSet(item.reminderRepeatMinutes)) return item.remindedAt + item.reminderRepeatMinutes * MINUTE_MS;
  return null;
}

/** The item whose reminder is due first; ties go to the item earlier in the list. */
export function findDueReminder(todos: readonly TodoItem[], now: number): TodoItem | null {
  let best: TodoItem | null = null;
  let bestAt = Infinity;
  for (const item of todos) {
    const at = nextReminderAt(item);
    if (at !== null && at <= now && at < bestAt) {
      best = item;
      bestAt = at;
    }
  }
  return best;
}

/** Open items first; open ones by due time, then newest first; completed ones newest first. */
export function displayOrder(todos: readonly TodoItem[]): TodoItem[] {
  const compare = (a: TodoItem, b: TodoItem): number => {
    if (isDone(a) !== isDone(b)) return isDone(a) ? 1 : -1;
    if (!isDone(a) && (hasDueTime(a) || hasDueTime(b))) {
      if (hasDueTime(a) && hasDueTime(b)) return (a.dueAt as number) - (b.dueAt as number);
      return hasDueTime(a) ? -1 : 1;
    }
    return b.createdAt - a.createdAt;
  };
  return [...todos].sort(compare);
}

export function replaceTodo(todos: readonly TodoItem[], item: TodoItem): TodoItem[] {
  return todos.map((entry) => (entry.id === item.id ? item : entry));
}

const TIME_OPTIONS: Intl.DateTimeFormatOptions = {
  month: 'numeric',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hour12: false,
};

/** The zone the page is in now: a formatter made earlier keeps the zone of its making. */
export function currentTimeZone(): string {
  return new Intl.DateTimeFormat().resolvedOptions().timeZone;
}

const timeFormats = new Map<string, Intl.DateTimeFormat>();

function timeFormat(withYear: boolean, timeZone: string): Intl.DateTimeFormat {
  const key = `${withYear ? 'year' : 'day'} ${timeZone}`;
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat('zh-CN', { ...TIME_OPTIONS, ...(withYear ? { year: 'numeric' } : {}), timeZone });
    timeFormats.set(key, format);
  }
  return format;
}

export function formatTodoTime(time: number | null | undefined, withYear: boolean, timeZone = currentTimeZone()): string {
  if (!time) return '';
  return timeFormat(withYear, timeZone).format(new Date(time));
}

const pad = (value: number, width = 2): string => String(value).padStart(width, '0');

/** Local date and time to the minute, as a date-time input holds it. */
export function toDateTimeInputValue(time: number | null | undefined): string {
  if (!time) return '';
  const d = new Date(time);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** A date-time input's value read as local time; null when it is not one. */
export function fromDateTimeInputValue(text: string): number | null {
  const match = /^(\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number) as [number, number, number, number, number];
  // The Date constructor reads years 0 to 99 as 1900 to 1999; setFullYear takes them as they are.
  const date = new Date(0);
  date.setFullYear(year, month - 1, day);
  date.setHours(hour, minute, 0, 0);
  const time = date.getTime();
  return Number.isNaN(time) ? null : time;
}

/** What the to-do form holds. */
export interface TodoForm {
  title: string;
  scheduled: boolean;
  dueText: string;
  remind: boolean;
  lead: string;
  repeat: string;
  hide: boolean;
  editingId: string | null;
}

export const EMPTY_TODO_FORM: TodoForm = {
  title: '',
  scheduled: false,
  dueText: '',
  remind: true,
  lead: '15',
  repeat: '',
  hide: false,
  editingId: null,
};

/** What the panel hands to the root's save: no id for a new item. */
export interface TodoDraft extends TodoFields {
  id: string | null;
}

export type FormCheck = { ok: true; draft: TodoDraft } | { ok: false; error: string };

/** The form's checks and the draft it sends; nothing hidden behind closed fields is sent. */
export function draftFromForm(form: TodoForm): FormCheck {
  const title = form.title.trim();
  if (title === '') return { ok: false, error: EMPTY_TITLE_ERROR };
  if (form.scheduled && form.dueText === '') return { ok: false, error: MISSING_DUE_ERROR };
  const remind = form.scheduled && form.remind;
  const repeats = remind && form.repeat !== '';
  return {
    ok: true,
    draft: {
      id: form.editingId,
      title,
      dueAt: form.scheduled ? fromDateTimeInputValue(form.dueText) : null,
      reminderMinutes: remind ? Number(form.lead) : null,
      reminderRepeatMinutes: repeats ? Number(form.repeat) : null,
      reminderContentHidden: remind && form.hide,
    },
  };
}

/** The form filled from an item for editing. */
export function formFromItem(item: TodoItem): TodoForm {
  return {
    title: item.title,
    scheduled: hasDueTime(item),
    dueText: hasDueTime(item) ? toDateTimeInputValue(item.dueAt) : '',
    remind: isSet(item.reminderMinutes),
    lead: String(item.reminderMinutes ?? 15),
    repeat: isSet(item.reminderRepeatMinutes) ? String(item.reminderRepeatMinutes) : '',
    hide: item.reminderContentHidden,
    editingId: item.id,
  };
}

export function minutesFrom(now: number, minutes: number): string {
  return toDateTimeInputValue(now + minutes * MINUTE_MS);
}

// Gives every to-do item the page handles the two keys that older lists may lack.
import type { TodoItem } from './records';

export function normalizeTodo(item: TodoItem): TodoItem {
  const raw = item as Partial<TodoItem>;
  return {
    ...item,
    reminderContentHidden: Boolean(raw.reminderContentHidden),
    reminderRepeatMinutes: raw.reminderRepeatMinutes === undefined ? null : raw.reminderRepeatMinutes,
  };
}

/**
 * A list answer: each item normalised; anything that is not a list is the empty
 * list. Entries that are not objects cannot be shown and are dropped.
 */
export function normalizeTodoList(value: unknown): TodoItem[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is TodoItem => typeof item === 'object' && item !== null && !Array.isArray(item))
    .map(normalizeTodo);
}

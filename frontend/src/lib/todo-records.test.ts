import { expect, test } from 'vitest';
import type { TodoItem } from './records';
import { normalizeTodo, normalizeTodoList } from './todo-records';

const base = {
  id: '1-1',
  title: 'tea',
  createdAt: 1,
  dueAt: null,
  reminderMinutes: 5,
  remindedAt: null,
  completedAt: null,
};

test.each([
  ['both keys missing', {}, { reminderContentHidden: false, reminderRepeatMinutes: null }],
  ['hidden null', { reminderContentHidden: null }, { reminderContentHidden: false, reminderRepeatMinutes: null }],
  ['hidden true', { reminderContentHidden: true }, { reminderContentHidden: true, reminderRepeatMinutes: null }],
  ['repeat kept', { reminderRepeatMinutes: 30 }, { reminderContentHidden: false, reminderRepeatMinutes: 30 }],
  ['repeat null kept', { reminderRepeatMinutes: null }, { reminderContentHidden: false, reminderRepeatMinutes: null }],
])('%s', (_case, extra, expected) => {
  const item = { ...base, ...extra } as unknown as TodoItem;
  const normalized = normalizeTodo(item);
  expect(normalized).toEqual({ ...base, ...expected });
  expect(normalized).not.toBe(item);
});

test('unknown keys pass through unchanged', () => {
  const item = { ...base, extra: { deep: 1 } } as unknown as TodoItem;
  expect(normalizeTodo(item)).toMatchObject({ extra: { deep: 1 } });
});

test.each([
  [null, []],
  [{ items: [] }, []],
  ['[]', []],
  [[base, 3, null, [1]], [{ ...base, reminderContentHidden: false, reminderRepeatMinutes: null }]],
])('list answer %j', (answer, expected) => {
  expect(normalizeTodoList(answer)).toEqual(expected);
});

import { afterEach, describe, expect, test } from 'vitest';
import type { TodoItem } from './records';
import {
  EMPTY_TODO_FORM,
  displayOrder,
  draftFromForm,
  findDueReminder,
  formFromItem,
  formatTodoTime,
  fromDateTimeInputValue,
  leadLabel,
  nextReminderAt,
  reminderTitle,
  repeatLabel,
  titleAfterInsert,
  titleChangeAllowed,
  toDateTimeInputValue,
} from './todo-rules';

const MIN = 60_000;
const DUE = new Date(2026, 11, 16, 10, 0).getTime();

const item = (fields: Partial<TodoItem> = {}): TodoItem => ({
  id: 'a',
  title: '交报告',
  createdAt: 1,
  dueAt: null,
  reminderMinutes: null,
  reminderContentHidden: false,
  reminderRepeatMinutes: null,
  remindedAt: null,
  completedAt: null,
  ...fields,
});

test.each([
  [0, '准时'],
  [15, '提前 15 分钟'],
  [1440, '提前 1 天'],
  [7, ''],
  [null, ''],
])('leadLabel(%j) is %j', (minutes, label) => expect(leadLabel(minutes)).toBe(label));

test.each([
  [null, '仅一次'],
  [undefined, '仅一次'],
  [60, '每 1 小时'],
  [1440, '每天'],
  [0, ''],
])('repeatLabel(%j) is %j', (minutes, label) => expect(repeatLabel(minutes)).toBe(label));

test.each([
  [item(), '交报告'],
  [item({ reminderContentHidden: true }), '您当前有一个事项需要完成'],
  [item({ title: undefined as unknown as string }), ''],
])('reminderTitle %#', (todo, title) => expect(reminderTitle(todo)).toBe(title));

test.each([
  ['no due time', item({ reminderMinutes: 15 }), null],
  ['no lead', item({ dueAt: DUE }), null],
  ['completed', item({ dueAt: DUE, reminderMinutes: 15, completedAt: 5 }), null],
  ['first time, 15 min ahead', item({ dueAt: DUE, reminderMinutes: 15 }), DUE - 15 * MIN],
  ['on time', item({ dueAt: DUE, reminderMinutes: 0 }), DUE],
  ['reminded once, no repeat', item({ dueAt: DUE, reminderMinutes: 15, remindedAt: DUE - 14 * MIN }), null],
  [
    'reminded, every 5 minutes',
    item({ dueAt: DUE, reminderMinutes: 15, remindedAt: DUE - 14 * MIN, reminderRepeatMinutes: 5 }),
    DUE - 9 * MIN,
  ],
])('nextReminderAt: %s', (_name, todo, expected) => expect(nextReminderAt(todo)).toBe(expected));

describe('findDueReminder', () => {
  const early = item({ id: 'early', dueAt: DUE, reminderMinutes: 30 });
  const late = item({ id: 'late', dueAt: DUE, reminderMinutes: 0 });
  const twinA = item({ id: 'twin-a', dueAt: DUE, reminderMinutes: 0 });
  const done = item({ id: 'done', dueAt: DUE - 60 * MIN, reminderMinutes: 0, completedAt: 3 });
  test.each([
    ['nothing due yet', [early, late], DUE - 31 * MIN, null],
    ['due exactly at now', [late, early], DUE - 30 * MIN, 'early'],
    ['the earliest reminder time wins', [late, early], DUE, 'early'],
    ['equal times: earlier in the list', [twinA, late], DUE, 'twin-a'],
    ['equal times, other order', [late, twinA], DUE, 'late'],
    ['completed items never come due', [done], DUE, null],
    ['empty list', [], DUE, null],
  ])('%s', (_name, todos, now, id) => expect(findDueReminder(todos, now)?.id ?? null).toBe(id));
});

test('display order: open before completed, due times first, then newest', () => {
  const todos = [
    item({ id: 'old-open', createdAt: 1 }),
    item({ id: 'done-new', createdAt: 9, completedAt: 10 }),
    item({ id: 'due-late', createdAt: 2, dueAt: DUE + MIN }),
    item({ id: 'new-open', createdAt: 5 }),
    item({ id: 'zero-due', createdAt: 6, dueAt: 0 }),
    item({ id: 'done-old', createdAt: 3, completedAt: 20, dueAt: DUE }),
    item({ id: 'due-soon', createdAt: 4, dueAt: DUE }),
  ];
  expect(displayOrder(todos).map((t) => t.id)).toEqual([
    'due-soon',
    'due-late',
    'zero-due',
    'new-open',
    'old-open',
    'done-new',
    'done-old',
  ]);
  expect(todos[0]?.id).toBe('old-open');
});

test.each([
  [null, ''],
  [0, ''],
  [DUE, '2026-12-16T10:00'],
  [new Date(987, 0, 2, 3, 4).getTime(), '0987-01-02T03:04'],
])('toDateTimeInputValue(%j) is %j', (time, text) => {
  expect(toDateTimeInputValue(time)).toBe(text);
  if (text) expect(fromDateTimeInputValue(text)).toBe(time);
});

test.each([
  ['0000-01-01T00:00', 0],
  ['0001-02-03T04:05', 1],
  ['0099-12-31T23:59', 99],
  ['0100-06-01T12:00', 100],
  ['1999-06-01T12:00', 1999],
])('years below 100 stay as written: %j', (text, year) => {
  const time = fromDateTimeInputValue(text) as number;
  expect(new Date(time).getFullYear()).toBe(year);
  expect(toDateTimeInputValue(time)).toBe(text);
});

test.each([['2026-12-16 10:00'], [''], ['2026-12-16T10']])('fromDateTimeInputValue(%j) is none', (text) =>
  expect(fromDateTimeInputValue(text)).toBeNull(),
);

test.each([
  [null, false, ''],
  [0, true, ''],
  [DUE, false, '12/16 10:00'],
  [DUE, true, '2026/12/16 10:00'],
])('formatTodoTime(%j, %j) is %j', (time, withYear, text) => expect(formatTodoTime(time, withYear)).toBe(text));

// 02:00 UTC on 16 December 2026.
const UTC_TWO = Date.UTC(2026, 11, 16, 2, 0);

test.each([
  ['Asia/Shanghai', false, '12/16 10:00'],
  ['UTC', false, '12/16 02:00'],
  ['America/New_York', false, '12/15 21:00'],
  ['America/New_York', true, '2026/12/15 21:00'],
  ['Pacific/Kiritimati', true, '2026/12/16 16:00'],
])('formatTodoTime in %s (with year: %j) is %j', (zone, withYear, text) => {
  expect(formatTodoTime(UTC_TWO, withYear, zone)).toBe(text);
});

describe('the current time zone', () => {
  const before = process.env.TZ;
  afterEach(() => {
    process.env.TZ = before;
  });

  test.each([
    ['Asia/Shanghai', '12/16 10:00'],
    ['America/New_York', '12/15 21:00'],
    ['Asia/Shanghai', '12/16 10:00'],
  ])('formatTodoTime follows a change of zone to %s', (zone, text) => {
    process.env.TZ = zone;
    expect(formatTodoTime(UTC_TWO, false)).toBe(text);
  });
});

const EMOJI = '😀';
test.each([
  ['a short title', '', '买牛奶', true],
  ['120 emoji', '', EMOJI.repeat(120), true],
  ['121 emoji', '', EMOJI.repeat(121), false],
  ['120 letters', '', 'a'.repeat(120), true],
  ['121 letters', '', 'a'.repeat(121), false],
  ['119 letters and two emoji', '', `${'a'.repeat(119)}${EMOJI}${EMOJI}`, false],
  ['119 letters and an emoji', 'a'.repeat(119), `${'a'.repeat(119)}${EMOJI}`, true],
  ['a letter typed inside a full title', 'a'.repeat(120), `a${'b'}${'a'.repeat(119)}`, false],
  ['a letter typed over a selected one in a full title', 'a'.repeat(120), `b${'a'.repeat(119)}`, true],
  ['a title over the limit that shrinks', 'a'.repeat(130), 'a'.repeat(125), true],
  ['a title over the limit that grows', 'a'.repeat(130), 'a'.repeat(131), false],
])('titleChangeAllowed: %s', (_case, current, next, allowed) => {
  expect(titleChangeAllowed(current, next)).toBe(allowed);
});

test.each([
  ['typed at the end', 'abc', 3, 3, 'd', 'abcd'],
  ['typed at the start', 'abc', 0, 0, 'd', 'dabc'],
  ['over a selection', 'abcdef', 1, 4, 'X', 'aXef'],
  ['a pasted text loses its line breaks', 'ab', 1, 1, '1\r\n2\n3', 'a123b'],
  ['after an emoji', `${EMOJI}b`, 2, 2, 'a', `${EMOJI}ab`],
])('titleAfterInsert: %s', (_case, value, start, end, inserted, expected) => {
  expect(titleAfterInsert(value, start, end, inserted)).toBe(expected);
});

describe('draftFromForm', () => {
  const full = { ...EMPTY_TODO_FORM, title: '  买牛奶 ', scheduled: true, dueText: '2026-12-16T10:00', lead: '30', repeat: '5', hide: true };
  test.each([
    ['blank title', { ...EMPTY_TODO_FORM, title: '   ' }, { ok: false, error: '先写下一句话吧' }],
    ['fields on, no due time', { ...full, dueText: '' }, { ok: false, error: '请选择要完成的时间' }],
    [
      'fields off send nothing hidden',
      { ...full, scheduled: false },
      {
        ok: true,
        draft: { id: null, title: '买牛奶', dueAt: null, reminderMinutes: null, reminderRepeatMinutes: null, reminderContentHidden: false },
      },
    ],
    [
      'everything on',
      { ...full, editingId: 'x' },
      { ok: true, draft: { id: 'x', title: '买牛奶', dueAt: DUE, reminderMinutes: 30, reminderRepeatMinutes: 5, reminderContentHidden: true } },
    ],
    [
      'remind off drops lead, repeat and hide',
      { ...full, remind: false },
      { ok: true, draft: { id: null, title: '买牛奶', dueAt: DUE, reminderMinutes: null, reminderRepeatMinutes: null, reminderContentHidden: false } },
    ],
    [
      'only once',
      { ...full, repeat: '', hide: false },
      { ok: true, draft: { id: null, title: '买牛奶', dueAt: DUE, reminderMinutes: 30, reminderRepeatMinutes: null, reminderContentHidden: false } },
    ],
  ])('%s', (_name, form, expected) => expect(draftFromForm(form)).toEqual(expected));
});

test.each([
  [
    'plain item',
    item({ id: 'p' }),
    { ...EMPTY_TODO_FORM, title: '交报告', remind: false, editingId: 'p' },
  ],
  [
    'scheduled hidden repeating item',
    item({ id: 's', dueAt: DUE, reminderMinutes: 0, reminderRepeatMinutes: 60, reminderContentHidden: true }),
    { title: '交报告', scheduled: true, dueText: '2026-12-16T10:00', remind: true, lead: '0', repeat: '60', hide: true, editingId: 's' },
  ],
  ['due time 0 counts as none', item({ id: 'z', dueAt: 0 }), { ...EMPTY_TODO_FORM, title: '交报告', remind: false, editingId: 'z' }],
])('formFromItem: %s', (_name, todo, form) => expect(formFromItem(todo)).toEqual(form));

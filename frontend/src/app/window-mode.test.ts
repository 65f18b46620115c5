import { expect, test } from 'vitest';
import { type WindowModeInputs, pickWindowMode } from './window-mode';

const idle: WindowModeInputs = {
  reminderUp: false,
  claimOpen: false,
  hasPet: true,
  todoOpen: false,
  updateOpen: false,
  menuOpen: false,
  toastUp: false,
  lifted: false,
  speechVisible: false,
};

test.each<[string, Partial<WindowModeInputs>, string]>([
  ['nothing going on', {}, 'pet'],
  ['no pet, claim closed', { hasPet: false }, 'claim'],
  ['everything at once', { reminderUp: true, claimOpen: true, todoOpen: true, menuOpen: true, lifted: true, speechVisible: true }, 'reminder'],
  ['claim over to-do', { claimOpen: true, todoOpen: true }, 'claim'],
  ['to-do over update', { todoOpen: true, updateOpen: true }, 'todo'],
  ['update over menu', { updateOpen: true, menuOpen: true }, 'update'],
  ['menu over toast', { menuOpen: true, toastUp: true }, 'menu'],
  ['toast over lifted', { toastUp: true, lifted: true }, 'screenshot'],
  ['lifted over speech', { lifted: true, speechVisible: true }, 'lifted'],
  ['speech', { speechVisible: true }, 'speech'],
])('%s', (_case, change, mode) => {
  expect(pickWindowMode({ ...idle, ...change })).toBe(mode);
});

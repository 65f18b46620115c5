import { expect, test } from 'vitest';
import { type DockInputs, dockChildren } from './dock-children';

const none: DockInputs = {
  claimOpen: false,
  updateOpen: false,
  todoOpen: false,
  reminderUp: false,
  toastUp: false,
  speechVisible: false,
  menuOpen: false,
  hasPet: false,
  lifted: false,
};

test.each<[string, Partial<DockInputs>, string[]]>([
  ['fresh start', { claimOpen: true }, ['claim-bubble', 'pet-figure']],
  ['a pet, nothing open', { hasPet: true }, ['pet-figure', 'scale-controls', 'pet-tools', 'standalone-badge']],
  ['every flag with a pet', { hasPet: true, updateOpen: true, todoOpen: true, toastUp: true, speechVisible: true, menuOpen: true, lifted: true },
    ['update-bubble', 'todo-panel', 'screenshot-toast', 'speech-bubble', 'pet-figure', 'scale-controls', 'pet-tools', 'standalone-badge', 'pet-menu']],
  ['lifted without speech', { hasPet: true, lifted: true }, ['pet-figure', 'scale-controls', 'pet-tools', 'standalone-badge', 'lift-hint']],
  ['a reminder hides the to-do panel and the toast', { hasPet: true, reminderUp: true, todoOpen: true, toastUp: true },
    ['reminder-card', 'pet-figure', 'scale-controls', 'pet-tools', 'standalone-badge']],
  ['the claim bubble hides the pet tools and panels', { hasPet: true, claimOpen: true, updateOpen: true, todoOpen: true, toastUp: true, menuOpen: true },
    ['claim-bubble', 'pet-figure', 'pet-menu']],
  ['no pet: no update, to-do or menu', { updateOpen: true, todoOpen: true, menuOpen: true }, ['pet-figure']],
])('%s', (_case, change, children) => {
  expect(dockChildren({ ...none, ...change })).toEqual(children);
});

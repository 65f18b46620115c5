// Which window mode the pet window is in: the first that holds, in this order.
import type { WindowMode } from '../lib/records';

export interface WindowModeInputs {
  reminderUp: boolean;
  claimOpen: boolean;
  hasPet: boolean;
  todoOpen: boolean;
  updateOpen: boolean;
  menuOpen: boolean;
  toastUp: boolean;
  lifted: boolean;
  speechVisible: boolean;
}

const RULES: ReadonlyArray<readonly [WindowMode, (inputs: WindowModeInputs) => boolean]> = [
  ['reminder', (s) => s.reminderUp],
  ['claim', (s) => s.claimOpen || !s.hasPet],
  ['todo', (s) => s.todoOpen],
  ['update', (s) => s.updateOpen],
  ['menu', (s) => s.menuOpen],
  ['screenshot', (s) => s.toastUp],
  ['lifted', (s) => s.lifted],
  ['speech', (s) => s.speechVisible],
];

export function pickWindowMode(inputs: WindowModeInputs): WindowMode {
  return RULES.find(([, holds]) => holds(inputs))?.[0] ?? 'pet';
}

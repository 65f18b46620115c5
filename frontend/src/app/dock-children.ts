// Which children the dock renders, in paint order: the style sheet's hover rules
// need the pet figure before the scale controls, the tool column and the badge.

export const DOCK_ORDER = [
  'claim-bubble',
  'update-bubble',
  'todo-panel',
  'reminder-card',
  'screenshot-toast',
  'speech-bubble',
  'pet-figure',
  'scale-controls',
  'pet-tools',
  'standalone-badge',
  'pet-menu',
  'lift-hint',
] as const;

export type DockChild = (typeof DOCK_ORDER)[number];

export interface DockInputs {
  claimOpen: boolean;
  updateOpen: boolean;
  todoOpen: boolean;
  reminderUp: boolean;
  toastUp: boolean;
  speechVisible: boolean;
  menuOpen: boolean;
  hasPet: boolean;
  lifted: boolean;
}

export function dockChildren(s: DockInputs): DockChild[] {
  const petTools = s.hasPet && !s.claimOpen;
  const shown: Record<DockChild, boolean> = {
    'claim-bubble': s.claimOpen,
    'update-bubble': s.updateOpen && s.hasPet && !s.claimOpen,
    'todo-panel': s.todoOpen && s.hasPet && !s.claimOpen && !s.reminderUp,
    'reminder-card': s.reminderUp,
    'screenshot-toast': s.toastUp && !s.claimOpen && !s.reminderUp,
    'speech-bubble': s.speechVisible,
    'pet-figure': true,
    'scale-controls': petTools,
    'pet-tools': petTools,
    'standalone-badge': petTools,
    'pet-menu': s.menuOpen && s.hasPet,
    'lift-hint': s.lifted && !s.speechVisible,
  };
  return DOCK_ORDER.filter((child) => shown[child]);
}

// Which panel is shown: one value, changed only through the table below. Of the claim bubble, the
// to-do panel, the update prompt and the menu one is shown at a time, whatever the order of events.
// The claim bubble stays in front: the to-do panel or the update prompt opened meanwhile waits
// behind it, unseen, and shows when it closes (an update found during a claim is offered once the
// claim is over); the menu answers a click at once or not at all, so it never waits. The reminder
// card sits apart: it closes every panel when it comes up.
import type { TodoItem } from '../lib/records';

export type Panel = 'claim' | 'todo' | 'update' | 'menu';

export interface Panels {
  open: Panel | null;
  /** The panel waiting behind the claim bubble; only while the claim bubble is open. */
  behind: Panel | null;
  /** The user is typing a to-do: only while the to-do panel is open. */
  typing: boolean;
  /** The to-do whose reminder card is up. */
  card: TodoItem | null;
}

export const NO_PANELS: Panels = { open: null, behind: null, typing: false, card: null };

export type PanelEvent =
  /** The start-up loads have settled. */
  | { type: 'started'; hasPet: boolean }
  /** The tool row's to-do button. */
  | { type: 'todo-button' }
  /** The tool row's settings button. */
  | { type: 'settings-button' }
  /** "更换桌宠", in the tool row or the menu. */
  | { type: 'replace-chosen' }
  /** The menu's to-do entry. */
  | { type: 'todo-chosen' }
  /** A right click on the pet. */
  | { type: 'menu-asked' }
  /** A pointer press on the pet. */
  | { type: 'pet-pressed' }
  | { type: 'update-offered' }
  /** Put off by the user, or no longer on offer. */
  | { type: 'update-closed' }
  /** The menu's close button, or an entry that ends with the menu closed. */
  | { type: 'menu-closed' }
  | { type: 'todo-closed' }
  /** Closed by its button, or taken over by a successful claim. */
  | { type: 'claim-closed' }
  | { type: 'typing'; typing: boolean }
  | { type: 'card-up'; todo: TodoItem }
  | { type: 'card-dismissed'; hasPet: boolean }
  /** The card's "打开待办". */
  | { type: 'card-opened'; hasPet: boolean }
  /** A to-do was completed or deleted: its card, if up, goes. */
  | { type: 'todo-finished'; id: string; hasPet: boolean };

/** What may wait behind the claim bubble: anything but the menu. */
const waiting = (panel: Panel | null): Panel | null => (panel === 'menu' ? null : panel);

const open = (panels: Panels, panel: Panel): Panels => {
  if (panels.open === 'claim' && panel !== 'claim') return waiting(panel) ? { ...panels, behind: panel } : panels;
  return { ...panels, open: panel, behind: null, typing: false };
};

const close = (panels: Panels, ...closed: Panel[]): Panels => {
  const front = panels.open !== null && closed.includes(panels.open);
  const behind = panels.behind !== null && closed.includes(panels.behind) ? null : panels.behind;
  if (!front) return { ...panels, behind };
  // The claim bubble hands over to the panel waiting behind it.
  return panels.open === 'claim' ? { ...panels, open: behind, behind: null, typing: false } : { ...panels, open: null, typing: false };
};

const toggle = (panels: Panels, panel: Panel): Panels => (panels.open === panel ? close(panels, panel) : open(panels, panel));

/**
 * Without a pet nothing else offers a way on once the card is gone, so the claim bubble comes back,
 * in front of a to-do panel the card opened.
 */
const cardGone = (panels: Panels, hasPet: boolean): Panels => {
  if (hasPet) return { ...panels, card: null };
  return { ...panels, card: null, open: 'claim', behind: waiting(panels.open), typing: false };
};

type Rule<E extends PanelEvent['type']> = (panels: Panels, event: Extract<PanelEvent, { type: E }>) => Panels;

const TABLE: { [E in PanelEvent['type']]: Rule<E> } = {
  started: (p, e) => (e.hasPet ? p : open(p, 'claim')),
  'todo-button': (p) => toggle(p, 'todo'),
  'settings-button': (p) => toggle(p, 'menu'),
  'replace-chosen': (p) => open(p, 'claim'),
  'todo-chosen': (p) => open(p, 'todo'),
  'menu-asked': (p) => open(p, 'menu'),
  'pet-pressed': (p) => close(p, 'menu', 'update', 'todo'),
  'update-offered': (p) => open(p, 'update'),
  'update-closed': (p) => close(p, 'update'),
  'menu-closed': (p) => close(p, 'menu'),
  'todo-closed': (p) => close(p, 'todo'),
  'claim-closed': (p) => close(p, 'claim'),
  typing: (p, e) => ({ ...p, typing: e.typing && p.open === 'todo' }),
  'card-up': (_p, e) => ({ ...NO_PANELS, card: e.todo }),
  'card-dismissed': (p, e) => cardGone(p, e.hasPet),
  'card-opened': (p, e) => cardGone(open(p, 'todo'), e.hasPet),
  'todo-finished': (p, e) => (p.card?.id === e.id ? cardGone(p, e.hasPet) : p),
};

export function panelStep(panels: Panels, event: PanelEvent): Panels {
  return (TABLE[event.type] as Rule<typeof event.type>)(panels, event as never);
}

/**
 * The panels as the window mode, the dock and the smart action read them: the four `…Open` flags
 * say what is shown, so one of them at most is on. The context action reads `waitedOn`, which also
 * counts the panel waiting behind the claim bubble: the pet waits with the user for it.
 */
export function panelFlags(panels: Panels) {
  const shown = (panel: Panel) => panels.open === panel;
  const asked = (panel: Panel) => shown(panel) || panels.behind === panel;
  return {
    claimOpen: shown('claim'),
    todoOpen: shown('todo'),
    updateOpen: shown('update'),
    menuOpen: shown('menu'),
    todoTyping: panels.typing,
    reminderUp: panels.card !== null,
    waitedOn: { todoOpen: asked('todo'), updateOpen: asked('update'), menuOpen: asked('menu') },
  };
}

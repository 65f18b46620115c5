import { expect, test } from 'vitest';
import type { TodoItem } from '../lib/records';
import { dockChildren } from './dock-children';
import { NO_PANELS, type Panel, type PanelEvent, type Panels, panelFlags, panelStep } from './panels';

const card = (id: string) => ({ id, title: id }) as TodoItem;
const at = (open: Panel | null, extra: Partial<Panels> = {}): Panels => ({ ...NO_PANELS, open, ...extra });
const typing = (open: Panel | null) => at(open, { typing: true });
const claimWith = (behind: Panel) => at('claim', { behind });
const withCard = (id: string, open: Panel | null = null) => at(open, { card: card(id) });

test.each<[string, Panels, PanelEvent, Panels]>([
  ['a start without a pet opens the claim bubble', at(null), { type: 'started', hasPet: false }, at('claim')],
  ['a start with a pet opens nothing', at(null), { type: 'started', hasPet: true }, at(null)],

  ['the to-do button opens the to-do panel', at(null), { type: 'todo-button' }, at('todo')],
  ['and closes it again', typing('todo'), { type: 'todo-button' }, at(null)],
  ['in place of the update prompt', at('update'), { type: 'todo-button' }, at('todo')],
  ['in place of the menu', at('menu'), { type: 'todo-button' }, at('todo')],
  ['the settings button opens the menu in place of the to-do panel', typing('todo'), { type: 'settings-button' }, at('menu')],
  ['and closes it again', at('menu'), { type: 'settings-button' }, at(null)],
  ['the menu\'s to-do entry opens the to-do panel', at('menu'), { type: 'todo-chosen' }, at('todo')],
  ['a right click opens the menu in place of a panel', at('update'), { type: 'menu-asked' }, at('menu')],
  ['and leaves it open', at('menu'), { type: 'menu-asked' }, at('menu')],

  // The tool row's "更换桌宠" closes the to-do panel; the menu's closes the menu: one rule.
  ['"更换桌宠" closes the to-do panel', typing('todo'), { type: 'replace-chosen' }, at('claim')],
  ['"更换桌宠" closes the menu', at('menu'), { type: 'replace-chosen' }, at('claim')],
  ['"更换桌宠" closes the update prompt', at('update'), { type: 'replace-chosen' }, at('claim')],

  ['an update found during a claim waits behind the claim bubble', at('claim'), { type: 'update-offered' }, claimWith('update')],
  ['and shows once the claim bubble closes', claimWith('update'), { type: 'claim-closed' }, at('update')],
  ['a closed claim bubble leaves nothing open', at('claim'), { type: 'claim-closed' }, at(null)],
  ['the update prompt opens in place of the menu', at('menu'), { type: 'update-offered' }, at('update')],
  ['and of the to-do panel, whose typing stops', typing('todo'), { type: 'update-offered' }, at('update')],
  ['putting the update off closes it', at('update'), { type: 'update-closed' }, at(null)],
  ['also while it waits behind the claim bubble', claimWith('update'), { type: 'update-closed' }, at('claim')],
  ['the menu never waits behind the claim bubble: the settings button leaves it', at('claim'), { type: 'settings-button' }, at('claim')],
  ['and so does a right click, keeping what waits', claimWith('update'), { type: 'menu-asked' }, claimWith('update')],

  ['a press on the pet closes the to-do panel', typing('todo'), { type: 'pet-pressed' }, at(null)],
  ['the menu', at('menu'), { type: 'pet-pressed' }, at(null)],
  ['the update prompt, also behind the claim bubble, which stays', claimWith('update'), { type: 'pet-pressed' }, at('claim')],

  ['typing counts in the to-do panel', at('todo'), { type: 'typing', typing: true }, typing('todo')],
  ['and only there', at('menu'), { type: 'typing', typing: true }, at('menu')],
  ['closing the to-do panel ends typing', typing('todo'), { type: 'todo-closed' }, at(null)],
  ['the menu\'s close leaves the to-do panel alone', at('todo'), { type: 'menu-closed' }, at('todo')],

  ['a reminder card closes every panel', claimWith('update'), { type: 'card-up', todo: card('a') }, withCard('a')],
  ['dismissing it leaves nothing open', withCard('a'), { type: 'card-dismissed', hasPet: true }, at(null)],
  ['without a pet the claim bubble comes back', withCard('a'), { type: 'card-dismissed', hasPet: false }, at('claim')],
  ['"打开待办" opens the to-do panel in place of a menu opened over the card', withCard('a', 'menu'), { type: 'card-opened', hasPet: true }, at('todo')],
  ['without a pet the panel waits behind the claim bubble', withCard('a'), { type: 'card-opened', hasPet: false }, claimWith('todo')],
  ['but a menu opened over the card does not', withCard('a', 'menu'), { type: 'card-dismissed', hasPet: false }, at('claim')],
  ['completing the card\'s to-do closes the card', withCard('a', 'todo'), { type: 'todo-finished', id: 'a', hasPet: true }, at('todo')],
  ['another to-do leaves it up', withCard('a', 'todo'), { type: 'todo-finished', id: 'b', hasPet: true }, withCard('a', 'todo')],
])('%s', (_name, from, event, to) => {
  expect(panelStep(from, event)).toEqual(to);
});

test.each<[string, Panels, Partial<ReturnType<typeof panelFlags>>]>([
  // A waiting panel is not shown, but the context action waits on it.
  [
    'an update waiting behind the claim bubble',
    claimWith('update'),
    { claimOpen: true, updateOpen: false, todoOpen: false, waitedOn: { updateOpen: true, todoOpen: false, menuOpen: false } },
  ],
  ['a to-do panel hidden by the reminder card', withCard('a', 'todo'), { reminderUp: true, todoOpen: true, claimOpen: false }],
])('panelFlags: %s', (_name, panels, flags) => {
  expect(panelFlags(panels)).toMatchObject(flags);
});

const PANEL_FLAGS = { claim: 'claimOpen', todo: 'todoOpen', update: 'updateOpen', menu: 'menuOpen' } as const;
const shownBy = (panels: Panels): Panel[] =>
  (Object.keys(PANEL_FLAGS) as Panel[]).filter((panel) => panelFlags(panels)[PANEL_FLAGS[panel]]);
const run = (events: PanelEvent[], from: Panels = NO_PANELS) => events.reduce(panelStep, from);

const replace: PanelEvent = { type: 'replace-chosen' };
const settings: PanelEvent = { type: 'settings-button' };
const claimClosed: PanelEvent = { type: 'claim-closed' };
const update: PanelEvent = { type: 'update-offered' };
const cardUp: PanelEvent = { type: 'card-up', todo: card('a') };

test.each<[string, PanelEvent[], Panel[]]>([
  ['"更换桌宠", then the settings button: the claim bubble alone', [replace, settings], ['claim']],
  ['and once the claim is over, nothing', [replace, settings, claimClosed], []],
  ['a right click before the first claim: the claim bubble alone', [{ type: 'started', hasPet: false }, { type: 'menu-asked' }], ['claim']],
  ['an update found during a claim is not shown before the claim is over', [replace, update], ['claim']],
  ['nor replaced by the menu meanwhile', [replace, update, settings, claimClosed], ['update']],
  ['a menu opened over a card that goes without a pet', [cardUp, { type: 'menu-asked' }, { type: 'card-dismissed', hasPet: false }], ['claim']],
  ['does not come back after the claim', [cardUp, { type: 'menu-asked' }, { type: 'card-dismissed', hasPet: false }, claimClosed], []],
])('shown: %s', (_name, events, shown) => {
  expect(shownBy(run(events))).toEqual(shown);
});

// Every order of events, of any length: the flags show one panel at most, and so does the dock.
const EVERY_EVENT: PanelEvent[] = [
  ...[true, false].flatMap((hasPet): PanelEvent[] => [
    { type: 'started', hasPet },
    { type: 'card-dismissed', hasPet },
    { type: 'card-opened', hasPet },
    { type: 'todo-finished', id: 'a', hasPet },
  ]),
  ...(['todo-button', 'settings-button', 'replace-chosen', 'todo-chosen', 'menu-asked', 'pet-pressed'] as const).map((type) => ({ type })),
  ...(['update-offered', 'update-closed', 'menu-closed', 'todo-closed', 'claim-closed'] as const).map((type) => ({ type })),
  { type: 'typing', typing: true },
  cardUp,
];
const DOCK_PANELS = ['claim-bubble', 'todo-panel', 'update-bubble', 'pet-menu'];

test('no order of events shows two panels at once', () => {
  // The states are few: a search over all the reachable ones covers every sequence.
  const seen = new Map<string, string[]>([[JSON.stringify(NO_PANELS), []]]);
  const queue: Array<[Panels, string[]]> = [[NO_PANELS, []]];
  const twoShown: string[] = [];
  for (let next = queue.shift(); next; next = queue.shift()) {
    const [panels, path] = next;
    const dock = dockChildren({ ...panelFlags(panels), hasPet: true, toastUp: false, speechVisible: false, lifted: false });
    if (shownBy(panels).length > 1 || dock.filter((child) => DOCK_PANELS.includes(child)).length > 1) twoShown.push(path.join(', '));
    for (const event of EVERY_EVENT) {
      const after = panelStep(panels, event);
      const key = JSON.stringify(after);
      if (seen.has(key)) continue;
      seen.set(key, [...path, event.type]);
      queue.push([after, [...path, event.type]]);
    }
  }
  expect(seen.size).toBeGreaterThan(10);
  expect(twoShown).toEqual([]);
});

// The lift's one-frame wait, the button poll it starts, and the timers the page leaves at unload.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, openTodoItem, startReplies } from './fixtures';
import { type GatedPage, centreOf, openGatedPage, pendingTimers, unloadPage } from './gated-bridge';
import { type Harness, ROOMY, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const FRAME_MS = 16;
const BUTTON_POLL_MS = 24;
const LIFT_COMMANDS = ['is_primary_mouse_button_down', 'shell|window_start_dragging'];

async function openPet(held: string[] = [], state: unknown = CLAIMED) {
  const opened = await openGatedPage(harness, {
    replies: { ...startReplies(state), 'shell|window_start_dragging': { value: null } },
    held,
    at: START,
    viewport: ROOMY,
  });
  await opened.page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
  return opened;
}

/** Presses the pet and drags it 10 pixels: the lift starts and waits for its frame. */
async function lift({ page }: GatedPage) {
  const centre = await centreOf(page, '.pet-figure');
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.down();
  await page.mouse.move(centre.x + 10, centre.y);
  await page.waitForSelector('.pet-figure.is-lifted');
}

const liftCalls = async (opened: GatedPage) =>
  (await opened.calls()).filter((call) => LIFT_COMMANDS.includes(call.command)).map((call) => call.command);

describe('lift', () => {
  test('a release before the frame ends the lift without a button poll or a window drag', async () => {
    const opened = await openPet();
    const { page, context } = opened;
    await lift(opened);
    await page.mouse.up();
    await page.clock.runFor(FRAME_MS + BUTTON_POLL_MS * 3);
    expect(await liftCalls(opened)).toEqual([]);
    await page.waitForSelector('.pet-figure:not(.is-lifted)');
    await context.close();
  });

  test('an unload before the frame starts neither the poll nor the drag', async () => {
    const opened = await openPet();
    const { page, context } = opened;
    await lift(opened);
    await unloadPage(page);
    await page.waitForSelector('.pet-figure', { state: 'detached' });
    await page.clock.runFor(FRAME_MS + BUTTON_POLL_MS * 3);
    expect(await liftCalls(opened)).toEqual([]);
    await context.close();
  });

  test('after the frame the poll and the drag start; a replaced poll still logs its failure', async () => {
    const opened = await openPet(['is_primary_mouse_button_down']);
    const { page, context, consoleErrors } = opened;
    await lift(opened);
    await page.clock.runFor(FRAME_MS + BUTTON_POLL_MS);
    await opened.calledTimes('is_primary_mouse_button_down', 1);
    expect(await liftCalls(opened)).toEqual(['shell|window_start_dragging', 'is_primary_mouse_button_down']);

    // A second lift replaces the poll while the first one's call still waits.
    await page.mouse.up();
    await lift(opened);
    await page.clock.runFor(FRAME_MS + BUTTON_POLL_MS);
    await opened.calledTimes('is_primary_mouse_button_down', 2);
    await opened.answer('is_primary_mouse_button_down', { error: '读不到鼠标按键' });
    await expect.poll(() => consoleErrors).toContain('无法读取鼠标拖拽状态 读不到鼠标按键');

    // The newer poll carries the lift on, and ends it when it sees the button up.
    expect(await page.$('.pet-figure.is-lifted')).not.toBeNull();
    await opened.answer('is_primary_mouse_button_down', { value: false });
    await page.waitForSelector('.pet-figure:not(.is-lifted)');
    await context.close();
  });
});

describe('unload', () => {
  const NOTHING = { pet: null, claimedAt: null };
  const CASES: Array<[name: string, held: string[], state: unknown, reach: (opened: GatedPage) => Promise<void>]> = [
    [
      'a claim waiting for its hand-over',
      ['claim_pet'],
      NOTHING,
      async (opened) => {
        await opened.page.fill('#claim-code', 'abcdefghjkmn');
        await opened.page.press('#claim-code', 'Enter');
        await opened.answer('claim_pet', { value: CLAIMED });
      },
    ],
    [
      'a saved to-do waiting to focus its input',
      ['create_todo'],
      CLAIMED,
      async (opened) => {
        const { page } = opened;
        await page.hover('.pet-figure');
        await page.click('.todo-tool-button');
        await page.fill('.todo-quick-row input', '喝水');
        await page.press('.todo-quick-row input', 'Enter');
        await opened.answer('create_todo', { value: openTodoItem('1-1', '喝水', START) });
        await page.waitForSelector('.todo-item');
      },
    ],
    ['a lift waiting for its frame', [], CLAIMED, lift],
  ];

  test.each(CASES)('clears every timer of the page: %s', async (_name, held, state, reach) => {
    const opened = await openPet(held, state);
    const { page, context } = opened;
    await reach(opened);
    await unloadPage(page);
    await page.waitForSelector('.desktop-stage', { state: 'detached' });
    expect(await pendingTimers(page)).toBe(0);
    await context.close();
  });
});

// At rest the click-through poll answers every 50 ms: an answer that changes nothing on the page
// must not render it again, also when it turns click-through on or off.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { commitsSoFar } from './commits';
import { startReplies } from './fixtures';
import { centreOf, openGatedPage } from './gated-bridge';
import { type Harness, settle, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const POLL_MS = 50;
const ANSWERS = 20;
const OUTSIDE = { x: -40, y: -40 };

type Point = { x: number; y: number };
const PATHS: Array<[name: string, path: (pet: Point) => Point[], passthroughSent: boolean[]]> = [
  ['stays outside the window', () => Array(ANSWERS).fill(OUTSIDE), [true]],
  ['stays on the pet', (pet) => Array(ANSWERS).fill(pet), [true, false]],
  ['wanders where nothing is drawn', () => Array.from({ length: ANSWERS }, (_, i) => ({ x: 5 + i, y: 5 + i / 2 })), [true]],
  [
    'goes on and off the pet',
    (pet) => Array.from({ length: ANSWERS }, (_, i) => (i % 2 === 0 ? pet : OUTSIDE)),
    [true, ...Array.from({ length: ANSWERS }, (_, i) => i % 2 === 1)],
  ],
];

describe('the page at rest', () => {
  test.each(PATHS)('poll answers render nothing while the cursor %s', async (_name, path, passthroughSent) => {
    const opened = await openGatedPage(harness, {
      replies: startReplies(),
      held: ['get_window_cursor_position'],
      at: START,
      countCommits: true,
    });
    const { page, context } = opened;
    await page.waitForSelector('.desktop-stage.is-ready.mode-pet', { state: 'attached' });
    await opened.answer('get_window_cursor_position', { value: OUTSIDE });
    await opened.calledTimes('set_window_passthrough', 1);
    await settle(page);
    const before = await commitsSoFar(page);
    expect(before).toBeGreaterThan(0);

    for (const point of path(await centreOf(page, '.pet-figure'))) {
      await page.clock.runFor(POLL_MS);
      await opened.answer('get_window_cursor_position', { value: point });
    }
    await page.clock.runFor(POLL_MS);
    await opened.calledTimes('get_window_cursor_position', ANSWERS + 2);
    await settle(page);
    expect((await opened.callsOf('set_window_passthrough')).map((args) => args.passthrough)).toEqual(passthroughSent);
    expect(await commitsSoFar(page)).toBe(before);
    await context.close();
  });
});

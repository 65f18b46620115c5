// Click-through across a reload: what the last page left on is turned off, and the new page
// sends the state it wants first instead of assuming one.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startReplies } from './fixtures';
import { centreOf, openGatedPage } from './gated-bridge';
import { type Harness, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const OUTSIDE = { x: -40, y: -40 };

const open = () =>
  openGatedPage(harness, {
    replies: startReplies(),
    held: ['get_window_cursor_position', 'set_window_passthrough'],
    at: START,
  });

describe('click-through', () => {
  test('the first poll step sends the wanted state, also when it is off', async () => {
    const opened = await open();
    const { page, context } = opened;
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await opened.answer('get_window_cursor_position', { value: await centreOf(page, '.pet-figure') });
    await opened.calledTimes('set_window_passthrough', 1);
    expect(await opened.callsOf('set_window_passthrough')).toEqual([{ passthrough: false }]);
    await context.close();
  });

  test('an "on" still in flight at unload is turned off; the reloaded page sends "off" over the pet', async () => {
    const opened = await open();
    const { page, context } = opened;
    const passthroughReported = async () =>
      (await opened.reported()).filter((call) => call.command === 'set_window_passthrough').map((call) => call.args.passthrough);
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await opened.answer('get_window_cursor_position', { value: OUTSIDE });
    await opened.calledTimes('set_window_passthrough', 1);

    await page.reload({ waitUntil: 'domcontentloaded' });
    await expect.poll(passthroughReported).toEqual([true, false]);

    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await opened.answer('get_window_cursor_position', { value: await centreOf(page, '.pet-figure') });
    await expect.poll(passthroughReported).toEqual([true, false, false]);
    await context.close();
  });
});

// The to-do list follows a change of the system's time zone, as the edit form does.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PREVIEW_CLAIM, openTodoItem } from './fixtures';
import { type Harness, ROOMY, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

// 02:00 UTC on 16 December 2026.
const CREATED = Date.UTC(2026, 11, 16, 2, 0);

describe('time zone', () => {
  test('the list shows times in the zone the system is in now', async () => {
    const { page, context } = await openPage(harness, '/', {
      storage: {
        'quorvel.nimb.preview-state': PREVIEW_CLAIM,
        'quorvel.nimb.preview-todos': JSON.stringify([openTodoItem('1-1', '交周报', CREATED)]),
      },
      viewport: ROOMY,
    });
    page.setDefaultTimeout(5_000);
    const cdp = await context.newCDPSession(page);
    const created = async () => {
      await page.hover('.pet-figure');
      await page.click('.todo-tool-button');
      const text = await page.textContent('.todo-item-meta span');
      await page.click('.todo-close');
      return text;
    };
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Asia/Shanghai' });
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    expect(await created()).toBe('记录于 12/16 10:00');
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'America/New_York' });
    expect(await created()).toBe('记录于 12/15 21:00');
    await context.close();
  });
});

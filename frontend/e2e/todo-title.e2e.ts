// The to-do title's limit counts characters, so a title of emoji keeps 120 of them.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type Harness, openClaimedPreview, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const EMOJI = '😀';

describe('to-do title', () => {
  test.each([
    ['100 emoji', 100, EMOJI.repeat(100)],
    ['121 emoji', 120, EMOJI.repeat(121)],
    ['130 letters', 120, 'a'.repeat(130)],
  ])('%s typed in keep %d characters', async (_name, kept, text) => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.todo-tool-button');
    await page.fill('.todo-quick-row input', text);
    expect([...(await page.inputValue('.todo-quick-row input'))]).toHaveLength(kept);
    await context.close();
  });
});

// The scale controls, the tool column and the badge show together while the pointer or the
// keyboard focus is on the pet or on any of them; the focus a mouse click leaves does not count.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { centreOf } from './gated-bridge';
import { type Harness, openClaimedPreview, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const REVEALED = ['.pet-scale-controls', '.pet-tools', '.standalone-badge'];

/** Where each transition ends: the visibility of the three once every transition has finished. */
const settledVisibility = (page: Page) =>
  page.evaluate((selectors) => {
    for (const animation of document.getAnimations()) animation.finish();
    return selectors.map((selector) => getComputedStyle(document.querySelector(selector) as Element).visibility);
  }, REVEALED);

async function pointAt(page: Page, selector: string) {
  const { x, y } = await centreOf(page, selector);
  await page.mouse.move(x, y);
}

/** Tab until the element has the focus; the pet comes first in the dock. */
async function tabTo(page: Page, selector: string) {
  for (let presses = 0; presses < 8; presses += 1) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) === true, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

const WAYS: Array<[name: string, reach: (page: Page) => Promise<void>]> = [
  ['the pointer on the pet', (page) => pointAt(page, '.pet-figure')],
  [
    'the pointer moved from the pet to the tool column',
    async (page) => {
      await pointAt(page, '.pet-figure');
      await pointAt(page, '.replace-pill');
    },
  ],
  [
    'the pointer moved from the pet to the scale controls',
    async (page) => {
      await pointAt(page, '.pet-figure');
      await pointAt(page, '.pet-scale-controls [aria-label="缩小桌宠"]');
    },
  ],
  ['keyboard focus on the pet', (page) => tabTo(page, '.pet-figure')],
  ['keyboard focus in the scale controls', (page) => tabTo(page, '.pet-scale-controls [aria-label="缩小桌宠"]')],
  ['keyboard focus in the tool column', (page) => tabTo(page, '.todo-tool-button')],
];

describe('hover reveal', () => {
  test('hidden while neither the pointer nor the focus is on them', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.mouse.move(2, 2);
    expect(await settledVisibility(page)).toEqual(['hidden', 'hidden', 'hidden']);
    await context.close();
  });

  test.each(WAYS)('all three show with %s', async (_name, reach) => {
    const { page, context } = await openClaimedPreview(harness);
    await reach(page);
    expect(await settledVisibility(page)).toEqual(['visible', 'visible', 'visible']);
    await context.close();
  });
});

const CLICKS: Array<[name: string, selectors: string[]]> = [
  ['the enlarge button', ['.pet-scale-controls [aria-label="放大桌宠"]']],
  ['the settings button, opening and closing the menu', ['.settings-button', '.settings-button']],
];

describe('hover reveal after a click', () => {
  test.each(CLICKS)('a mouse click on %s keeps nothing revealed once the pointer has left', async (_name, selectors) => {
    const { page, context } = await openClaimedPreview(harness);
    await pointAt(page, '.pet-figure');
    for (const selector of selectors) await page.click(selector);
    expect(await page.evaluate((selector) => document.activeElement?.matches(selector), selectors.at(-1) as string)).toBe(true);
    await page.mouse.move(2, 2);
    expect(await settledVisibility(page)).toEqual(['hidden', 'hidden', 'hidden']);
    await context.close();
  });
});

// The to-do title's limit counts characters, so a title of emoji keeps 120 of them; a change
// that would pass the limit is refused whole, while an input method composes nothing is judged.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type Harness, openClaimedPreview, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const EMOJI = '😀';
const INPUT = '.todo-quick-row input';

async function openForm(page: Page) {
  await page.hover('.pet-figure');
  await page.click('.todo-tool-button');
  await page.waitForSelector(`${INPUT}:focus`);
}

/** The input's value and selection, the selection in characters. */
const inputState = (page: Page) =>
  page.$eval(INPUT, (input) => {
    const el = input as HTMLInputElement;
    const chars = (end: number | null) => [...el.value.slice(0, end ?? 0)].length;
    return { value: el.value, start: chars(el.selectionStart), end: chars(el.selectionEnd) };
  });

/** Puts the caret after the first `chars` characters. */
const caretAt = (page: Page, chars: number) =>
  page.$eval(
    INPUT,
    (input, at) => {
      const el = input as HTMLInputElement;
      const units = [...el.value].slice(0, at).join('').length;
      el.setSelectionRange(units, units);
    },
    chars,
  );

describe('to-do title', () => {
  test.each([
    ['100 emoji are taken', EMOJI.repeat(100), EMOJI.repeat(100)],
    ['120 emoji are taken', EMOJI.repeat(120), EMOJI.repeat(120)],
    ['121 emoji are refused', EMOJI.repeat(121), ''],
    ['130 letters are refused', 'a'.repeat(130), ''],
  ])('filled in, %s', async (_name, text, kept) => {
    const { page, context } = await openClaimedPreview(harness);
    await openForm(page);
    await page.fill(INPUT, text);
    expect(await page.inputValue(INPUT)).toBe(kept);
    await context.close();
  });

  test.each([
    ['a letter typed at the end', 120, 'x'],
    ['a letter typed inside', 5, 'x'],
    ['an emoji typed inside', 5, EMOJI],
    ['a text inserted at the start', 0, 'abc'],
  ])('in a full title, %s is refused; the value and the caret stay', async (_name, at, typed) => {
    const { page, context } = await openClaimedPreview(harness);
    await openForm(page);
    const full = `${EMOJI}${'a'.repeat(118)}${EMOJI}`;
    await page.fill(INPUT, full);
    await caretAt(page, at);
    await page.keyboard.insertText(typed);
    expect(await inputState(page)).toEqual({ value: full, start: at, end: at });
    // Typing over a selected character replaces it: the title stays at the limit.
    await page.$eval(INPUT, (input) => (input as HTMLInputElement).setSelectionRange(2, 3));
    await page.keyboard.type('b');
    expect(await inputState(page)).toEqual({ value: `${EMOJI}b${'a'.repeat(117)}${EMOJI}`, start: 2, end: 2 });
    await context.close();
  });

  test.each([
    ['at 119 characters the composed character is taken', 119, `${'a'.repeat(119)}中`, 120],
    ['at 120 characters the composed character is refused', 120, 'a'.repeat(120), 120],
  ])('an input method: %s, and no raw letters stay', async (_name, length, value, caret) => {
    const { page, context } = await openClaimedPreview(harness);
    await openForm(page);
    await page.fill(INPUT, 'a'.repeat(length));
    const ime = await context.newCDPSession(page);
    for (const text of ['z', 'zh', 'zho', 'zhon', 'zhong']) {
      await ime.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
    }
    expect((await inputState(page)).value).toBe(`${'a'.repeat(length)}zhong`);
    await ime.send('Input.insertText', { text: '中' });
    expect(await inputState(page)).toEqual({ value, start: caret, end: caret });
    await context.close();
  });
});

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, startReplies } from './fixtures';
import { type Harness, advance, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const marks = (page: import('playwright-core').Page) =>
  page.$$eval('.build-progress span', (spans) => spans.map((s) => `${s.className}:${s.querySelector('svg') ? 'check' : ''}`));

describe('claim bubble', () => {
  test('in the preview any full code claims the preview pet with three progress stages', async () => {
    const { page, context } = await openPage(harness, '/', { clockAt: 1_765_000_000_000 });
    await page.waitForSelector('.desktop-stage.is-ready');
    await expect.poll(() => page.textContent('#claim-title')).toBe('领取你的桌宠');
    await page.fill('#claim-code', 'abcd efgh jko');
    await expect.poll(() => page.inputValue('#claim-code')).toBe('ABCD-EFGH-JK0');
    await page.fill('#claim-code', 'oil ab-cd efg hjk');
    await expect.poll(() => page.inputValue('#claim-code')).toBe('011A-BCDE-FGHJ');
    await expect.poll(() => page.isDisabled('.claim-button')).toBe(false);
    await page.fill('#claim-code', 'abcdefghjkm');
    await expect.poll(() => page.isDisabled('.claim-button')).toBe(true);
    await page.press('#claim-code', 'End');
    await page.type('#claim-code', 'n');
    await expect.poll(() => page.isDisabled('.claim-button')).toBe(false);

    await page.press('#claim-code', 'Enter');
    await expect.poll(() => page.textContent('.claim-button')).toBe('正在验证领取码…');
    await expect.poll(() => page.isDisabled('#claim-code')).toBe(true);
    await expect.poll(() => marks(page)).toEqual(['is-complete:', ':', ':']);
    await advance(page, 1_600);
    await expect.poll(() => page.textContent('.claim-button')).toBe('下载资源 3/6');
    await expect.poll(() => marks(page)).toEqual(['is-complete:check', 'is-complete:', ':']);
    await advance(page, 600);
    await expect.poll(() => page.textContent('.claim-button')).toBe('正在搭建本地小窝…');
    await expect.poll(() => marks(page)).toEqual(['is-complete:check', 'is-complete:check', 'is-complete:']);
    await advance(page, 400);
    await expect.poll(() => page.$('.claim-bubble')).not.toBeNull();
    await advance(page, 260);
    await page.waitForSelector('.desktop-stage.has-pet');
    await expect.poll(() => page.$('.claim-bubble')).toBeNull();
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.nimb.preview-state') ?? '{}').pet?.petKey);
    await expect.poll(stored).toBe('preview-cat');
    await context.close();
  });

  test('a failed native claim keeps the code and shows the error until the next edit', async () => {
    const { page, context, bridgeCalls } = await openPage(harness, '/', {
      bridge: { ...startReplies(CLAIMED), claim_pet: { error: '领取码无效或已被使用' } },
    });
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await page.hover('.pet-figure');
    await page.click('.replace-pill');
    await expect.poll(() => page.textContent('#claim-title')).toBe('换一只桌宠');
    await page.fill('#claim-code', 'abcdefghjkmn');
    await page.click('.claim-button');
    await page.waitForSelector('.claim-message.is-error');
    await expect.poll(() => page.textContent('.claim-message')).toBe('领取码无效或已被使用');
    await expect.poll(() => page.getAttribute('.claim-input-wrap', 'class')).toBe('claim-input-wrap has-error');
    await expect.poll(() => page.inputValue('#claim-code')).toBe('ABCD-EFGH-JKMN');
    const claim = (await bridgeCalls()).find(([command]) => command === 'claim_pet');
    expect(claim?.[1]).toMatchObject({ claimCode: 'ABCD-EFGH-JKMN' });
    await page.press('#claim-code', 'End');
    await page.press('#claim-code', 'Backspace');
    await expect.poll(() => page.inputValue('#claim-code')).toBe('ABCD-EFGH-JKM');
    await expect.poll(() => page.textContent('.claim-message')).toBe('领取后会安全保存在本机');
    await page.click('.bubble-close[aria-label="关闭领取框"]');
    await expect.poll(() => page.$('.claim-bubble')).toBeNull();
    await context.close();
  });
});

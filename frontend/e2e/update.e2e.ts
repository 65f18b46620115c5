import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, PREVIEW_CLAIM, startReplies } from './fixtures';
import { type Harness, ROOMY, advance, fastForward, openClaimedPreview, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const DAY = 86_400_000;

const FIRST_CHECK = 8_000;

describe('update prompt', () => {
  test('the preview offers 0.2.0 eight seconds after start and installs it in ten steps', async () => {
    const { page, context } = await openPage(harness, '/?mockUpdate', {
      storage: { 'quorvel.nimb.preview-state': PREVIEW_CLAIM },
      viewport: ROOMY,
      clockAt: START,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    // The page got ready before its clock moved, so it checks exactly eight seconds on, and the
    // preview's made-up answer takes 450 ms.
    await advance(page, FIRST_CHECK + 450 - 1);
    await expect.poll(() => page.$('.update-bubble')).toBeNull();
    await advance(page, 1);
    await page.waitForSelector('.update-bubble');
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('mode-update');
    await expect.poll(() => page.textContent('#update-title')).toBe('发现新版本 v 0.2.0');
    await expect.poll(() => page.textContent('.update-heading p')).toBe('当前版本 v 0.1.0');
    await expect.poll(() => page.textContent('.update-notes')).toBe('新增更自然的桌宠动作，并优化本地资源加载。');
    await expect.poll(() => page.textContent('.update-safe-note')).toBe('安装包会先校验签名');

    await page.click('.update-primary');
    await expect.poll(() => page.isDisabled('.update-later')).toBe(true);
    await expect.poll(() => page.$('.update-bubble .bubble-close')).toBeNull();
    await advance(page, 95);
    await expect.poll(() => page.textContent('.update-download p')).toBe('正在下载 10%');
    await advance(page, 360);
    await expect.poll(() => page.getAttribute('.update-download', 'aria-label')).toBe('正在下载更新 50%');
    await advance(page, 600);
    await page.waitForSelector('text=新版本准备好了');
    await expect.poll(() => page.textContent('.update-heading p')).toBe('重启后即可使用本次更新');
    await expect.poll(() => page.$$eval('.update-actions button', (b) => b.map((x) => x.textContent))).toEqual(['立即重启']);
    await page.evaluate(() => {
      window.addEventListener('quorvel-preview-restart', () => document.body.setAttribute('data-restarted', '1'));
    });
    await page.click('.update-primary');
    await expect.poll(() => page.getAttribute('body', 'data-restarted')).toBe('1');
    await context.close();
  });

  test('later snoozes the version for timed checks; the menu entry still opens the prompt', async () => {
    const offer = { configured: true, available: true, currentVersion: '0.1.7', version: '0.2.0', notes: '修复\n第二行', date: null };
    const { page, context, bridgeCalls } = await openPage(harness, '/', {
      bridge: { ...startReplies(CLAIMED), check_app_update: { value: offer } },
      viewport: ROOMY,
      clockAt: START,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await advance(page, FIRST_CHECK);
    await page.waitForSelector('.update-bubble');
    await expect.poll(() => page.textContent('.update-notes')).toBe('修复');
    await page.click('.update-later');
    await expect.poll(() => page.$('.update-bubble')).toBeNull();
    const snooze = JSON.parse((await page.evaluate(() => localStorage.getItem('quorvel.nimb.update-snooze'))) ?? '{}');
    // A day from the moment "later" was pressed.
    expect(snooze).toEqual({ version: '0.2.0', until: START + FIRST_CHECK + DAY });

    // The daily check, 24 h after readiness: still inside the snooze, which began 8 s after it.
    await fastForward(page, DAY - FIRST_CHECK);
    const checks = async () => (await bridgeCalls()).filter(([command]) => command === 'check_app_update').length;
    await expect.poll(checks).toBe(2);
    await expect.poll(() => page.$('.update-bubble')).toBeNull();

    await page.hover('.pet-figure');
    await page.click('.settings-button');
    await expect.poll(() => page.getAttribute('.update-menu-button', 'aria-label')).toBe('安装新版本');
    await expect.poll(() => page.getAttribute('.update-menu-button', 'class')).toBe('menu-icon-button update-menu-button has-update has-notice');
    await page.click('.update-menu-button');
    await page.waitForSelector('.update-bubble');
    await expect.poll(() => page.$('.pet-menu')).toBeNull();
    await expect.poll(checks).toBe(2);
    await context.close();
  });

  test('a failed install shows its text and offers to download again', async () => {
    const offer = { configured: true, available: true, currentVersion: '0.1.7', version: '0.2.0', notes: null, date: null };
    const { page, context } = await openPage(harness, '/', {
      bridge: { ...startReplies(CLAIMED), check_app_update: { value: offer }, install_app_update: { error: '签名校验失败' } },
      viewport: ROOMY,
      clockAt: START,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await advance(page, FIRST_CHECK);
    await page.click('.update-primary');
    await page.waitForSelector('.update-error');
    await expect.poll(() => page.textContent('.update-error')).toBe('签名校验失败');
    await expect.poll(() => page.textContent('.update-primary')).toBe('重新下载');
    await context.close();
  });

  test('a manual check without an update source says so under the menu entry', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.settings-button');
    await expect.poll(() => page.getAttribute('.update-menu-button', 'aria-label')).toBe('检查更新');
    await page.click('.update-menu-button');
    await page.waitForSelector('.update-menu-message');
    await expect.poll(() => page.textContent('.update-menu-message')).toBe('开发版本未配置更新源');
    await expect.poll(() => page.$('.pet-menu')).not.toBeNull();
    await context.close();
  });
});

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, PREVIEW_CLAIM, startReplies } from './fixtures';
import { type Harness, ROOMY, openClaimedPreview, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const DAY = 86_400_000;

/** From 3 s after readiness on, the clock moves only when told to. */
async function pauseSoonAfterReady(page: import('playwright-core').Page) {
  const readyAt = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(readyAt + 3_000);
}

describe('update prompt', () => {
  test('the preview offers 0.2.0 eight seconds after start and installs it in ten steps', async () => {
    const { page, context } = await openPage(harness, '/?mockUpdate', {
      storage: { 'quorvel.nimb.preview-state': PREVIEW_CLAIM },
      viewport: ROOMY,
      clockAt: START,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await pauseSoonAfterReady(page);
    await page.clock.runFor(4_000);
    expect(await page.$('.update-bubble')).toBeNull();
    await page.clock.runFor(2_000);
    await page.waitForSelector('.update-bubble');
    expect(await page.getAttribute('.desktop-stage', 'class')).toContain('mode-update');
    expect(await page.textContent('#update-title')).toBe('发现新版本 v 0.2.0');
    expect(await page.textContent('.update-heading p')).toBe('当前版本 v 0.1.0');
    expect(await page.textContent('.update-notes')).toBe('新增更自然的桌宠动作，并优化本地资源加载。');
    expect(await page.textContent('.update-safe-note')).toBe('安装包会先校验签名');

    await page.click('.update-primary');
    expect(await page.isDisabled('.update-later')).toBe(true);
    expect(await page.$('.update-bubble .bubble-close')).toBeNull();
    await page.clock.runFor(95);
    expect(await page.textContent('.update-download p')).toBe('正在下载 10%');
    await page.clock.runFor(360);
    expect(await page.getAttribute('.update-download', 'aria-label')).toBe('正在下载更新 50%');
    await page.clock.runFor(600);
    await page.waitForSelector('text=新版本准备好了');
    expect(await page.textContent('.update-heading p')).toBe('重启后即可使用本次更新');
    expect(await page.$$eval('.update-actions button', (b) => b.map((x) => x.textContent))).toEqual(['立即重启']);
    await page.evaluate(() => {
      window.addEventListener('quorvel-preview-restart', () => document.body.setAttribute('data-restarted', '1'));
    });
    await page.click('.update-primary');
    expect(await page.getAttribute('body', 'data-restarted')).toBe('1');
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
    await pauseSoonAfterReady(page);
    await page.clock.runFor(5_500);
    await page.waitForSelector('.update-bubble');
    expect(await page.textContent('.update-notes')).toBe('修复');
    await page.click('.update-later');
    expect(await page.$('.update-bubble')).toBeNull();
    const snooze = JSON.parse((await page.evaluate(() => localStorage.getItem('quorvel.nimb.update-snooze'))) ?? '{}');
    expect(snooze.version).toBe('0.2.0');
    expect(snooze.until - START).toBeGreaterThanOrEqual(DAY);

    // The daily check, 24 h after readiness: still inside the snooze, which began 8.5 s after it.
    await page.clock.fastForward(DAY - 5_000);
    const checks = (await bridgeCalls()).filter(([command]) => command === 'check_app_update');
    expect(checks.length).toBe(2);
    expect(await page.$('.update-bubble')).toBeNull();

    await page.hover('.pet-figure');
    await page.click('.settings-button');
    expect(await page.getAttribute('.update-menu-button', 'aria-label')).toBe('安装新版本');
    expect(await page.getAttribute('.update-menu-button', 'class')).toBe('menu-icon-button update-menu-button has-update has-notice');
    await page.click('.update-menu-button');
    await page.waitForSelector('.update-bubble');
    expect(await page.$('.pet-menu')).toBeNull();
    expect((await bridgeCalls()).filter(([command]) => command === 'check_app_update').length).toBe(2);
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
    await page.clock.runFor(8_100);
    await page.click('.update-primary');
    await page.waitForSelector('.update-error');
    expect(await page.textContent('.update-error')).toBe('签名校验失败');
    expect(await page.textContent('.update-primary')).toBe('重新下载');
    await context.close();
  });

  test('a manual check without an update source says so under the menu entry', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.settings-button');
    expect(await page.getAttribute('.update-menu-button', 'aria-label')).toBe('检查更新');
    await page.click('.update-menu-button');
    await page.waitForSelector('.update-menu-message');
    expect(await page.textContent('.update-menu-message')).toBe('开发版本未配置更新源');
    expect(await page.$('.pet-menu')).not.toBeNull();
    await context.close();
  });
});

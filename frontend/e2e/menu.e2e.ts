import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, PREVIEW_CLAIM, startReplies } from './fixtures';
import { type Harness, ROOMY, advance, openClaimedPreview, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const openTodo = (id: string) => ({
  id,
  title: `事项 ${id}`,
  createdAt: 1_765_000_000_000,
  dueAt: null,
  reminderMinutes: null,
  reminderContentHidden: false,
  reminderRepeatMinutes: null,
  remindedAt: null,
  completedAt: null,
});

/** The preview pet as stored after a claim, with its action names. */
const PREVIEW_WITH_ACTIONS = (() => {
  const state = JSON.parse(PREVIEW_CLAIM);
  const names = ['idle', 'picked_up', 'typing', 'walk_right', 'greet', 'wave', 'sleep'];
  state.pet.actions = Object.fromEntries(names.map((name) => [name, {}]));
  return JSON.stringify(state);
})();

const openMenu = async (page: import('playwright-core').Page) => {
  await page.hover('.pet-figure');
  await page.click('.settings-button');
  await page.waitForSelector('.pet-menu');
};

describe('pet menu', () => {
  test('the preview pet: heading, groups, switches and quick tools', async () => {
    const { page, context } = await openPage(harness, '/', {
      storage: { 'quorvel.nimb.preview-state': PREVIEW_WITH_ACTIONS },
      viewport: ROOMY,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await openMenu(page);
    await expect.poll(() => page.getAttribute('.pet-menu', 'aria-label')).toBe('小栗的设置');
    await expect.poll(() => page.textContent('.pet-menu-version')).toBe('v0.0.x');
    await expect.poll(() => page.getAttribute('.pet-menu-version', 'title')).toBe('客户端版本 v 0.0.x');
    await expect.poll(() => page.getAttribute('.todo-menu-button', 'aria-label')).toBe('离线待办');
    await expect.poll(() => page.textContent('.autostart-toggle')).toBe('开机启动');

    await page.click('.action-menu-trigger');
    await expect.poll(() => page.getAttribute('.pet-menu', 'class')).toBe('pet-menu is-action-submenu');
    await expect.poll(() => page.getAttribute('.pet-menu', 'aria-label')).toBe('小栗的动作');
    const sections = await page.$$eval('.action-list-section', (list) =>
      list.map((section) => [
        section.querySelector('.action-list-label')?.textContent,
        [...section.querySelectorAll('.action-menu-item')].map((item) => item.textContent),
      ]),
    );
    expect(sections).toEqual([
      ['互动', ['打招呼']],
      ['日常', ['睡觉', '打字']],
      ['更多', ['挥手']],
    ]);
    await expect.poll(() => page.getAttribute('.action-list > .action-menu-item', 'class')).toBe('pet-menu-button action-menu-item is-active');
    await page.click('.submenu-back');
    await expect.poll(() => page.getAttribute('.pet-menu', 'class')).toBe('pet-menu');

    await page.click('.autostart-toggle');
    await page.waitForSelector('.autostart-toggle.is-enabled');
    await expect.poll(() => page.textContent('.autostart-menu-message')).toBe('已开启开机启动');
    await page.click('.menu-close');
    await expect.poll(() => page.$('.pet-menu')).toBeNull();
    await context.close();
  });

  test('open to-dos, a read-back start-at-login value and reduced motion in the pet window', async () => {
    const { page, context } = await openPage(harness, '/', {
      bridge: {
        ...startReplies(CLAIMED),
        load_todos: { value: [openTodo('a'), openTodo('b'), openTodo('c')] },
        set_autostart_enabled: { value: false },
      },
      reducedMotion: 'reduce',
      viewport: ROOMY,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await openMenu(page);
    await expect.poll(() => page.getAttribute('.todo-menu-button', 'aria-label')).toBe('离线待办，3 件未完成');
    await expect.poll(() => page.getAttribute('.todo-menu-button', 'title')).toBe('离线待办 · 3 件未完成');
    await expect.poll(() => page.getAttribute('.todo-menu-button', 'class')).toContain('has-notice');
    await expect.poll(() => page.$('.action-menu-trigger')).toBeNull();
    await expect.poll(() => page.isDisabled('.smart-action-toggle')).toBe(true);
    await expect.poll(() => page.getAttribute('.smart-action-toggle', 'title')).toBe('系统已开启减少动态效果');

    await page.click('.autostart-toggle');
    await page.waitForSelector('.autostart-menu-message');
    await expect.poll(() => page.textContent('.autostart-menu-message')).toBe('已关闭开机启动');
    await expect.poll(() => page.getAttribute('.autostart-toggle', 'class')).toBe('pet-menu-button autostart-toggle');

    await page.click('.todo-menu-button');
    await page.waitForSelector('.todo-panel');
    await expect.poll(() => page.$('.pet-menu')).toBeNull();
    await context.close();
  });

  test('a cancelled capture shows an error toast whose text can be copied', async () => {
    const { page, context } = await openPage(harness, '/', {
      bridge: { ...startReplies(CLAIMED), capture_screen_region: { error: '已取消截屏' } },
      viewport: ROOMY,
      clockAt: 1_765_000_000_000,
    });
    page.setDefaultTimeout(5_000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await openMenu(page);
    await page.click('.screenshot-menu-button');
    await page.waitForSelector('.screenshot-toast.is-error');
    await expect.poll(() => page.$('.pet-menu')).toBeNull();
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('mode-screenshot');
    await expect.poll(() => page.textContent('.screenshot-toast')).toBe('已取消截屏复制');
    await expect.poll(() => page.getAttribute('.screenshot-toast', 'role')).toBe('alert');
    await page.click('.screenshot-toast-copy');
    await page.waitForSelector('.screenshot-toast.is-success');
    await expect.poll(() => page.textContent('.screenshot-toast')).toBe('错误信息已复制');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('已取消截屏');
    await advance(page, 2_900);
    await expect.poll(() => page.$('.screenshot-toast')).toBeNull();
    await context.close();
  });

  test('in the preview without the capture switch the toast asks for the desktop client', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.screenshot-tool-button');
    await page.waitForSelector('.screenshot-toast');
    await expect.poll(() => page.textContent('.screenshot-toast span')).toBe('区域截屏请在ZorblinNimb 桌面客户端中使用');
    await context.close();
  });
});

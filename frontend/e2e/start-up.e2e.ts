// Start-up settles only when all four loads have answered, whichever of them fails.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, openTodoItem, startReplies } from './fixtures';
import { openGatedPage } from './gated-bridge';
import { type Harness, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const DAMAGED = '无法读取本地桌宠数据：expected value at line 1 column 1';

describe('start-up', () => {
  test('a failed desktop state is logged, the page waits for the other loads, then offers a fresh claim', async () => {
    const opened = await openGatedPage(harness, {
      replies: { ...startReplies(), load_desktop_state: { error: DAMAGED } },
      held: ['load_todos'],
      at: START,
    });
    const { page, context, consoleErrors } = opened;
    await expect.poll(() => consoleErrors).toContain(`无法读取本地桌宠数据 ${DAMAGED}`);

    // The to-do list has not answered yet: not ready, so nothing polls and no bubble shows.
    expect(await page.getAttribute('.desktop-stage', 'class')).toBe('desktop-stage is-native mode-claim has-no-pet');
    expect(await opened.callsOf('get_window_cursor_position')).toEqual([]);
    expect(await page.$('.claim-bubble')).toBeNull();

    await opened.answer('load_todos', { value: [] });
    await page.waitForSelector('.desktop-stage.is-ready .claim-bubble');
    expect(await page.textContent('#claim-title')).toBe('领取你的桌宠');
    expect(await page.getAttribute('.desktop-stage', 'class')).toBe('desktop-stage is-native mode-claim has-no-pet is-ready');
    await opened.calledTimes('get_window_cursor_position', 1);

    await page.click('.bubble-close[aria-label="关闭应用"]');
    await opened.calledTimes('shell|window_close', 1);
    await context.close();
  });

  test('the other three loads are taken over although the desktop state failed', async () => {
    const todo = openTodoItem('1-1', '交周报', START - 60_000);
    const opened = await openGatedPage(harness, {
      replies: {
        ...startReplies(),
        load_desktop_state: { error: DAMAGED },
        get_autostart_enabled: { value: true },
        load_todos: { value: [todo] },
        claim_pet: { value: CLAIMED },
      },
      held: ['shell|app_version'],
      at: START,
    });
    const { page, context } = opened;
    await opened.calledTimes('shell|app_version', 1);
    expect(await page.$('.desktop-stage.is-ready')).toBeNull();
    await opened.answer('shell|app_version', { value: '0.1.7' });
    await page.waitForSelector('.desktop-stage.is-ready .claim-bubble');

    // A claim then shows what was loaded at start: the open to-do, the version, start at login.
    await page.fill('#claim-code', 'abcdefghjkmn');
    await page.press('#claim-code', 'Enter');
    await page.clock.runFor(260);
    await page.waitForSelector('.desktop-stage.has-pet');
    expect(await page.getAttribute('.todo-tool-button', 'aria-label')).toBe('离线待办，1 件未完成');
    await page.click('.pet-figure', { button: 'right' });
    expect(await page.getAttribute('.pet-menu-version', 'title')).toBe('客户端版本 v 0.1.7');
    expect(await page.getAttribute('.autostart-toggle', 'class')).toContain('is-enabled');
    await context.close();
  });
});

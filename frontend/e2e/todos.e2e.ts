import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, PREVIEW_CLAIM, startReplies } from './fixtures';
import { type Harness, ROOMY, advance, fastForward, openClaimedPreview, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const NINE = new Date(2026, 11, 16, 9, 0).getTime();
const MIN = 60_000;
/** The preview's dock stands at the bottom; its panels need room above it. */

describe('to-do panel and reminders', () => {
  test('an entry with a due time is added, reminded 15 minutes ahead and completed from its card', async () => {
    const { page, context } = await openPage(harness, '/', {
      storage: { 'quorvel.nimb.preview-state': PREVIEW_CLAIM },
      viewport: ROOMY,
      clockAt: NINE,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await page.hover('.pet-figure');
    await page.click('.todo-tool-button');
    await page.waitForSelector('.todo-panel');
    await expect.poll(() => page.textContent('.todo-empty')).toBe('还没有待办想到什么，先记一句就好');
    await expect.poll(() => page.textContent('.todo-panel-header p')).toBe('仅保存在这台电脑 · 0 件未完成');
    await expect.poll(() => page.isDisabled('.todo-quick-row button')).toBe(true);

    await page.click('.todo-form-tools button');
    await page.fill('.todo-quick-row input', '  交报告 ');
    await expect.poll(() => page.inputValue('.todo-due-field input')).toBe('2026-12-16T10:00');
    await page.press('.todo-quick-row input', 'Enter');
    await page.waitForSelector('.todo-item');
    await expect.poll(() => page.textContent('.todo-item-content strong')).toBe('交报告');
    await expect.poll(() => page.$$eval('.todo-item-meta span', (s) => s.map((x) => x.textContent))).toEqual([
      '记录于 12/16 09:00',
      '完成于 2026/12/16 10:00',
      '提前 15 分钟 · 仅一次',
    ]);
    await expect.poll(() => page.textContent('.todo-panel-header p')).toBe('仅保存在这台电脑 · 1 件未完成');
    await expect.poll(() => page.inputValue('.todo-quick-row input')).toBe('');
    await expect.poll(() => page.$('.todo-schedule-fields')).toBeNull();

    await fastForward(page, 40 * MIN);
    await advance(page, 20_000);
    await expect.poll(() => page.$('.todo-reminder')).toBeNull();
    await fastForward(page, 5 * MIN);
    await page.waitForSelector('.todo-reminder');
    await expect.poll(() => page.$('.todo-panel')).toBeNull();
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('mode-reminder');
    await expect.poll(() => page.textContent('.todo-reminder-kicker')).toBe('待办提醒');
    await expect.poll(() => page.textContent('#todo-reminder-title')).toBe('交报告');
    await expect.poll(() => page.textContent('.todo-reminder-time')).toBe('完成时间 2026/12/16 10:00');
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('quorvel.nimb.preview-todos'))) ?? '[]');
    // Marked at the check that found it due: 45 minutes and 20 seconds after the page started.
    expect(stored[0].remindedAt).toBe(NINE + 45 * MIN + 20_000);

    await page.click('.todo-reminder-actions .is-primary');
    await page.waitForSelector('.todo-reminder', { state: 'detached' });
    await page.hover('.pet-figure');
    await page.click('.todo-tool-button');
    await page.waitForSelector('.todo-item.is-complete');
    await expect.poll(() => page.getAttribute('.todo-check', 'aria-label')).toBe('恢复交报告');
    await context.close();
  });

  test('the form asks for a due time; unticking the reminder also unticks hiding', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.todo-tool-button');
    await page.fill('.todo-quick-row input', '喝水');
    await page.click('.todo-form-tools button');
    await page.fill('.todo-due-field input', '');
    await page.press('.todo-quick-row input', 'Enter');
    await expect.poll(() => page.textContent('.todo-form-error')).toBe('请选择要完成的时间');
    await page.check('.todo-privacy-toggle input');
    await expect.poll(() => page.textContent('.todo-privacy-note')).toBe('提醒只显示有事项待完成，标题需在待办面板手动显示');
    await page.uncheck('.todo-reminder-enabled input');
    await page.check('.todo-reminder-enabled input');
    await expect.poll(() => page.isChecked('.todo-privacy-toggle input')).toBe(false);
    await context.close();
  });

  test('an entry is edited in place and deleted only after its confirmation', async () => {
    const { page, context } = await openClaimedPreview(harness);
    await page.hover('.pet-figure');
    await page.click('.todo-tool-button');
    await page.fill('.todo-quick-row input', '买菜');
    await page.press('.todo-quick-row input', 'Enter');
    await page.waitForSelector('.todo-item');
    await page.click('.todo-item-actions button[title="编辑"]');
    await expect.poll(() => page.inputValue('.todo-quick-row input')).toBe('买菜');
    await expect.poll(() => page.getAttribute('.todo-quick-row button', 'aria-label')).toBe('保存修改');
    await page.fill('.todo-quick-row input', '买菜和水果');
    await page.press('.todo-quick-row input', 'Enter');
    await page.waitForSelector('text=买菜和水果');
    await expect.poll(() => page.$$eval('.todo-item', (items) => items.length)).toBe(1);
    await expect.poll(() => page.getAttribute('.todo-quick-row button', 'aria-label')).toBe('添加待办');

    await page.click('.todo-item-actions button[title="删除"]');
    await expect.poll(() => page.getAttribute('.todo-delete-confirm', 'aria-label')).toBe('确认删除');
    await page.click('.todo-delete-confirm button:not(.is-danger)');
    await expect.poll(() => page.$('.todo-delete-confirm')).toBeNull();
    await page.click('.todo-item-actions button[title="删除"]');
    await page.click('.todo-delete-confirm .is-danger');
    await page.waitForSelector('.todo-empty');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvel.nimb.preview-todos'))).toBe('[]');
    await context.close();
  });

  test('a failing mark shows no card and is tried again at the next check', async () => {
    const due = { ...todo('t1', '取快递'), dueAt: NINE, reminderMinutes: 0 };
    const { page, context, bridgeCalls, consoleErrors } = await openPage(harness, '/', {
      bridge: {
        ...startReplies(CLAIMED),
        load_todos: { value: [due] },
        mark_todo_reminded: { error: '没有找到这条待办' },
      },
      clockAt: NINE + MIN,
    });
    await page.waitForSelector('.desktop-stage.is-ready');
    await advance(page, 100);
    const marks = async () => (await bridgeCalls()).filter(([command]) => command === 'mark_todo_reminded');
    await expect.poll(() => marks()).toEqual([['mark_todo_reminded', { id: 't1' }]]);
    await expect.poll(() => consoleErrors.some((line) => line.startsWith('无法更新待办提醒状态'))).toBe(true);
    await expect.poll(() => page.$('.todo-reminder')).toBeNull();
    await advance(page, 15_000);
    await expect.poll(async () => (await marks()).length).toBe(2);
    await context.close();
  });

  test('a hidden reminder shows no title; its way to the text is the panel', async () => {
    const { page, context } = await openWithCardFor(hiddenTodo('h1', '看医生'));
    await page.waitForSelector('.todo-reminder.is-content-hidden');
    await expect.poll(() => page.textContent('#todo-reminder-title')).toBe('您当前有一个事项需要完成');
    await expect.poll(() => page.textContent('.todo-reminder-kicker')).toBe('隐私待办提醒');
    await expect.poll(() => page.textContent('.todo-reminder')).not.toContain('看医生');
    await page.click('.todo-reminder-actions .is-primary');
    await page.waitForSelector('.todo-panel');
    await expect.poll(() => page.textContent('.todo-item-content strong')).toBe('已隐藏待办内容');
    await expect.poll(() => page.$('.todo-item-actions button[title="编辑"]')).toBeNull();
    await page.click('.todo-item-actions button[title="显示内容"]');
    await expect.poll(() => page.textContent('.todo-item-content strong')).toBe('看医生');
    await expect.poll(() => page.getAttribute('.todo-item-actions button[title="编辑"]', 'aria-label')).toBe('编辑：看医生');
    await context.close();
  });

  test("the card's way to the to-do panel closes a menu opened over the card", async () => {
    const { page, context } = await openWithCardFor(hiddenTodo('h2', '交房租'));
    await page.waitForSelector('.todo-reminder');
    await page.click('.pet-figure', { button: 'right' });
    await page.waitForSelector('.pet-menu');
    await page.click('.todo-reminder-actions .is-primary');
    await page.waitForSelector('.todo-panel');
    await expect.poll(() => page.$('.pet-menu')).toBeNull();
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('mode-todo');
    await context.close();
  });

  test('without a pet the claim bubble comes back once the card is dismissed', async () => {
    const due = { ...todo('n1', '浇花'), dueAt: NINE, reminderMinutes: 0 };
    const { page, context } = await openPage(harness, '/', {
      bridge: {
        ...startReplies({ pet: null, claimedAt: null }),
        load_todos: { value: [due] },
        mark_todo_reminded: { value: { ...due, remindedAt: NINE + MIN } },
      },
      viewport: ROOMY,
      clockAt: NINE + MIN,
    });
    page.setDefaultTimeout(5_000);
    await page.waitForSelector('.todo-reminder');
    await expect.poll(() => page.$('.claim-bubble')).toBeNull();
    await page.click('.todo-reminder .bubble-close');
    await page.waitForSelector('.claim-bubble');
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('mode-claim');
    await context.close();
  });
});

/** Due as the page starts, with its text hidden on the card. */
const hiddenTodo = (id: string, title: string) => ({ ...todo(id, title), dueAt: NINE, reminderMinutes: 0, reminderContentHidden: true });

/** A claimed pet whose one to-do is due: its card comes up at the first check. */
async function openWithCardFor(item: Record<string, unknown>) {
  const opened = await openPage(harness, '/', {
    bridge: {
      ...startReplies(CLAIMED),
      load_todos: { value: [item] },
      mark_todo_reminded: { value: { ...item, remindedAt: NINE + MIN } },
    },
    viewport: ROOMY,
    clockAt: NINE + MIN,
  });
  opened.page.setDefaultTimeout(5_000);
  return opened;
}

function todo(id: string, title: string) {
  return {
    id,
    title,
    createdAt: NINE - 60 * MIN,
    dueAt: null,
    reminderMinutes: null,
    reminderContentHidden: false,
    reminderRepeatMinutes: null,
    remindedAt: null,
    completedAt: null,
  };
}

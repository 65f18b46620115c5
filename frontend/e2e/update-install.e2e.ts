// An update check that answers while the offered update installs changes nothing on the prompt;
// one that starts later and finds no update takes the prompt away.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startReplies } from './fixtures';
import { type Reply, openGatedPage, renderedSince } from './gated-bridge';
import { type Harness, ROOMY, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = new Date(2026, 11, 16, 9, 0).getTime();
const FIRST_CHECK_MS = 8_000;
const DAY_MS = 86_400_000;
const OFFER = { configured: true, available: true, currentVersion: '0.1.7', version: '0.2.0', notes: '修复', date: null };

const LATE_ANSWERS: Array<[name: string, phase: 'downloading' | 'ready' | 'failed', reply: Reply]> = [
  ['no update', 'downloading', { value: { ...OFFER, available: false, version: null, notes: null } }],
  ['a newer version', 'downloading', { value: { ...OFFER, version: '0.3.0', notes: '更新的版本' } }],
  ['a failed check', 'downloading', { error: '网络不可用' }],
  ['no update', 'ready', { value: { ...OFFER, available: false, version: null, notes: null } }],
  ['no update', 'failed', { value: { ...OFFER, available: false, version: null, notes: null } }],
];

describe('update install', () => {
  test.each(LATE_ANSWERS)('%s answering, the install %s, leaves the prompt as it was', async (_name, phase, late) => {
    const opened = await openGatedPage(harness, {
      replies: startReplies(),
      held: ['check_app_update', 'install_app_update'],
      at: START,
      viewport: ROOMY,
    });
    const { page, context } = opened;
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await page.clock.runFor(FIRST_CHECK_MS);
    await opened.answer('check_app_update', { value: OFFER });
    await page.waitForSelector('.update-bubble');

    // The daily check starts and waits; meanwhile the user installs the offered update.
    await page.clock.fastForward(DAY_MS - FIRST_CHECK_MS);
    await opened.calledTimes('check_app_update', 2);
    await page.click('.update-primary');
    await opened.emit('install_app_update', { event: 'Started', data: { contentLength: 100 } });
    await opened.emit('install_app_update', { event: 'Progress', data: { chunkLength: 40 } });
    await page.waitForSelector('text=正在下载 40%');
    if (phase === 'ready') {
      await opened.answer('install_app_update', { value: null });
      await page.waitForSelector('text=新版本准备好了');
    }
    if (phase === 'failed') {
      await opened.answer('install_app_update', { error: '安装包签名无效' });
      await page.waitForSelector('.update-error >> text=安装包签名无效');
    }

    await opened.answer('check_app_update', late);
    await renderedSince(page);
    const prompt = await page.evaluate(() => ({
      title: document.querySelector('#update-title')?.textContent,
      caption: document.querySelector('.update-download p')?.textContent ?? null,
      close: document.querySelector('.update-bubble .bubble-close') !== null,
      buttons: [...document.querySelectorAll('.update-actions button')].map((b) => [b.textContent, (b as HTMLButtonElement).disabled]),
      settingsMark: document.querySelector('.settings-button.has-update') !== null,
    }));
    if (phase === 'failed') {
      // The check began before this install: what it says is older than the failure on show.
      expect(prompt).toEqual({
        title: '发现新版本 v 0.2.0',
        caption: null,
        close: true,
        buttons: [
          ['稍后', false],
          ['重新下载', false],
        ],
        settingsMark: true,
      });
    } else if (phase === 'downloading') {
      expect(prompt).toEqual({
        title: '发现新版本 v 0.2.0',
        caption: '正在下载 40%',
        close: false,
        buttons: [
          ['稍后', true],
          ['立即更新', true],
        ],
        settingsMark: true,
      });
    } else {
      expect(prompt).toEqual({ title: '新版本准备好了', caption: null, close: false, buttons: [['立即重启', false]], settingsMark: false });
      // Asked again from the menu, the ready update shows its restart without a new check.
      await page.click('.pet-figure');
      await page.waitForSelector('.update-bubble', { state: 'detached' });
      await page.click('.pet-figure', { button: 'right' });
      await page.click('.update-menu-button');
      await page.waitForSelector('.update-bubble >> text=新版本准备好了');
      expect(await opened.callsOf('check_app_update')).toHaveLength(2);
    }
    expect(await opened.callsOf('install_app_update')).toHaveLength(1);
    await context.close();
  });
});

const NO_UPDATE = { value: { ...OFFER, available: false, version: null, notes: null } };

describe('a later check that finds no update', () => {
  test.each<[name: string, failInstall: boolean]>([
    ['the offer on show', false],
    ['a failed install on show', true],
  ])('closes the prompt with %s', async (_name, failInstall) => {
    const opened = await openGatedPage(harness, {
      replies: startReplies(),
      held: ['check_app_update', 'install_app_update'],
      at: START,
      viewport: ROOMY,
    });
    const { page, context } = opened;
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await page.clock.runFor(FIRST_CHECK_MS);
    await opened.answer('check_app_update', { value: OFFER });
    await page.waitForSelector('.desktop-stage.mode-update .update-bubble');
    if (failInstall) {
      await page.click('.update-primary');
      await opened.answer('install_app_update', { error: '安装包签名无效' });
      await page.waitForSelector('.update-error >> text=安装包签名无效');
    }

    await page.clock.fastForward(DAY_MS - FIRST_CHECK_MS);
    await opened.calledTimes('check_app_update', 2);
    await opened.answer('check_app_update', NO_UPDATE);
    await page.waitForSelector('.update-bubble', { state: 'detached' });
    await page.waitForSelector('.desktop-stage.mode-pet', { state: 'attached' });
    expect(await page.$('.settings-button.has-update')).toBeNull();
    await context.close();
  });
});

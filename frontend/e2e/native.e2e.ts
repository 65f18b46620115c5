// The page with a fake native bridge injected before its script, as our shell does.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { CLAIMED, NATIVE_PET, startReplies } from './fixtures';
import { type Harness, type OpenedPage, advance, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = Date.UTC(2026, 4, 1, 9, 0, 0);

const modesSent = async (calls: OpenedPage['bridgeCalls']) =>
  (await calls()).filter(([command]) => command === 'set_window_mode').map(([, args]) => args);

describe('pet window', () => {
  test('start-up sends "claim" at once, loads four things, then sends "pet" once they have answered', async () => {
    const replies = { ...startReplies(), load_desktop_state: { value: CLAIMED, delayMs: 1_000 } };
    const { page, context, bridgeCalls } = await openPage(harness, '/', { bridge: replies, clockAt: START });
    await page.waitForSelector('.desktop-stage.mode-claim', { state: 'attached' });
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toBe('desktop-stage is-native mode-claim has-no-pet');
    // The mode is sent by an effect after the render: wait for it.
    await expect.poll(async () => (await bridgeCalls()).map(([command]) => command).sort()).toEqual([
      'get_autostart_enabled',
      'load_desktop_state',
      'load_todos',
      'set_window_mode',
      'shell|app_version',
    ]);
    expect(await modesSent(bridgeCalls)).toEqual([{ mode: 'claim', scale: 1 }]);

    // The page's clock has not moved: the stored state answers exactly a second later.
    await advance(page, 999);
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toBe('desktop-stage is-native mode-claim has-no-pet');
    await advance(page, 1);
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toBe('desktop-stage is-native mode-pet has-pet is-ready');
    await expect.poll(() => modesSent(bridgeCalls)).toEqual([
      { mode: 'claim', scale: 1 },
      { mode: 'pet', scale: 1 },
    ]);
    await context.close();
  });

  test('nothing claimed opens the claim bubble; its close button closes the window', async () => {
    const { page, context, bridgeCalls } = await openPage(harness, '/', {
      bridge: startReplies({ pet: null, claimedAt: null }),
    });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await page.click('.bubble-close[aria-label="关闭应用"]');
    // The click-through poll keeps asking for the cursor meanwhile.
    const calls = (await bridgeCalls()).filter(([command]) => command !== 'get_window_cursor_position' && command !== 'set_window_passthrough');
    expect(calls.at(-1)).toEqual(['shell|window_close', {}]);
    await context.close();
  });

  test('the dock fills the window with nothing painted but the pet', async () => {
    const { page, context } = await openPage(harness, '/', { bridge: startReplies() });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    const look = await page.evaluate(() => {
      const stage = document.querySelector('.desktop-stage') as HTMLElement;
      const dock = document.querySelector('.pet-dock') as HTMLElement;
      const transparent = [document.documentElement, document.body, document.getElementById('root'), stage].map(
        (el) => getComputedStyle(el as Element).backgroundColor + ' ' + getComputedStyle(el as Element).backgroundImage,
      );
      return {
        transparent,
        strip: getComputedStyle(stage, '::after').content,
        dock: dock.getBoundingClientRect().toJSON(),
        dockPointer: getComputedStyle(dock).pointerEvents,
        cornerHit: (() => {
          const hit = document.elementFromPoint(5, 5);
          return hit ? `${hit.tagName.toLowerCase()}.${hit.className}|${hit.closest('[data-window-interactive]') !== null}` : null;
        })(),
      };
    });
    expect(look.transparent).toEqual(Array(4).fill('rgba(0, 0, 0, 0) none'));
    expect(look.strip).toBe('none');
    expect(look.dock).toMatchObject({ x: 0, y: 0, width: 280, height: 350 });
    expect(look.dockPointer).toBe('none');
    // Over a transparent part the pointer reaches only the bare stage, which the click-through
    // poll counts as no interactive element.
    expect(look.cornerHit).toBe('main.desktop-stage is-native mode-pet has-pet is-ready|false');
    await context.close();
  });

  test('an installed picture is loaded through the local-file protocol', async () => {
    const { page, context } = await openPage(harness, '/', { bridge: startReplies() });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await expect.poll(() => page.getAttribute('.pet-figure img', 'src')).toBe(
      `asset://localhost/${encodeURIComponent(NATIVE_PET.coverPath)}`,
    );
    await context.close();
  });

  test('failed start-up loads are logged with their fixed texts and fall back', async () => {
    const replies = {
      ...startReplies(),
      get_autostart_enabled: { error: '无法读取开机启动状态：denied' },
      load_todos: { error: '无法读取本地待办：broken' },
      'shell|app_version': { error: 'no version' },
    };
    const { page, context, consoleErrors } = await openPage(harness, '/', { bridge: replies });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    // The installed picture itself cannot load here: no shell serves the file protocol.
    const logged = () => consoleErrors.filter((text) => !text.startsWith('Failed to load resource')).sort();
    await expect.poll(logged).toEqual(['无法读取开机启动状态 无法读取开机启动状态：denied', '无法读取本地待办 无法读取本地待办：broken']);
    await expect.poll(() => page.getAttribute('.desktop-stage', 'class')).toContain('has-pet');
    await context.close();
  });

  test('scale changes are sent with the mode', async () => {
    const { page, context, bridgeCalls } = await openPage(harness, '/', {
      bridge: startReplies(),
      storage: { 'quorvel.nimb.pet-scale': '1.2' },
      viewport: { width: 500, height: 500 },
    });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await page.hover('.pet-figure');
    await page.click('button[aria-label="缩小桌宠"]');
    await expect.poll(() => modesSent(bridgeCalls)).toEqual([
      { mode: 'claim', scale: 1.2 },
      { mode: 'pet', scale: 1.2 },
      { mode: 'pet', scale: 1.1 },
    ]);
    await context.close();
  });
});

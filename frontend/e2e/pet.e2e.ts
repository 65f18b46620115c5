// The pet itself: shown actions, gestures, walking, speech and the click-through poll.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makePreviewPet } from '../src/lib/preview-pet';
import { NATIVE_PET, startReplies } from './fixtures';
import { type FakeReply, type Harness, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const START = Date.UTC(2026, 4, 1, 9, 0, 0);
const PICTURE = '/assets/cat-sitting.png';
const strip = (extra: Record<string, unknown> = {}) => ({
  spritePath: PICTURE,
  frameCount: 4,
  frameWidth: 100,
  frameHeight: 100,
  frameDurationMs: 100,
  ...extra,
});

const actingPet = (actions: Record<string, unknown>) => ({ ...NATIVE_PET, actions: { idle: strip(), ...actions } });

async function nativePet(actions: Record<string, unknown>, more: Record<string, FakeReply> = {}, storage?: Record<string, string>) {
  const opened = await openPage(harness, '/', {
    bridge: { ...startReplies({ pet: actingPet(actions), claimedAt: 1 }), ...more },
    clockAt: START,
    viewport: { width: 400, height: 400 },
    ...(storage ? { storage } : {}),
  });
  await opened.page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
  await pauseClock(opened.page);
  return opened;
}

/** From here on only runFor moves the page's time; the jump to the pause stays well under 200 ms. */
async function pauseClock(page: Page) {
  for (let attempt = 0; ; attempt += 1) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 100);
      return;
    } catch (error) {
      // The page's time ran past the mark before the pause arrived: aim again.
      if (attempt >= 5) throw error;
    }
  }
}

const has = async (page: Page, selector: string) => (await page.$(selector)) !== null;

const shownLabel = (page: Page) => page.getAttribute('.pet-figure > .action-sprite', 'aria-label');
const stageClass = (page: Page) => page.getAttribute('.desktop-stage', 'class');
const callsOf = async (calls: () => Promise<Array<[string, Record<string, unknown>]>>, command: string) =>
  (await calls()).filter(([name]) => name === command).map(([, args]) => args);

async function figureCentre(page: Page) {
  const box = await page.$eval('.pet-figure', (el) => el.getBoundingClientRect().toJSON());
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('actions and gestures', () => {
  test('the pet greets once when ready, then plays its default action', async () => {
    const { page, context } = await nativePet({ greet: strip({ looped: false }) });
    expect(await shownLabel(page)).toBe('枫糖正在打招呼');
    await page.clock.runFor(950);
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('a strip plays frame by frame, a non-looped one stays on its last frame, sized to the figure', async () => {
    const { page, context } = await nativePet({ poked: strip({ looped: false, frameWidth: 200, frameHeight: 100 }) });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y);
    await page.clock.runFor(270);
    const sprite = '.pet-figure > .action-sprite';
    const look = () =>
      page.$eval(sprite, (el) => {
        const style = (el as HTMLElement).style;
        return [style.width, style.height, style.backgroundSize, style.backgroundPosition].join(' | ');
      });
    const seen = [await look()];
    for (let i = 0; i < 4; i += 1) {
      await page.clock.runFor(100);
      seen.push(await look());
    }
    expect(seen).toEqual(
      ['0% 0%', '33.3333% 0%', '66.6667% 0%', '100% 0%', '100% 0%'].map((position) => `112px | 56px | 400% 100% | ${position}`),
    );
    await context.close();
  });

  test('click pokes after 260 ms, a double click pets, a long press strokes the head', async () => {
    const { page, context } = await nativePet({
      poked: strip({ looped: false }),
      petted: strip({ looped: false }),
      touch_head: strip(),
    });
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.up();
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    await page.clock.runFor(270);
    expect(await shownLabel(page)).toBe('枫糖正在被戳一下');
    expect(await page.getAttribute('.stop-action-button', 'aria-label')).toBe('结束动作：被戳一下');
    expect(await page.getAttribute('.pet-tools', 'class')).toBe('pet-tools has-active-action');
    await page.clock.runFor(1_000);
    expect(await shownLabel(page)).toBe('枫糖正在待机');

    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.down();
    await page.mouse.up();
    expect(await shownLabel(page)).toBe('枫糖正在被触碰');
    await page.clock.runFor(300);
    expect(await shownLabel(page)).toBe('枫糖正在被触碰');

    await page.mouse.down();
    await page.clock.runFor(510);
    expect(await shownLabel(page)).toBe('枫糖正在摸头');
    await page.mouse.move(centre.x + 30, centre.y);
    await page.mouse.up();
    await page.clock.runFor(300);
    expect(await shownLabel(page)).toBe('枫糖正在摸头');
    expect(await page.$('.pet-figure.is-lifted')).toBeNull();
    // Escape stops a running manual action.
    await page.keyboard.press('Escape');
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    expect(await page.$('.stop-action-button')).toBeNull();
    await context.close();
  });

  test('a drag lifts the pet and carries the window until the button is seen up', async () => {
    const { page, context, bridgeCalls } = await nativePet(
      { picked_up: strip() },
      { is_primary_mouse_button_down: { value: true } },
    );
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x + 4, centre.y);
    expect(await page.$('.pet-figure.is-lifted')).toBeNull();
    await page.mouse.move(centre.x + 6, centre.y);
    expect(await has(page, '.pet-figure.is-lifted')).toBe(true);
    expect(await shownLabel(page)).toBe('枫糖正在拎起');
    expect(await page.textContent('.lift-hint')).toBe('松开左键，把我放下来');
    expect(await stageClass(page)).toContain('mode-lifted');
    await page.clock.runFor(100);
    const calls = (await bridgeCalls()).map(([name]) => name);
    expect(calls).toContain('shell|window_start_dragging');
    expect(calls).toContain('is_primary_mouse_button_down');
    expect((await callsOf(bridgeCalls, 'set_window_mode')).at(-1)).toEqual({ mode: 'lifted', scale: 1 });
    await page.mouse.up();
    // The window's own release does not end the lift: the button poll does.
    expect(await page.$('.pet-figure.is-lifted')).not.toBeNull();
    await context.close();
  });

  test('a failing button poll ends the lift and is logged', async () => {
    const { page, context, consoleErrors } = await nativePet({}, { is_primary_mouse_button_down: { error: 'no mouse' } });
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x + 10, centre.y);
    expect(await has(page, '.pet-figure.is-lifted')).toBe(true);
    await page.clock.runFor(50);
    expect(await has(page, '.pet-figure.is-lifted')).toBe(false);
    expect(consoleErrors).toContain('无法读取鼠标拖拽状态 no mouse');
    await context.close();
  });

  test('in the preview a drag lifts the pet until the button is released anywhere', async () => {
    const state = JSON.stringify({ pet: makePreviewPet({ mockSpeech: false, mockPickupSpeech: false }), claimedAt: 1 });
    const { page, context } = await openPage(harness, '/', { storage: { 'quorvel.nimb.preview-state': state } });
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x, centre.y - 20);
    expect(await has(page, '.pet-figure.is-lifted')).toBe(true);
    expect(await shownLabel(page)).toBe('小栗正在被拎起');
    expect(await stageClass(page)).toContain('mode-lifted');
    expect(await page.textContent('.lift-hint')).toBe('松开左键，把我放下来');
    await page.mouse.move(5, 5);
    await page.mouse.up();
    expect(await has(page, '.pet-figure.is-lifted')).toBe(false);
    expect(await has(page, '.lift-hint')).toBe(false);
    await context.close();
  });

  test('a right click opens the menu and ends the manual action; without a pet it does nothing', async () => {
    const { page, context } = await nativePet({ poked: strip() });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y);
    await page.clock.runFor(270);
    expect(await shownLabel(page)).toBe('枫糖正在被戳一下');
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    expect(await page.$('.pet-menu')).not.toBeNull();
    expect(await stageClass(page)).toContain('mode-menu');
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    await context.close();

    const fresh = await openPage(harness, '/?fresh');
    await fresh.page.waitForSelector('.desktop-stage.is-ready');
    await fresh.page.click('.pet-figure', { button: 'right' });
    expect(await fresh.page.$('.pet-menu')).toBeNull();
    await fresh.context.close();
  });
});

describe('walking and the smart action', () => {
  const walker = { walk_right: strip({ mirrorForLeft: true, frameCount: 1 }), sleep: strip() };
  const smartOn = { 'quorvel.nimb.smart-action': 'true' };

  test('walks 3 pixels a tick once switched on; opening the menu stops it at once', async () => {
    const { page, context, bridgeCalls } = await nativePet(walker, { move_pet_window: { value: { hitBoundary: false, x: 0 } } }, smartOn);
    await page.clock.runFor(950);
    const moves = (await callsOf(bridgeCalls, 'move_pet_window')).map((args) => Math.abs(args.deltaX as number));
    expect(moves.length).toBeGreaterThan(0);
    expect(new Set(moves)).toEqual(new Set([3]));
    expect(await shownLabel(page)).toBe('枫糖正在向右走');

    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    const count = (await callsOf(bridgeCalls, 'move_pet_window')).length;
    await page.clock.runFor(500);
    expect((await callsOf(bridgeCalls, 'move_pet_window')).length).toBe(count);
    await context.close();
  });

  test('hovering the pet eases the walk out within 280 ms', async () => {
    const { page, context, bridgeCalls } = await nativePet(walker, { move_pet_window: { value: { hitBoundary: false, x: 0 } } }, smartOn);
    await page.clock.runFor(1_000);
    const before = (await callsOf(bridgeCalls, 'move_pet_window')).length;
    expect(before).toBeGreaterThan(0);
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.clock.runFor(400);
    const easing = (await callsOf(bridgeCalls, 'move_pet_window')).slice(before).map((args) => Math.abs(args.deltaX as number));
    expect(easing.length).toBeGreaterThan(0);
    expect(easing.length).toBeLessThanOrEqual(5);
    easing.forEach((step, i) => {
      expect(step).toBeLessThan(i === 0 ? 3 : (easing[i - 1] as number));
      expect(step).toBeGreaterThanOrEqual(0.35);
    });
    await page.clock.runFor(2_000);
    expect((await callsOf(bridgeCalls, 'move_pet_window')).length).toBe(before + easing.length);
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('at the edge of the work area the pet turns, or stops when it cannot walk the other way', async () => {
    const edge = { move_pet_window: { value: { hitBoundary: true, x: 0 } } };
    const turning = await nativePet(walker, edge, smartOn);
    await turning.page.clock.runFor(1_100);
    const signs = (await callsOf(turning.bridgeCalls, 'move_pet_window')).map((args) => Math.sign(args.deltaX as number));
    expect(signs.length).toBeGreaterThan(3);
    signs.slice(1).forEach((sign, i) => expect(sign).toBe(-(signs[i] as number)));
    await turning.context.close();

    const oneWay = { walk_right: strip({ frameCount: 1 }) };
    const stuck = await nativePet(oneWay, edge, smartOn);
    await stuck.page.clock.runFor(20_000);
    const moves = await callsOf(stuck.bridgeCalls, 'move_pet_window');
    // Each walk to the right stops at its first tick; draws of "left" only pause.
    expect(moves.length).toBeGreaterThan(0);
    expect(new Set(moves.map((args) => args.deltaX))).toEqual(new Set([3]));
    expect(await shownLabel(stuck.page)).toBe('枫糖正在待机');
    await stuck.context.close();
  });

  test('a failing move is logged and ends the walk', async () => {
    const { page, context, consoleErrors, bridgeCalls } = await nativePet(walker, { move_pet_window: { error: 'off screen' } }, smartOn);
    await page.clock.runFor(900);
    expect(consoleErrors).toContain('智能行动移动失败 off screen');
    expect(await callsOf(bridgeCalls, 'move_pet_window')).toHaveLength(1);
    expect(await shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('after three minutes without activity the pet falls asleep; reduced motion keeps it awake', async () => {
    const { page, context } = await nativePet(walker, {}, smartOn);
    await page.clock.runFor(190_000);
    expect(await shownLabel(page)).toBe('枫糖正在睡觉');
    await context.close();

    const still = await openPage(harness, '/', {
      bridge: startReplies({ pet: actingPet(walker), claimedAt: 1 }),
      clockAt: START,
      storage: smartOn,
      reducedMotion: 'reduce',
    });
    await still.page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await still.page.clock.runFor(190_000);
    expect(await shownLabel(still.page)).toBe('枫糖正在待机');
    expect(await callsOf(still.bridgeCalls, 'move_pet_window')).toEqual([]);
    await still.context.close();
  });

  test('in the preview the smart pet walks mirrored to the left and sleeps', async () => {
    const state = JSON.stringify({ pet: makePreviewPet({ mockSpeech: false, mockPickupSpeech: false }), claimedAt: 1 });
    const { page, context } = await openPage(harness, '/', {
      clockAt: START,
      seed: 3,
      storage: { 'quorvel.nimb.preview-state': state, ...smartOn },
    });
    await page.waitForSelector('.desktop-stage.has-pet.is-ready');
    const seen = new Set<string>();
    for (let i = 0; i < 60; i += 1) {
      await page.clock.runFor(500);
      const sprite = await page.$eval('.pet-figure > .action-sprite', (el) => `${el.getAttribute('aria-label')}|${el.className}`);
      seen.add(sprite);
    }
    expect(seen).toContain('小栗正在向右行走|action-sprite is-mirrored');
    await page.clock.runFor(190_000);
    expect(await shownLabel(page)).toBe('小栗正在睡觉');
    await context.close();
  });
});

describe('speech', () => {
  const talker = {
    idle: strip({ speechPath: 'idle.jsonl', speechTriggerProbability: 1, speechCooldownMs: 0 }),
  };

  test('a line shows above the pet for its time and puts the window in "speech" mode', async () => {
    const long = '今天的风很轻，云也很软，我们一起慢慢把事情做完吧，好吗？';
    const { page, context, bridgeCalls } = await nativePet(talker, {
      load_action_speech: { value: [{ text: long, weight: 1 }] },
    });
    expect(await page.textContent('.action-speech-bubble > span')).toBe(long);
    expect(await page.getAttribute('.action-speech-bubble', 'role')).toBe('status');
    expect(await stageClass(page)).toContain('mode-speech');
    expect(await callsOf(bridgeCalls, 'load_action_speech')).toEqual([{ actionName: 'idle' }]);
    // At most 5,200 ms, however long the line.
    await page.clock.runFor(4_200);
    expect(await has(page, '.action-speech-bubble')).toBe(true);
    await page.clock.runFor(1_000);
    expect(await has(page, '.action-speech-bubble')).toBe(false);
    expect(await stageClass(page)).toContain('mode-pet');
    await context.close();
  });

  test('the menu hides a line; closing it in time shows the rest of it', async () => {
    const { page, context } = await nativePet(talker, { load_action_speech: { value: [{ text: '你好呀', weight: 1 }] } });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    expect(await has(page, '.action-speech-bubble')).toBe(false);
    expect(await stageClass(page)).toContain('mode-menu');
    await page.clock.runFor(1_000);
    await page.$eval('.pet-menu .menu-close', (el) => (el as HTMLElement).click());
    expect(await page.textContent('.action-speech-bubble > span')).toBe('你好呀');
    expect(await stageClass(page)).toContain('mode-speech');
    await page.clock.runFor(1_600);
    expect(await has(page, '.action-speech-bubble')).toBe(false);
    await context.close();
  });

  test("an action's lines are loaded once and said at every start", async () => {
    const { page, context, bridgeCalls } = await nativePet(
      { poked: strip({ looped: false, speechPath: 'p.jsonl', speechTriggerProbability: 1, speechCooldownMs: 0 }) },
      { load_action_speech: { value: [{ text: '别戳我', weight: 1 }, { text: '', weight: 5 }] } },
    );
    const centre = await figureCentre(page);
    for (let i = 0; i < 2; i += 1) {
      await page.mouse.click(centre.x, centre.y);
      await page.clock.runFor(270);
      expect(await page.textContent('.action-speech-bubble > span')).toBe('别戳我');
      await page.clock.runFor(3_000);
      expect(await has(page, '.action-speech-bubble')).toBe(false);
    }
    expect(await callsOf(bridgeCalls, 'load_action_speech')).toEqual([{ actionName: 'poked' }]);
    await context.close();
  });

  test('the preview pet claimed with mockSpeech says one of its idle lines', async () => {
    const state = JSON.stringify({ pet: makePreviewPet({ mockSpeech: true, mockPickupSpeech: false }), claimedAt: 1 });
    const { page, context } = await openPage(harness, '/', { storage: { 'quorvel.nimb.preview-state': state } });
    await page.waitForSelector('.action-speech-bubble');
    expect(['今天也会一直陪着你。', '忙完了就来摸摸我吧。']).toContain(await page.textContent('.action-speech-bubble > span'));
    expect(await stageClass(page)).toContain('mode-speech');
    await context.close();
  });

  test('a failed load is logged and nothing is said', async () => {
    const { page, context, consoleErrors } = await nativePet(talker, { load_action_speech: { error: '这个动作没有配套话语' } });
    await page.clock.runFor(100);
    expect(consoleErrors).toContain('无法读取动作 idle 的配套话语 这个动作没有配套话语');
    expect(await page.$('.action-speech-bubble')).toBeNull();
    await context.close();
  });
});

describe('click-through', () => {
  test('outside the window click-through goes on once; a failing poll turns it off and stops', async () => {
    const { page, context, bridgeCalls } = await nativePet({}, { get_window_cursor_position: { value: { x: -5, y: -5 } } });
    await page.clock.runFor(500);
    expect(await callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }]);
    expect((await callsOf(bridgeCalls, 'get_window_cursor_position')).length).toBeGreaterThan(5);
    await context.close();

    const failing = await nativePet({}, { get_window_cursor_position: { error: 'no cursor' } });
    await failing.page.clock.runFor(500);
    expect(await callsOf(failing.bridgeCalls, 'get_window_cursor_position')).toHaveLength(1);
    expect(failing.consoleErrors).toContain('无法启用桌宠窗口穿透 no cursor');
    await failing.context.close();
  });

  test('over the pet the window keeps mouse input', async () => {
    const { page, context, bridgeCalls } = await nativePet({}, { get_window_cursor_position: { value: { x: 200, y: 300 } } });
    await page.clock.runFor(300);
    expect(await page.evaluate(() => document.elementFromPoint(200, 300)?.closest('.pet-figure') !== null)).toBe(true);
    // The first step says "off" too: a reloaded page cannot know what the last one left on.
    expect(await callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: false }]);
    await context.close();
  });

  test('while lifted click-through is off wherever the cursor is', async () => {
    const { page, context, bridgeCalls } = await nativePet(
      {},
      { get_window_cursor_position: { value: { x: -5, y: -5 } }, is_primary_mouse_button_down: { value: true } },
    );
    await page.clock.runFor(300);
    expect(await callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }]);
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x + 10, centre.y);
    await page.clock.runFor(300);
    expect(await callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }, { passthrough: false }]);
    await context.close();
  });
});

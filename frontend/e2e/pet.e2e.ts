// The pet itself: shown actions, gestures, walking, speech and the click-through poll.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { makePreviewPet } from '../src/lib/preview-pet';
import { commitsSoFar } from './commits';
import { NATIVE_PET, startReplies } from './fixtures';
import { type FakeReply, type Harness, advance, openPage, settle, startHarness } from './harness';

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
  await settle(opened.page);
  return opened;
}

const has = async (page: Page, selector: string) => (await page.$(selector)) !== null;

const HOUR = 3_600_000;
/** Sets the page's wall clock `ms` on (or back); the clock that times durations does not move. */
async function stepWallClock(page: Page, ms: number) {
  await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + ms);
}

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
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在打招呼');
    // The clock has not moved since the page's first line: the greeting lasts its 900 ms exactly.
    await advance(page, 899);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在打招呼');
    await advance(page, 1);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('a strip plays frame by frame, a non-looped one stays on its last frame, sized to the figure', async () => {
    const { page, context } = await nativePet({ poked: strip({ looped: false, frameWidth: 200, frameHeight: 100 }) });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y);
    await advance(page, 270);
    const sprite = '.pet-figure > .action-sprite';
    const look = () =>
      page.$eval(sprite, (el) => {
        const style = (el as HTMLElement).style;
        return [style.width, style.height, style.backgroundSize, style.backgroundPosition].join(' | ');
      });
    const positions = ['0% 0%', '33.3333% 0%', '66.6667% 0%', '100% 0%', '100% 0%'];
    for (const [i, position] of positions.entries()) {
      if (i > 0) await advance(page, 100);
      await expect.poll(look).toBe(`112px | 56px | 400% 100% | ${position}`);
    }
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
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await advance(page, 270);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被戳一下');
    await expect.poll(() => page.getAttribute('.stop-action-button', 'aria-label')).toBe('结束动作：被戳一下');
    await expect.poll(() => page.getAttribute('.pet-tools', 'class')).toBe('pet-tools has-active-action');
    await advance(page, 1_000);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');

    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被触碰');
    await advance(page, 300);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被触碰');

    await page.mouse.down();
    await advance(page, 510);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在摸头');
    await page.mouse.move(centre.x + 30, centre.y);
    await page.mouse.up();
    await advance(page, 300);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在摸头');
    await expect.poll(() => page.$('.pet-figure.is-lifted')).toBeNull();
    // Escape stops a running manual action.
    await page.keyboard.press('Escape');
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await expect.poll(() => page.$('.stop-action-button')).toBeNull();
    await context.close();
  });

  test('a double click pets the pet though the wall clock moves an hour on between its releases', async () => {
    const { page, context } = await nativePet({ poked: strip({ looped: false }), petted: strip({ looped: false }) });
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.up();
    await stepWallClock(page, HOUR);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被触碰');
    await advance(page, 300);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被触碰');
    await context.close();
  });

  test('a strip whose frame time no timer holds stays on its frame and renders nothing meanwhile', async () => {
    const { page, context } = await openPage(harness, '/', {
      bridge: startReplies({ pet: { ...NATIVE_PET, actions: { idle: strip({ frameCount: 3, frameDurationMs: 3_000_000_000 }) } }, claimedAt: 1 }),
      clockAt: START,
      viewport: { width: 400, height: 400 },
      countCommits: true,
    });
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await settle(page);
    const before = await commitsSoFar(page);
    await advance(page, 1_000);
    const position = () => page.$eval('.pet-figure > .action-sprite', (el) => (el as HTMLElement).style.backgroundPosition);
    expect(await position()).toBe('0% 0%');
    expect(await commitsSoFar(page)).toBe(before);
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
    await expect.poll(() => page.$('.pet-figure.is-lifted')).toBeNull();
    await page.mouse.move(centre.x + 6, centre.y);
    await expect.poll(() => has(page, '.pet-figure.is-lifted')).toBe(true);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在拎起');
    await expect.poll(() => page.textContent('.lift-hint')).toBe('松开左键，把我放下来');
    await expect.poll(() => stageClass(page)).toContain('mode-lifted');
    await advance(page, 100);
    await expect
      .poll(async () => (await bridgeCalls()).map(([name]) => name))
      .toEqual(expect.arrayContaining(['shell|window_start_dragging', 'is_primary_mouse_button_down']));
    await expect.poll(async () => (await callsOf(bridgeCalls, 'set_window_mode')).at(-1)).toEqual({ mode: 'lifted', scale: 1 });
    await page.mouse.up();
    // The window's own release does not end the lift: the button poll does.
    await expect.poll(() => page.$('.pet-figure.is-lifted')).not.toBeNull();
    await context.close();
  });

  test('a failing button poll ends the lift and is logged', async () => {
    const { page, context, consoleErrors } = await nativePet({}, { is_primary_mouse_button_down: { error: 'no mouse' } });
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x + 10, centre.y);
    await expect.poll(() => has(page, '.pet-figure.is-lifted')).toBe(true);
    await advance(page, 50);
    await expect.poll(() => has(page, '.pet-figure.is-lifted')).toBe(false);
    await expect.poll(() => consoleErrors).toContain('无法读取鼠标拖拽状态 no mouse');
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
    await expect.poll(() => has(page, '.pet-figure.is-lifted')).toBe(true);
    await expect.poll(() => shownLabel(page)).toBe('小栗正在被拎起');
    await expect.poll(() => stageClass(page)).toContain('mode-lifted');
    await expect.poll(() => page.textContent('.lift-hint')).toBe('松开左键，把我放下来');
    await page.mouse.move(5, 5);
    await page.mouse.up();
    await expect.poll(() => has(page, '.pet-figure.is-lifted')).toBe(false);
    await expect.poll(() => has(page, '.lift-hint')).toBe(false);
    await context.close();
  });

  test('a right click opens the menu and ends the manual action; without a pet it does nothing', async () => {
    const { page, context } = await nativePet({ poked: strip() });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y);
    await advance(page, 270);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在被戳一下');
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    await expect.poll(() => page.$('.pet-menu')).not.toBeNull();
    await expect.poll(() => stageClass(page)).toContain('mode-menu');
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await context.close();

    const fresh = await openPage(harness, '/?fresh');
    await fresh.page.waitForSelector('.desktop-stage.is-ready');
    await fresh.page.click('.pet-figure', { button: 'right' });
    await expect.poll(() => fresh.page.$('.pet-menu')).toBeNull();
    await fresh.context.close();
  });
});

describe('walking and the smart action', () => {
  const walker = { walk_right: strip({ mirrorForLeft: true, frameCount: 1 }), sleep: strip() };
  const smartOn = { 'quorvel.nimb.smart-action': 'true' };

  test('walks 3 pixels a tick once switched on; opening the menu stops it at once', async () => {
    const { page, context, bridgeCalls } = await nativePet(walker, { move_pet_window: { value: { hitBoundary: false, x: 0 } } }, smartOn);
    await advance(page, 950);
    // The walk starts 700 ms after readiness and moves at each 50 ms tick: 750, 800, … 950 ms.
    const steps = async () => (await callsOf(bridgeCalls, 'move_pet_window')).map((args) => Math.abs(args.deltaX as number));
    await expect.poll(steps).toEqual([3, 3, 3, 3, 3]);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在向右走');

    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    const count = (await callsOf(bridgeCalls, 'move_pet_window')).length;
    await advance(page, 500);
    await expect.poll(async () => (await callsOf(bridgeCalls, 'move_pet_window')).length).toBe(count);
    await context.close();
  });

  test.each([
    ['back', -HOUR],
    ['forward', HOUR],
  ])('the walk goes on at its pace when the wall clock is set an hour %s', async (_way, ms) => {
    const { page, context, bridgeCalls } = await nativePet(walker, { move_pet_window: { value: { hitBoundary: false, x: 0 } } }, smartOn);
    await advance(page, 820);
    await expect.poll(async () => (await callsOf(bridgeCalls, 'move_pet_window')).length).toBe(2);
    await stepWallClock(page, ms);
    await advance(page, 200);
    const steps = async () => (await callsOf(bridgeCalls, 'move_pet_window')).map((args) => Math.abs(args.deltaX as number));
    await expect.poll(steps).toEqual([3, 3, 3, 3, 3, 3]);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在向右走');
    await context.close();
  });

  test('hovering the pet eases the walk out within 280 ms', async () => {
    const { page, context, bridgeCalls } = await nativePet(walker, { move_pet_window: { value: { hitBoundary: false, x: 0 } } }, smartOn);
    await advance(page, 1_000);
    await expect.poll(async () => (await callsOf(bridgeCalls, 'move_pet_window')).length).toBeGreaterThan(0);
    const before = (await callsOf(bridgeCalls, 'move_pet_window')).length;
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await advance(page, 400);
    const easing = (await callsOf(bridgeCalls, 'move_pet_window')).slice(before).map((args) => Math.abs(args.deltaX as number));
    expect(easing.length).toBeGreaterThan(0);
    expect(easing.length).toBeLessThanOrEqual(5);
    easing.forEach((step, i) => {
      expect(step).toBeLessThan(i === 0 ? 3 : (easing[i - 1] as number));
      expect(step).toBeGreaterThanOrEqual(0.35);
    });
    await advance(page, 2_000);
    await expect.poll(async () => (await callsOf(bridgeCalls, 'move_pet_window')).length).toBe(before + easing.length);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('at the edge of the work area the pet turns, or stops when it cannot walk the other way', async () => {
    const edge = { move_pet_window: { value: { hitBoundary: true, x: 0 } } };
    const turning = await nativePet(walker, edge, smartOn);
    await advance(turning.page, 1_100);
    const signs = (await callsOf(turning.bridgeCalls, 'move_pet_window')).map((args) => Math.sign(args.deltaX as number));
    // One move at each tick from 750 ms to 1,100 ms, each at the edge.
    expect(signs).toHaveLength(8);
    signs.slice(1).forEach((sign, i) => expect(sign).toBe(-(signs[i] as number)));
    await turning.context.close();

    const oneWay = { walk_right: strip({ frameCount: 1 }) };
    const stuck = await nativePet(oneWay, edge, smartOn);
    await advance(stuck.page, 20_000);
    const moves = await callsOf(stuck.bridgeCalls, 'move_pet_window');
    // Each walk to the right stops at its first tick; draws of "left" only pause.
    expect(moves.length).toBeGreaterThan(0);
    expect(new Set(moves.map((args) => args.deltaX))).toEqual(new Set([3]));
    await expect.poll(() => shownLabel(stuck.page)).toBe('枫糖正在待机');
    await stuck.context.close();
  });

  test('a failing move is logged and ends the walk', async () => {
    const { page, context, consoleErrors, bridgeCalls } = await nativePet(walker, { move_pet_window: { error: 'off screen' } }, smartOn);
    await advance(page, 900);
    await expect.poll(() => consoleErrors).toContain('智能行动移动失败 off screen');
    await expect.poll(() => callsOf(bridgeCalls, 'move_pet_window')).toHaveLength(1);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在待机');
    await context.close();
  });

  test('after three minutes without activity the pet falls asleep; reduced motion keeps it awake', async () => {
    const { page, context } = await nativePet(walker, {}, smartOn);
    await advance(page, 190_000);
    await expect.poll(() => shownLabel(page)).toBe('枫糖正在睡觉');
    await context.close();

    const still = await openPage(harness, '/', {
      bridge: startReplies({ pet: actingPet(walker), claimedAt: 1 }),
      clockAt: START,
      storage: smartOn,
      reducedMotion: 'reduce',
    });
    await still.page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await advance(still.page, 190_000);
    await expect.poll(() => shownLabel(still.page)).toBe('枫糖正在待机');
    await expect.poll(() => callsOf(still.bridgeCalls, 'move_pet_window')).toEqual([]);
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
      await advance(page, 500);
      const sprite = await page.$eval('.pet-figure > .action-sprite', (el) => `${el.getAttribute('aria-label')}|${el.className}`);
      seen.add(sprite);
    }
    expect(seen).toContain('小栗正在向右行走|action-sprite is-mirrored');
    await advance(page, 190_000);
    await expect.poll(() => shownLabel(page)).toBe('小栗正在睡觉');
    await context.close();
  });
});

describe('speech', () => {
  const talker = {
    idle: strip({ speechPath: 'idle.jsonl', speechTriggerProbability: 1, speechCooldownMs: 0 }),
  };

  test('a line shows above the pet for its time and puts the window in "speech" mode', async () => {
    // 32 characters would take 5,580 ms at 115 ms each after 1,900 ms.
    const long = '今天的风很轻，云也很软，我们一起慢慢把事情做完吧，好吗？明天见。';
    const { page, context, bridgeCalls } = await nativePet(talker, {
      load_action_speech: { value: [{ text: long, weight: 1 }] },
    });
    await expect.poll(() => page.textContent('.action-speech-bubble > span')).toBe(long);
    await expect.poll(() => page.getAttribute('.action-speech-bubble', 'role')).toBe('status');
    await expect.poll(() => stageClass(page)).toContain('mode-speech');
    await expect.poll(() => callsOf(bridgeCalls, 'load_action_speech')).toEqual([{ actionName: 'idle' }]);
    // At most 5,200 ms, however long the line; it was said when the page got ready, before the clock moved.
    await advance(page, 5_199);
    await expect.poll(() => has(page, '.action-speech-bubble')).toBe(true);
    await advance(page, 1);
    await expect.poll(() => has(page, '.action-speech-bubble')).toBe(false);
    await expect.poll(() => stageClass(page)).toContain('mode-pet');
    await context.close();
  });

  test('the menu hides a line; closing it in time shows the rest of it', async () => {
    const { page, context } = await nativePet(talker, { load_action_speech: { value: [{ text: '你好呀', weight: 1 }] } });
    const centre = await figureCentre(page);
    await page.mouse.click(centre.x, centre.y, { button: 'right' });
    await expect.poll(() => has(page, '.action-speech-bubble')).toBe(false);
    await expect.poll(() => stageClass(page)).toContain('mode-menu');
    await advance(page, 1_000);
    await page.$eval('.pet-menu .menu-close', (el) => (el as HTMLElement).click());
    await expect.poll(() => page.textContent('.action-speech-bubble > span')).toBe('你好呀');
    await expect.poll(() => stageClass(page)).toContain('mode-speech');
    await advance(page, 1_600);
    await expect.poll(() => has(page, '.action-speech-bubble')).toBe(false);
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
      await advance(page, 270);
      await expect.poll(() => page.textContent('.action-speech-bubble > span')).toBe('别戳我');
      await advance(page, 3_000);
      await expect.poll(() => has(page, '.action-speech-bubble')).toBe(false);
    }
    await expect.poll(() => callsOf(bridgeCalls, 'load_action_speech')).toEqual([{ actionName: 'poked' }]);
    await context.close();
  });

  // Each seed of the page's random source picks its own idle line.
  test.each([
    [1, '忙完了就来摸摸我吧。'],
    [3, '今天也会一直陪着你。'],
  ])('the preview pet claimed with mockSpeech says the idle line seed %i draws', async (seed, line) => {
    const state = JSON.stringify({ pet: makePreviewPet({ mockSpeech: true, mockPickupSpeech: false }), claimedAt: 1 });
    const { page, context } = await openPage(harness, '/', { seed, storage: { 'quorvel.nimb.preview-state': state } });
    await expect.poll(() => page.textContent('.action-speech-bubble > span')).toBe(line);
    await expect.poll(() => stageClass(page)).toContain('mode-speech');
    await context.close();
  });

  test('a failed load is logged and nothing is said', async () => {
    const { page, context, consoleErrors } = await nativePet(talker, { load_action_speech: { error: '这个动作没有配套话语' } });
    await advance(page, 100);
    await expect.poll(() => consoleErrors).toContain('无法读取动作 idle 的配套话语 这个动作没有配套话语');
    await expect.poll(() => page.$('.action-speech-bubble')).toBeNull();
    await context.close();
  });
});

describe('click-through', () => {
  test('outside the window click-through goes on once; a failing poll turns it off and stops', async () => {
    const { page, context, bridgeCalls } = await nativePet({}, { get_window_cursor_position: { value: { x: -5, y: -5 } } });
    await advance(page, 500);
    await expect.poll(() => callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }]);
    // Asked at readiness and at every 50 ms after it.
    expect(await callsOf(bridgeCalls, 'get_window_cursor_position')).toHaveLength(11);
    await context.close();

    const failing = await nativePet({}, { get_window_cursor_position: { error: 'no cursor' } });
    await advance(failing.page, 500);
    await expect.poll(() => callsOf(failing.bridgeCalls, 'get_window_cursor_position')).toHaveLength(1);
    await expect.poll(() => failing.consoleErrors).toContain('无法启用桌宠窗口穿透 no cursor');
    await failing.context.close();
  });

  test('over the pet the window keeps mouse input', async () => {
    const { page, context, bridgeCalls } = await nativePet({}, { get_window_cursor_position: { value: { x: 200, y: 300 } } });
    await advance(page, 300);
    await expect.poll(() => page.evaluate(() => document.elementFromPoint(200, 300)?.closest('.pet-figure') !== null)).toBe(true);
    // The first step says "off" too: a reloaded page cannot know what the last one left on.
    await expect.poll(() => callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: false }]);
    await context.close();
  });

  test('while lifted click-through is off wherever the cursor is', async () => {
    const { page, context, bridgeCalls } = await nativePet(
      {},
      { get_window_cursor_position: { value: { x: -5, y: -5 } }, is_primary_mouse_button_down: { value: true } },
    );
    await advance(page, 300);
    await expect.poll(() => callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }]);
    const centre = await figureCentre(page);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x + 10, centre.y);
    await advance(page, 300);
    await expect.poll(() => callsOf(bridgeCalls, 'set_window_passthrough')).toEqual([{ passthrough: true }, { passthrough: false }]);
    await context.close();
  });
});

import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PREVIEW_CLAIM } from './fixtures';
import { type Harness, openPage, startHarness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const dockOrder = (page: import('playwright-core').Page) =>
  page.$$eval('.pet-dock > *', (children) => children.map((child) => child.className.split(' ')[0]));

describe('browser preview', () => {
  test('a fresh start shows the claim bubble on the desktop backdrop', async () => {
    const { page, context, consoleErrors } = await openPage(harness, '/', { viewport: { width: 1000, height: 700 } });
    await page.waitForSelector('.desktop-stage.is-ready');
    await page.waitForLoadState('load');
    expect(consoleErrors).toEqual([]);
    const stage = await page.getAttribute('.desktop-stage', 'class');
    expect(stage?.split(' ')).toEqual(['desktop-stage', 'is-browser-preview', 'mode-claim', 'has-no-pet', 'is-ready']);
    await expect.poll(() => dockOrder(page)).toEqual(['claim-bubble', 'pet-figure']);

    const backdrop = await page.$eval('.desktop-stage', (el) => {
      const style = getComputedStyle(el);
      const strip = getComputedStyle(el, '::after');
      return {
        image: style.backgroundImage,
        color: style.backgroundColor,
        size: style.backgroundSize,
        strip: [strip.height, strip.bottom, strip.backgroundColor, strip.backdropFilter, strip.borderTopColor],
      };
    });
    expect(backdrop.image).toMatch(/\/assets\/desktop-wallpaper\.png"?\)$/);
    expect(backdrop.color).toBe('rgb(220, 232, 239)');
    expect(backdrop.size).toBe('cover');
    expect(backdrop.strip).toEqual(['62px', '0px', 'rgba(249, 246, 241, 0.76)', 'blur(14px)', 'rgba(255, 255, 255, 0.75)']);

    // A 280 x 350 box at 86 % about its bottom centre, centred, 32px above the bottom.
    const dock = await page.$eval('.pet-dock', (el) => el.getBoundingClientRect().toJSON());
    expect(dock.width).toBeCloseTo(280 * 0.86, 1);
    expect(dock.height).toBeCloseTo(350 * 0.86, 1);
    expect(dock.left + dock.width / 2).toBeCloseTo(500, 1);
    expect(700 - dock.bottom).toBeCloseTo(32, 1);
    await context.close();
  });

  test('the wallpaper loads from the page itself', async () => {
    const { page, context } = await openPage(harness, '/?fresh');
    const size = await page.evaluate(async () => {
      const img = new Image();
      img.src = '/assets/desktop-wallpaper.png';
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    });
    expect(size).toEqual([1487, 1058]);
    await context.close();
  });

  test('a stored claim shows the pet with its tools in dock order; fresh hides it', async () => {
    const storage = { 'quorvel.nimb.preview-state': PREVIEW_CLAIM };
    const claimed = await openPage(harness, '/', { storage });
    await claimed.page.waitForSelector('.desktop-stage.has-pet.is-ready');
    await expect.poll(() => claimed.page.getAttribute('.desktop-stage', 'class')).toContain('mode-pet');
    await expect.poll(() => dockOrder(claimed.page)).toEqual(['pet-figure', 'pet-scale-controls', 'pet-tools', 'standalone-badge']);
    await expect.poll(() => claimed.page.$$eval('.pet-tools > button', (b) => b.map((x) => x.className))).toEqual([
      'todo-tool-button',
      'screenshot-tool-button',
      'replace-pill',
      'settings-button',
    ]);
    await claimed.page.hover('.pet-figure');
    await claimed.page.click('.settings-button');
    await expect.poll(() => dockOrder(claimed.page)).toEqual(['pet-figure', 'pet-scale-controls', 'pet-tools', 'standalone-badge', 'pet-menu']);
    await expect.poll(() => claimed.page.getAttribute('.desktop-stage', 'class')).toContain('mode-menu');
    await claimed.page.click('.todo-tool-button');
    await expect.poll(() => dockOrder(claimed.page)).toEqual(['todo-panel', 'pet-figure', 'pet-scale-controls', 'pet-tools', 'standalone-badge']);
    await expect.poll(() => claimed.page.getAttribute('.desktop-stage', 'class')).toContain('mode-todo');
    await claimed.context.close();

    const fresh = await openPage(harness, '/?fresh=1', { storage });
    await fresh.page.waitForSelector('.desktop-stage.is-ready');
    await expect.poll(() => fresh.page.getAttribute('.desktop-stage', 'class')).toContain('has-no-pet');
    await expect.poll(() => dockOrder(fresh.page)).toEqual(['claim-bubble', 'pet-figure']);
    await fresh.context.close();
  });

  test('requests beyond this machine are refused', async () => {
    const { page, context } = await openPage(harness, '/?fresh');
    const outcome = await page.evaluate(() =>
      fetch('https://update.invalid/latest.json').then(
        () => 'reached',
        () => 'refused',
      ),
    );
    expect(outcome).toBe('refused');
    await context.close();
  });

  test('closing the window without a pet dispatches the preview close event', async () => {
    const { page, context } = await openPage(harness, '/?fresh');
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __seen: string[] }).__seen = seen;
      for (const name of ['quorvel-preview-close', 'quorvel-preview-restart']) {
        window.addEventListener(name, (event) => seen.push(`${event.type}:${(event as CustomEvent).detail}`));
      }
    });
    await page.click('.claim-bubble .bubble-close[aria-label="关闭应用"]');
    await expect.poll(() => page.evaluate(() => (window as unknown as { __seen: string[] }).__seen)).toEqual([
      'quorvel-preview-close:null',
    ]);
    await context.close();
  });

  test('the scale buttons store two-decimal steps and the page reads them back', async () => {
    const { page, context } = await openPage(harness, '/', {
      storage: { 'quorvel.nimb.preview-state': PREVIEW_CLAIM, 'quorvel.nimb.pet-scale': '1.25' },
    });
    await page.waitForSelector('.pet-scale-controls', { state: 'attached' });
    await page.hover('.pet-figure');
    await page.click('.pet-scale-controls button[aria-label="放大桌宠"]');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvel.nimb.pet-scale'))).toBe('1.35');
    await expect.poll(() => page.$eval('.desktop-stage', (el) => (el as HTMLElement).style.getPropertyValue('--pet-scale'))).toBe('1.35');
    await page.reload();
    await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
    await expect.poll(() => page.$eval('.desktop-stage', (el) => (el as HTMLElement).style.getPropertyValue('--pet-scale'))).toBe('1.35');
    await context.close();
  });
});

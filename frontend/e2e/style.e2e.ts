// The style sheet measured in Chromium: variables, placement, stacking and motion.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startReplies } from './fixtures';
import { type Harness, type PageOptions, openPage, startHarness } from './harness';
import { PROBES, addProbes } from './probes';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => harness?.close());

const VIEW = { width: 800, height: 800 };

async function nativePage(options: PageOptions = {}) {
  const opened = await openPage(harness, '/', { bridge: startReplies(), viewport: VIEW, ...options });
  await opened.page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
  await opened.page.evaluate(addProbes, PROBES);
  return opened;
}

const measure = (page: Page) =>
  page.evaluate(async () => {
    // The two entry animations end in place; measure after them.
    await Promise.all(document.getAnimations().map((animation) => animation.finished));
    const height = window.innerHeight;
    const stage = getComputedStyle(document.querySelector('.desktop-stage') as Element);
    const vars = Object.fromEntries(
      ['--ui-scale', '--pet-scale', '--pet-offset', '--tool-offset', '--bubble-offset', '--screenshot-toast-offset', '--panel-offset', '--pet-tool-right'].map(
        (name) => [name, Number.parseFloat(stage.getPropertyValue(name))],
      ),
    );
    const rect = (selector: string) => (document.querySelector(selector) as Element).getBoundingClientRect();
    const up = (selector: string) => height - rect(selector).bottom;
    const centre = (selector: string) => rect(selector).left + rect(selector).width / 2;
    const tools = getComputedStyle(document.querySelector('.pet-tools') as Element);
    const figure = rect('.pet-figure');
    return {
      vars,
      figure: { width: figure.width, height: figure.height, up: up('.pet-figure'), centre: centre('.pet-figure') },
      up: Object.fromEntries(
        ['.claim-bubble', '.update-bubble', '.todo-reminder', '.todo-panel', '.pet-menu', '.screenshot-toast', '.action-speech-bubble'].map(
          (s) => [s, up(s)],
        ),
      ),
      centres: ['.claim-bubble', '.todo-panel', '.pet-menu', '.action-speech-bubble', '.pet-scale-controls'].map(centre),
      widths: { claim: rect('.claim-bubble').width, todo: rect('.todo-panel').width, menu: rect('.pet-menu').width },
      tools: { right: Number.parseFloat(tools.right), bottom: Number.parseFloat(tools.bottom) },
    };
  });

describe('style variables at each pet scale', () => {
  test.each([
    [0.8, { u: 0.8, pet: 24.8, tool: 8, bubble: 92.8, panel: 105.6, toast: 128.8, speech: 131.4, right: 12, w: 89.6, h: 97.6 }],
    [1, { u: 1, pet: 31, tool: 10, bubble: 116, panel: 132, toast: 161, speech: 162, right: 12, w: 112, h: 122 }],
    [1.2, { u: 1.15, pet: 35.65, tool: 11.5, bubble: 133.4, panel: 151.8, toast: 191.25, speech: 191.05, right: 23.6, w: 134.4, h: 146.4 }],
    [3, { u: 1.15, pet: 35.65, tool: 11.5, bubble: 133.4, panel: 151.8, toast: 410.85, speech: 410.65, right: 128, w: 336, h: 366 }],
  ])('scale %d', async (scale, e) => {
    const { page, context } = await nativePage({ storage: { 'quorvel.nimb.pet-scale': String(scale) } });
    const m = await measure(page);
    const close = (actual: number | undefined, expected: number) => expect(actual).toBeCloseTo(expected, 1);
    close(m.vars['--ui-scale'], e.u);
    close(m.vars['--pet-scale'], scale);
    close(m.vars['--pet-offset'], e.pet);
    close(m.vars['--tool-offset'], e.tool);
    close(m.vars['--bubble-offset'], e.bubble);
    close(m.vars['--panel-offset'], e.panel);
    close(m.vars['--screenshot-toast-offset'], e.toast);
    close(m.vars['--pet-tool-right'], e.right);

    close(m.figure.width, e.w);
    close(m.figure.height, e.h);
    close(m.figure.up, e.pet);
    close(m.figure.centre, VIEW.width / 2);
    close(m.up['.claim-bubble'], e.bubble);
    close(m.up['.update-bubble'], e.bubble);
    close(m.up['.todo-reminder'], e.bubble);
    close(m.up['.todo-panel'], e.panel);
    close(m.up['.pet-menu'], e.panel);
    close(m.up['.screenshot-toast'], e.toast);
    close(m.up['.action-speech-bubble'], e.speech);
    for (const centre of m.centres) close(centre, VIEW.width / 2);
    close(m.widths.claim, 230 * e.u);
    close(m.widths.todo, 300 * e.u);
    close(m.widths.menu, 158 * e.u);
    close(m.tools.right, e.right);
    close(m.tools.bottom, e.tool);
    await context.close();
  });
});

describe('stacking and pointer', () => {
  test('each element paints at its level and only interactive ones take the pointer', async () => {
    const { page, context } = await nativePage();
    const levels = await page.evaluate(() =>
      Object.fromEntries(
        ['pet-dock', 'pet-figure', 'claim-bubble', 'pet-scale-controls', 'pet-tools', 'standalone-badge', 'update-bubble',
          'action-speech-bubble', 'lift-hint', 'pet-menu', 'todo-panel', 'todo-reminder', 'screenshot-toast'].map((name) => {
          const style = getComputedStyle(document.querySelector(`.${name}`) as Element);
          return [name, `${style.zIndex} ${style.pointerEvents}`];
        }),
      ),
    );
    expect(levels).toEqual({
      'pet-dock': '1 none',
      'pet-figure': '2 auto',
      'claim-bubble': '3 auto',
      'pet-scale-controls': '4 auto',
      'pet-tools': '4 auto',
      'standalone-badge': '4 none',
      'update-bubble': '5 auto',
      'action-speech-bubble': '5 none',
      'lift-hint': '5 none',
      'pet-menu': '6 auto',
      'todo-panel': '7 auto',
      'todo-reminder': '8 auto',
      'screenshot-toast': '8 auto',
    });
    await context.close();
  });

  test('the palette and the frame', async () => {
    const { page, context } = await nativePage();
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const body = getComputedStyle(document.body);
      return {
        palette: ['--cream', '--coral', '--coral-dark', '--lilac', '--mint'].map((name) => root.getPropertyValue(name).trim()),
        color: root.color,
        font: root.fontFamily,
        synthesis: root.fontSynthesis,
        select: body.userSelect,
        boxSizing: getComputedStyle(document.querySelector('.pet-figure') as Element).boxSizing,
        overflow: [document.documentElement, document.body, document.getElementById('root')].map(
          (el) => getComputedStyle(el as Element).overflow,
        ),
      };
    });
    expect(look).toEqual({
      palette: ['#fff9ef', '#ff6d71', '#ef5b62', '#8c71c8', '#74cbb5'],
      color: 'rgb(39, 39, 43)',
      font: '"PingFang SC", "Microsoft YaHei", "Noto Sans SC", system-ui, sans-serif',
      synthesis: 'none',
      select: 'none',
      boxSizing: 'border-box',
      overflow: ['hidden', 'hidden', 'hidden'],
    });
    await context.close();
  });
});

describe('motion', () => {
  const motion = (page: Page) =>
    page.evaluate(() => {
      const style = (selector: string, pseudo?: string) => getComputedStyle(document.querySelector(selector) as Element, pseudo);
      const speech = document.querySelector('.action-speech-bubble') as HTMLElement;
      const entry = speech.getAnimations().map((a) => [(a as CSSAnimation).animationName, a.effect?.getTiming().duration]);
      return {
        figure: style('.pet-figure').transitionDuration,
        scaleControls: [style('.pet-scale-controls').transitionDuration, style('.pet-scale-controls').transitionDelay],
        tools: [style('.pet-tools').transitionDuration, style('.pet-tools').transitionDelay],
        badge: style('.standalone-badge').transitionDelay,
        speech: [style('.action-speech-bubble').animationName, style('.action-speech-bubble').animationDuration, style('.action-speech-bubble').animationFillMode],
        toast: [style('.screenshot-toast').animationName, style('.screenshot-toast').animationDuration],
        tail: style('.claim-bubble', '::after').transitionDuration,
        entry,
      };
    });

  test('normal motion', async () => {
    const { page, context } = await nativePage();
    await expect.poll(() => motion(page)).toEqual({
      figure: '0.16s, 0.16s',
      scaleControls: ['0.14s, 0.14s, 0s', '0s, 0s, 0.14s'],
      tools: ['0.14s, 0.14s, 0s', '1s, 1s, 1.14s'],
      badge: '1s, 1s, 1.14s',
      speech: ['action-speech-in', '0.18s', 'both'],
      toast: ['screenshot-toast-in', '0.18s'],
      tail: '0s',
      entry: [['action-speech-in', 180]],
    });
    await context.close();
  });

  test('reduced motion cuts every duration but keeps delays and the two entry animations', async () => {
    const { page, context } = await nativePage({ reducedMotion: 'reduce' });
    await expect.poll(() => motion(page)).toEqual({
      figure: '1e-05s',
      scaleControls: ['1e-05s', '0s, 0s, 0.14s'],
      tools: ['1e-05s', '1s, 1s, 1.14s'],
      badge: '1s, 1s, 1.14s',
      speech: ['action-speech-in', '0.18s', 'both'],
      toast: ['screenshot-toast-in', '0.18s'],
      tail: '1e-05s',
      entry: [['action-speech-in', 180]],
    });
    // The setting is followed while the page runs.
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await expect.poll(async () => (await motion(page)).figure).toBe('0.16s, 0.16s');
    await context.close();
  });

  test('hovering the pet reveals the scale controls, the tools and the badge at once', async () => {
    const { page, context } = await nativePage({ reducedMotion: 'reduce' });
    const shown = () =>
      page.evaluate(() =>
        ['.pet-scale-controls', '.pet-tools', '.standalone-badge'].map((s) => getComputedStyle(document.querySelector(s) as Element).visibility),
      );
    await expect.poll(() => shown()).toEqual(['hidden', 'hidden', 'hidden']);
    // On a busy machine the figure may still be settling when the pointer arrives, so
    // the pointer is put on it again until the style follows.
    await expect
      .poll(
        async () => {
          await page.hover('.pet-figure');
          return shown();
        },
        { timeout: 3_000, interval: 20 },
      )
      .toEqual(['visible', 'visible', 'visible']);
    await page.mouse.move(1, 1);
    await page.evaluate(() => document.querySelector('.pet-tools')?.classList.add('has-active-action'));
    const [, tools, badge] = await shown();
    expect([tools, badge]).toEqual(['visible', 'visible']);
    await context.close();
  });
});

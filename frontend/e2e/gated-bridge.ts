// A fake native bridge whose answers the test gives by hand: a held command waits
// until the test answers it, so a call can be kept in flight across any event.
// The page's clock is installed and paused before the page's first line runs.
import { expect } from 'vitest';
import type { Page } from 'playwright-core';
import { type Harness, type OpenedPage, type PageOptions, openPage } from './harness';

export interface Reply {
  value?: unknown;
  error?: string;
}

export interface GatedOptions {
  /** Immediate answers per command (default: null). */
  replies: Record<string, Reply>;
  /** Commands whose calls wait for `answer`. */
  held?: string[];
  /** The page's time when its script starts; the clock stays there until moved. */
  at: number;
  viewport?: PageOptions['viewport'];
  path?: string;
  countCommits?: boolean;
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface GatedPage extends OpenedPage {
  /** The calls of the page's present document, as the page has made them so far. */
  calls: () => Promise<Call[]>;
  callsOf: (command: string) => Promise<Array<Record<string, unknown>>>;
  /** Every call since the page was opened, across reloads (kept in the tab's session storage). */
  reported: () => Promise<Call[]>;
  /** Waits for a held call of the command, then settles the oldest one. */
  answer: (command: string, reply: Reply) => Promise<void>;
  /** Sends one message on the progress channel of the oldest held call of the command. */
  emit: (command: string, message: unknown) => Promise<void>;
  /** Waits until the command has been called `count` times in all. */
  calledTimes: (command: string, count: number) => Promise<void>;
}

interface GateState {
  calls: Call[];
  pending: Array<{ command: string; args: Record<string, unknown>; settle: (reply: Reply) => void }>;
}

declare global {
  interface Window {
    __gates?: GateState;
  }
}

/** Session storage outlives a reload of the tab, and a write there is done when it returns. */
const REPORT_KEY = 'gated-bridge.calls';

/** Runs in the page before its script: the shape of the bridge our shell injects. */
function installGatedBridge(config: { replies: Record<string, Reply>; held: string[]; reportKey: string }) {
  const held = new Set(config.held);
  const gates: GateState = { calls: [], pending: [] };
  let nextChannel = 1;
  class Channel {
    id = String(nextChannel++);
    onmessage: (message: unknown) => void = () => undefined;
    toJSON() {
      return `nimb-channel:${this.id}`;
    }
  }
  const bridge = {
    invoke(command: string, args: Record<string, unknown> = {}) {
      const copy = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      gates.calls.push({ command, args: copy });
      const reported = JSON.parse(sessionStorage.getItem(config.reportKey) ?? '[]') as Call[];
      sessionStorage.setItem(config.reportKey, JSON.stringify([...reported, { command, args: copy }]));
      return new Promise((resolve, reject) => {
        const settle = (reply: Reply) => (reply.error !== undefined ? reject(reply.error) : resolve(reply.value ?? null));
        if (held.has(command)) gates.pending.push({ command, args, settle });
        else settle(config.replies[command] ?? {});
      });
    },
    Channel,
    convertFileSrc(path: string, protocol: string) {
      return `${protocol || 'asset'}://localhost/${encodeURIComponent(path)}`;
    },
  };
  Object.defineProperty(window, '__NIMB_BRIDGE__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__gates', { value: gates });
}

const heldCount = (page: Page, command: string) =>
  page.evaluate((name) => window.__gates?.pending.filter((call) => call.command === name).length ?? 0, command);

export async function openGatedPage(harness: Harness, options: GatedOptions): Promise<GatedPage> {
  // A page without script first, so that the clock and the bridge are in place before the page's own.
  const opened = await openPage(harness, '/assets/cat-sitting.png', {
    clockAt: options.at,
    countCommits: options.countCommits === true,
    ...(options.viewport ? { viewport: options.viewport } : {}),
  });
  const { page } = opened;
  page.setDefaultTimeout(5_000);
  await page.clock.pauseAt(options.at + 1_000);
  await page.addInitScript(installGatedBridge, { replies: options.replies, held: options.held ?? [], reportKey: REPORT_KEY });
  await page.goto(new URL(options.path ?? '/', harness.server.url).href, { waitUntil: 'domcontentloaded' });

  const calls = () => page.evaluate(() => (window.__gates as GateState).calls);
  const callsOf = async (command: string) =>
    (await calls()).filter((call) => call.command === command).map((call) => call.args);
  return {
    ...opened,
    calls,
    callsOf,
    reported: async () => JSON.parse((await page.evaluate((key) => sessionStorage.getItem(key), REPORT_KEY)) ?? '[]') as Call[],
    answer: async (command, reply) => {
      await expect.poll(() => heldCount(page, command)).toBeGreaterThan(0);
      await page.evaluate(
        ([name, value]) => {
          const gates = window.__gates as GateState;
          const index = gates.pending.findIndex((call) => call.command === name);
          const [call] = gates.pending.splice(index, 1);
          call?.settle(value);
        },
        [command, reply] as const,
      );
    },
    emit: async (command, message) => {
      await expect.poll(() => heldCount(page, command)).toBeGreaterThan(0);
      await page.evaluate(
        ([name, value]) => {
          const call = (window.__gates as GateState).pending.find((entry) => entry.command === name);
          (call?.args.onEvent as { onmessage: (message: unknown) => void }).onmessage(value);
        },
        [command, message] as const,
      );
    },
    calledTimes: async (command, count) => {
      await expect.poll(async () => (await callsOf(command)).length).toBeGreaterThanOrEqual(count);
    },
  };
}

/** The centre of an element in the viewport's CSS pixels. */
export async function centreOf(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(`${selector} is not laid out`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * Steps the pet scale up once through its button and waits for the stage to show it: every
 * state change the page made before is on screen by then, since renders keep their order.
 */
export async function renderedSince(page: Page, scale = '1.1'): Promise<void> {
  await page.evaluate(() => (document.querySelector('.pet-scale-controls button[aria-label="放大桌宠"]') as HTMLButtonElement).click());
  await expect
    .poll(() => page.evaluate(() => (document.querySelector('.desktop-stage') as HTMLElement).style.getPropertyValue('--pet-scale')))
    .toBe(scale);
}

/** Unmounts the page as an unload does, while its document stays for the test to read. */
export async function unloadPage(page: Page): Promise<void> {
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
}

/** Timers of the page still pending on its fake clock. */
export function pendingTimers(page: Page): Promise<number> {
  return page.evaluate(() => (globalThis as unknown as { __pwClock: { controller: { countTimers(): number } } }).__pwClock.controller.countTimers());
}

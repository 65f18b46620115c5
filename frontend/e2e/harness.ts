// Starts Debian's Chromium through playwright-core for the page's browser tests.
import { type Browser, type BrowserContext, type Page, chromium } from 'playwright-core';
import { installCommitCounter } from './commits';
import { PREVIEW_CLAIM } from './fixtures';
import { type PageServer, startPageServer } from './static-server';

export const CHROMIUM = process.env.NIMB_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export interface Harness {
  browser: Browser;
  server: PageServer;
  close: () => Promise<void>;
}

export async function startHarness(options: { withPolicy?: boolean } = {}): Promise<Harness> {
  const server = await startPageServer(options);
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  return {
    browser,
    server,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A reply of the fake native bridge: a value, or an error text, optionally held back `delayMs` on
 * the page's stopped clock, so it arrives only when a test advances the clock that far.
 */
export interface FakeReply {
  value?: unknown;
  error?: string;
  delayMs?: number;
}

export interface PageOptions {
  viewport?: { width: number; height: number };
  reducedMotion?: 'reduce' | 'no-preference';
  /** Local storage entries set before the page's script runs. */
  storage?: Record<string, string>;
  /** Inject a fake native bridge with these replies per command (default reply: null). */
  bridge?: Record<string, FakeReply>;
  /** Seed of the page's Math.random. */
  seed?: number;
  /** Where the page's stopped clock stands when its first line runs (Unix milliseconds). */
  clockAt?: number;
  /** Count React's commits (`commitsSoFar`). */
  countCommits?: boolean;
}

/** The page's time when a test names none: every page starts on a stopped fake clock. */
export const PAGE_START = Date.UTC(2026, 4, 1, 9, 0, 0);
const CLOCK_LEAD_MS = 60_000;

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Console errors of the page since it was opened. */
  consoleErrors: string[];
  /** Commands sent through the fake bridge, with their arguments. */
  bridgeCalls: () => Promise<Array<[string, Record<string, unknown>]>>;
}

export async function openPage(harness: Harness, path: string, options: PageOptions = {}): Promise<OpenedPage> {
  const context = await harness.browser.newContext({
    viewport: options.viewport ?? { width: 280, height: 350 },
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  // The page must never reach beyond this machine.
  await context.route('**/*', (route) => {
    const { protocol, hostname } = new URL(route.request().url());
    const loopback = (protocol === 'http:' || protocol === 'https:') && LOOPBACK_HOSTS.has(hostname);
    return loopback ? route.continue() : route.abort();
  });
  const page = await context.newPage();
  const consoleErrors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  await stopClockAt(page, options.clockAt ?? PAGE_START);
  await page.addInitScript(seedMathRandom, options.seed ?? 1);
  if (options.storage) {
    await page.addInitScript((entries: Record<string, string>) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  if (options.bridge) await page.addInitScript(installFakeBridge, options.bridge);
  if (options.countCommits) await page.addInitScript(installCommitCounter);
  await page.goto(new URL(path, harness.server.url).href, { waitUntil: 'domcontentloaded' });
  return {
    context,
    page,
    consoleErrors,
    bridgeCalls: () =>
      page.evaluate(() => (window as unknown as { __bridgeCalls: Array<[string, Record<string, unknown>]> }).__bridgeCalls),
  };
}

/**
 * Installs the page's fake clock stopped at `start`, before the page's first line: its time moves
 * only by advance(). The blank page ticks in real time between the two calls, so the install is
 * set a minute back: the pause then moves forward to the start, which every document of the page
 * begins at.
 */
export async function stopClockAt(page: Page, start: number): Promise<void> {
  await page.clock.install({ time: start - CLOCK_LEAD_MS });
  await page.clock.pauseAt(start);
}

/** Runs in the page before its script: records every policy violation in `window.__violations`. */
export function recordViolations() {
  const seen: string[] = [];
  Object.defineProperty(window, '__violations', { value: seen });
  document.addEventListener('securitypolicyviolation', (event) => {
    seen.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
}

/** Runs in the page before its script: Math.random as mulberry32, the same sequence on every run. */
export function seedMathRandom(seed: number) {
  let state = seed >>> 0;
  Math.random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Moves the page's stopped clock on by `ms`, firing every timer due meanwhile, then lets the
 * renders and effects those timers queued run. Read the page afterwards with `expect.poll` or a
 * `waitFor*` call: the state shows once the page has drawn it.
 */
export async function advance(page: Page, ms: number): Promise<void> {
  await page.clock.runFor(ms);
  await settle(page);
}

/** Jumps the page's stopped clock on by `ms`, firing each due timer once, then settles as advance() does. */
export async function fastForward(page: Page, ms: number): Promise<void> {
  await page.clock.fastForward(ms);
  await settle(page);
}

/**
 * Waits until the tasks the page had queued so far have run: React renders and flushes effects in
 * message-channel tasks, which the fake clock does not hold. Use it before asserting that something
 * has not happened yet.
 */
export async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (let round = 0; round < 3; round += 1) {
      await new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    }
  });
}

/** Runs in the page before its script: the shape of the bridge our shell injects. */
function installFakeBridge(replies: Record<string, FakeReply>) {
  const calls: Array<[string, unknown]> = [];
  let nextChannel = 1;
  class Channel {
    id = String(nextChannel++);
    onmessage: (message: unknown) => void = () => undefined;
    toJSON() {
      return `nimb-channel:${this.id}`;
    }
  }
  const bridge = {
    invoke(command: string, args: Record<string, unknown>) {
      calls.push([command, JSON.parse(JSON.stringify(args ?? {}))]);
      const reply = replies[command] ?? {};
      return new Promise((resolve, reject) => {
        const answer = () => (reply.error !== undefined ? reject(reply.error) : resolve(reply.value ?? null));
        if (reply.delayMs) setTimeout(answer, reply.delayMs);
        else answer();
      });
    },
    Channel,
    convertFileSrc(path: string, protocol: string) {
      return `${protocol || 'asset'}://localhost/${encodeURIComponent(path)}`;
    },
  };
  Object.defineProperty(window, '__NIMB_BRIDGE__', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__bridgeCalls', { value: calls });
}

// A window large enough for every panel beside the pet.
export const ROOMY = { width: 800, height: 900 };

// The browser preview with its pet claimed, ready for the panels.
export async function openClaimedPreview(harness: Harness): Promise<OpenedPage> {
  const opened = await openPage(harness, '/', {
    storage: { 'quorvel.nimb.preview-state': PREVIEW_CLAIM },
    viewport: ROOMY,
  });
  opened.page.setDefaultTimeout(5_000);
  await opened.page.waitForSelector('.desktop-stage.has-pet.is-ready');
  return opened;
}

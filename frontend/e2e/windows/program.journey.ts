// One user's session with the Windows program under wine, its web view a page of Debian's
// Chromium: the real page served by the real exe, its policy header enforced by Chromium,
// its pet drawn from the exe's asset answers. The journeys run in order on one program:
// start-up, the page's ways out, a claim, the click-through poll, to-dos, the policy, a
// renderer lost while a claim waits (one refused, one that ends well).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { advance, recordViolations, seedMathRandom, settle, stopClockAt } from '../harness';
import { type ChromiumWebView, ChromiumWebViews } from './chromium-web-view';
import { CLAIM_CODE, PET_COLOUR, PET_KEY, type PetService, startPetService } from './pet-service';
import { type Rgba, readPng } from './png';
import { SCREENSHOTS, type WineProgram, dataDir, startProgram } from './wine-program';

const START = Date.UTC(2026, 10, 24, 9, 0, 0);
const PAGE = 'http://nimb.localhost/index.html';
const ASSET_ORIGIN = 'http://asset.localhost/';
const WS_EX_TRANSPARENT = 0x20;
const NOTHING_WRONG = { unanswered: [], unfiltered: [], offMachine: [], windows: [], downloads: [], lateScripts: [], errors: [] };

/** Runs in the page before its script: every message the page's chrome.webview delivers, in order. */
function recordWebMessages() {
  const heard: unknown[] = [];
  Object.defineProperty(window, '__heard', { value: heard });
  const webview = (window as unknown as { chrome?: { webview?: EventTarget } }).chrome?.webview;
  webview?.addEventListener('message', (event) => heard.push((event as MessageEvent).data));
}

declare global {
  interface Window {
    __heard?: unknown[];
    __claims?: Array<{ code: string; state: 'pending' | 'answered' | 'refused'; value: unknown }>;
    __violations?: string[];
    __ran?: boolean;
  }
}

/** A server that no way out of the page may reach. */
async function startTrap(): Promise<{ origin: string; hits: string[]; close: () => Promise<void> }> {
  const hits: string[] = [];
  const server: Server = createServer((request, response) => {
    hits.push(`${request.method} ${request.url}`);
    response.writeHead(200, { 'Content-Type': 'text/html' }).end('<title>left the pet</title>');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    hits,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

interface Call {
  id: number;
  /** The token the calling document's bridge drew. */
  doc: string;
  cmd: string;
  args: Record<string, unknown>;
  /** Where in the traffic it went, and from which document. */
  at: number;
  document: number;
}

/** The page's command calls from `from` on, as the bridge posted them. */
function callsOf(view: ChromiumWebView, from = 0): Call[] {
  const calls: Call[] = [];
  view.traffic.forEach((m, at) => {
    if (at >= from && m.from === 'page' && m.delivered && typeof m.value === 'string') {
      calls.push({ ...(JSON.parse(m.value) as Call), at, document: m.document });
    }
  });
  return calls;
}

const answerId = (value: unknown) => (value as { id?: number } | null)?.id;
const answerDoc = (value: unknown) => (value as { doc?: string } | null)?.doc;

/** The program's answer to the first call of `command` from `from` on, once the page has it: it names the call's document. */
function answerOf(view: ChromiumWebView, command: string, from = 0): unknown {
  const call = callsOf(view, from).find((c) => c.cmd === command);
  const answer =
    call &&
    view.traffic
      .slice(call.at)
      .find(
        (m) =>
          m.from === 'program' &&
          m.delivered &&
          m.document === call.document &&
          answerId(m.value) === call.id &&
          answerDoc(m.value) === call.doc,
      );
  if (!answer) return undefined;
  const rest = { ...(answer.value as Record<string, unknown>) };
  delete rest.id;
  delete rest.doc;
  return rest;
}

/** The number of the last call the document `document` posted. */
const lastCallId = (document: number) => Math.max(0, ...callsOf(view).filter((c) => c.document === document).map((c) => c.id));

/**
 * In one task of the page, so that nothing of its own comes between: calls until the bridge's
 * next call is number `id` (the last one posted was `after`), then a claim of `code`, whose
 * outcome is kept in `window.__claims`.
 */
async function claimAsCall(id: number, after: number, code: string) {
  await page.evaluate(
    ([fillers, claimCode]) => {
      const bridge = window.__NIMB_BRIDGE__;
      if (!bridge) throw new Error('no bridge');
      for (let i = 0; i < fillers; i++) void bridge.invoke('load_todos', {}).catch(() => undefined);
      const progress = new bridge.Channel();
      progress.onmessage = () => undefined;
      const outcome = { code: claimCode, state: 'pending' as 'pending' | 'answered' | 'refused', value: undefined as unknown };
      (window.__claims ??= []).push(outcome);
      bridge.invoke('claim_pet', { claimCode, onEvent: progress }).then(
        (value) => Object.assign(outcome, { state: 'answered', value }),
        (error: unknown) => Object.assign(outcome, { state: 'refused', value: String(error) }),
      );
    },
    [id - after - 1, code] as const,
  );
}

const claimsInPage = () => page.evaluate(() => window.__claims ?? []);

const near = (got: Rgba, want: Rgba) => got.every((v, i) => Math.abs(v - (want[i] as number)) <= 3);

async function screenshot(name: string) {
  const png = await view.screenshot();
  writeFileSync(join(SCREENSHOTS, `${name}.png`), png);
  return readPng(png);
}

function pointTo(x: number, y: number) {
  const moved = spawnSync('xdotool', ['mousemove', '--sync', String(x), String(y)], { encoding: 'utf8' });
  if (moved.status !== 0) throw new Error(`xdotool: ${moved.stderr}`);
}

let views: ChromiumWebViews;
let service: PetService;
let trap: Awaited<ReturnType<typeof startTrap>>;
let program: WineProgram;
let view: ChromiumWebView;
let page: Page;
const consoleErrors: string[] = [];

/** Chromium's own pointer over the pet, which reveals the tool row. */
async function pointAtPet() {
  const box = await page.$eval('.pet-figure', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.move(box.x, box.y);
}

const violations = () => page.evaluate(() => window.__violations ?? null);
const clickThrough = async () => ((await view.window()).exStyle & WS_EX_TRANSPARENT) !== 0;

beforeAll(async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  // Far from the window, which opens at the bottom right: the page's first poll step turns click-through on.
  pointTo(4, 4);
  service = await startPetService();
  trap = await startTrap();
  views = await ChromiumWebViews.start({
    preparePage: async (shown) => {
      shown.on('console', (message) => {
        if (message.type() === 'error') consoleErrors.push(message.text());
      });
      await stopClockAt(shown, START);
      await shown.addInitScript(seedMathRandom, 1);
      await shown.addInitScript(recordViolations);
      await shown.addInitScript(recordWebMessages);
    },
  });
  program = startProgram(views.address, { QUORVEL_API_BASE_URL: `${service.origin}/` });
  view = await views.next();
  page = await view.page();
  page.setDefaultTimeout(20_000);
});

afterAll(async () => {
  await program?.stop();
  await views?.close();
  await service?.close();
  await trap?.close();
});

describe.sequential('the Windows program in Chromium', () => {
  test('start-up with no pet shows the claim bubble, the start-up commands answered by the program', async () => {
    await page.waitForSelector('.desktop-stage.is-ready');
    // The program's bridge is in its first document only when the program navigates once the
    // bridge script's completion is reported; without it the page is the browser preview.
    expect(view.findings.lateScripts, 'the program navigated before its bridge script was added').toEqual([]);
    await page.waitForSelector('.desktop-stage.is-native.is-ready.has-no-pet');
    await expect.poll(() => page.textContent('#claim-title')).toBe('领取你的桌宠');
    expect(answerOf(view, 'load_desktop_state')).toEqual({ value: { pet: null, claimedAt: null } });
    expect(answerOf(view, 'shell|app_version')).toEqual({ value: '0.1.7' });
    expect(answerOf(view, 'get_autostart_enabled')).toEqual({ value: false });
    expect(answerOf(view, 'load_todos')).toEqual({ value: [] });
    // The window takes the claim mode's size, and the page the window's.
    await expect.poll(async () => (await view.window()).client).toEqual([0, 0, 280, 350]);
    await expect.poll(() => page.viewportSize()).toEqual({ width: 280, height: 350 });
    await page.waitForLoadState('load');

    const shot = await screenshot('start-up-claim-bubble');
    const bubble = await page.$eval('.claim-bubble', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + 6, y: r.top + r.height / 2 };
    });
    // The program's transparent background: only the bubble (its cream at 97 %) and the pet are drawn.
    expect(shot.at(2, 2)[3]).toBe(0);
    expect(near(shot.at(bubble.x, bubble.y), [255, 249, 239, 247])).toBe(true);
    expect(view.findings).toEqual(NOTHING_WRONG);
  });

  test("a link, window.open, a form, a meta refresh and a download change nothing and reach no server", async () => {
    await page.evaluate(() => Object.defineProperty(window, '__stays', { value: true }));
    const ways = [
      { kind: 'navigation', uri: `${trap.origin}/link` },
      { kind: 'window', uri: `${trap.origin}/blank-target` },
      { kind: 'window', uri: `${trap.origin}/open` },
      { kind: 'navigation', uri: `${trap.origin}/form` },
      { kind: 'navigation', uri: `${trap.origin}/refresh` },
    ];
    await page.evaluate((origin) => {
      const out = document.createElement('div');
      out.id = 'ways-out';
      out.setAttribute('style', 'position:fixed;left:0;top:0;z-index:99;display:flex;flex-direction:column');
      out.innerHTML = `<a id="link" href="${origin}/link">link</a>
        <a id="blank" target="_blank" href="${origin}/blank-target">blank</a>
        <form method="post" action="${origin}/form"><input name="a" value="1"><button id="send">send</button></form>
        <a id="save" download="note.txt">save</a>`;
      document.body.append(out);
      const saved = out.querySelector('#save') as HTMLAnchorElement;
      saved.href = URL.createObjectURL(new Blob(['from the page'], { type: 'text/plain' }));
    }, trap.origin);

    await page.click('#link');
    await page.click('#blank');
    await page.evaluate((uri) => void window.open(uri), `${trap.origin}/open`);
    await page.click('#send');
    await page.evaluate((uri) => {
      const refresh = document.createElement('meta');
      refresh.httpEquiv = 'refresh';
      refresh.content = `0;url=${uri}`;
      document.head.append(refresh);
    }, `${trap.origin}/refresh`);
    await page.click('#save');

    for (const way of ways) {
      await expect.poll(() => view.asked).toContainEqual({ ...way, refused: true });
    }
    await expect.poll(() => view.asked.filter((a) => a.kind === 'download')).toEqual([
      { kind: 'download', uri: expect.stringMatching(/^blob:http:\/\/nimb\.localhost\//), refused: true },
    ]);
    // Every window Chromium made for the page is closed again.
    await expect.poll(() => page.context().pages().length).toBe(1);
    expect(page.url()).toBe(PAGE);
    expect(await page.evaluate(() => (window as unknown as { __stays?: boolean }).__stays)).toBe(true);
    expect(trap.hits).toEqual([]);
    expect(views.leaks).toEqual([]);
    expect(view.findings).toEqual(NOTHING_WRONG);
    // The page still reaches the program.
    expect(await page.evaluate(() => window.__NIMB_BRIDGE__?.invoke('load_todos', {}))).toEqual([]);
    await page.evaluate(() => document.getElementById('ways-out')?.remove());
  });

  test('a code typed into the page claims a pet from the pet service, its progress in order, drawn from the asset origin', async () => {
    const from = view.traffic.length;
    const heardBefore = (await page.evaluate(() => window.__heard?.length)) ?? 0;
    await page.fill('#claim-code', 'abcd efgh jkmn');
    await expect.poll(() => page.inputValue('#claim-code')).toBe('ABCD-EFGH-JKMN');
    await page.press('#claim-code', 'Enter');
    await expect.poll(() => answerOf(view, 'claim_pet', from)).toMatchObject({ value: { pet: { petKey: PET_KEY } } });
    expect(service.claimBodies).toEqual([{ claimCode: CLAIM_CODE }]);

    // What the page's chrome.webview delivered: the channel's messages in the order sent, then the answer.
    const heard = ((await page.evaluate(() => window.__heard)) ?? []).slice(heardBefore) as Array<Record<string, unknown>>;
    const claim = callsOf(view, from).find((c) => c.cmd === 'claim_pet') as Call;
    const channel = String(claim.args.onEvent).replace('nimb-channel:', '');
    const progress = heard.filter((m) => m.channel === channel).map((m) => (m.message as { message: string }).message);
    const downloads = Array.from({ length: service.fileCount + 1 }, (_, done) => `正在下载桌宠资源 ${done}/${service.fileCount}`);
    expect(progress).toEqual(['正在验证领取码…', ...downloads, '正在搭建本地小窝…', '桌宠领取完成']);
    const answeredAt = heard.findIndex((m) => m.id === claim.id);
    const lastProgress = heard.map((m) => m.channel).lastIndexOf(channel);
    expect(answeredAt).toBe(lastProgress + 1);

    // The hand-over comes 260 ms after the answer on the page's clock.
    await advance(page, 260);
    await page.waitForSelector('.desktop-stage.has-pet');
    await expect.poll(() => page.viewportSize()).toEqual({ width: 210, height: 230 });
    const sprite = await page.$eval('.action-sprite', (el) => getComputedStyle(el).backgroundImage);
    const spriteUrl = /url\("([^"]+)"\)/.exec(sprite)?.[1] ?? '';
    expect(spriteUrl.startsWith(ASSET_ORIGIN)).toBe(true);
    expect(decodeURIComponent(spriteUrl.slice(ASSET_ORIGIN.length))).toMatch(/\\pets\\disc-cat\\v1\\/);
    await expect.poll(() => view.served.find((s) => s.uri === spriteUrl)).toMatchObject({
      status: 200,
      headers: { 'content-type': 'image/png' },
    });
    await page.waitForLoadState('load');
    await page.evaluate(async (url) => {
      const picture = new Image();
      picture.src = url;
      await picture.decode();
    }, spriteUrl);

    const shot = await screenshot('claimed-pet');
    const figure = await page.$eval('.action-sprite', (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    expect(near(shot.at(figure.x, figure.y), PET_COLOUR)).toBe(true);
    expect(shot.at(2, 2)[3]).toBe(0);
    expect(await violations()).toEqual([]);
    expect(view.findings.unanswered).toEqual([]);
  });

  test("the pointer over the pet and off it turns click-through off and on through the page's own poll", async () => {
    // The first poll step found the pointer away from the window: click-through is on.
    await expect.poll(clickThrough).toBe(true);
    const [left, top] = (await view.window()).rect as [number, number];
    const pet = await page.$eval('.pet-figure', (el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const from = view.traffic.length;

    pointTo(left + pet.x, top + pet.y);
    await advance(page, 50);
    await expect.poll(clickThrough).toBe(false);
    pointTo(left + 6, top + 6);
    await advance(page, 50);
    await expect.poll(clickThrough).toBe(true);
    expect(
      callsOf(view, from)
        .filter((c) => c.cmd === 'set_window_passthrough')
        .map((c) => c.args.passthrough),
    ).toEqual([false, true]);
  });

  test('a to-do added is there after the page reloads, and is removed', async () => {
    const todos = join(dataDir(), 'todos.json');
    await pointAtPet();
    await page.click('.todo-tool-button');
    await page.waitForSelector('.todo-panel');
    await expect.poll(() => page.viewportSize()).toEqual({ width: 340, height: 540 });
    await page.fill('.todo-quick-row input', '给猫添水');
    await page.press('.todo-quick-row input', 'Enter');
    await expect.poll(() => page.textContent('.todo-item-content strong')).toBe('给猫添水');
    expect(JSON.parse(readFileSync(todos, 'utf8')).map((t: { title: string }) => t.title)).toEqual(['给猫添水']);
    await screenshot('todo-added');

    const from = view.traffic.length;
    await page.reload();
    await page.waitForSelector('.desktop-stage.is-ready.has-pet');
    expect(view.asked.at(-1)).toEqual({ kind: 'navigation', uri: PAGE, refused: false });
    expect(answerOf(view, 'load_todos', from)).toMatchObject({ value: [{ title: '给猫添水' }] });
    // The new document got answers to its own calls only: nothing the program posted to the one
    // before reached it.
    const reloaded = callsOf(view, from).filter((c) => c.cmd === 'load_todos')[0]?.document;
    expect(reloaded).toBe(2);
    const asked = new Set(callsOf(view, from).filter((c) => c.document === reloaded).map((c) => c.id));
    const answered = view.traffic
      .slice(from)
      .filter((m) => m.from === 'program' && m.delivered && m.document === reloaded)
      .map((m) => answerId(m.value));
    expect(answered.filter((id) => id !== undefined && !asked.has(id))).toEqual([]);
    await pointAtPet();
    await page.click('.todo-tool-button');
    await expect.poll(() => page.textContent('.todo-item-content strong')).toBe('给猫添水');

    await page.click('.todo-item-actions button[title="删除"]');
    await page.click('.todo-delete-confirm .is-danger');
    await page.waitForSelector('.todo-item', { state: 'detached' });
    expect(existsSync(todos) && JSON.parse(readFileSync(todos, 'utf8'))).toEqual([]);
    expect(answerOf(view, 'delete_todo', from)).toEqual({ value: null });
  });

  test("Chromium reports a violation of the program's policy for an injected inline script, and none for the page's own", async () => {
    const page_ = view.served.filter((s) => s.context === 'document').at(-1);
    expect(page_?.headers['content-security-policy']).toMatch(/script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
    // Since the reload: the page's own script, style sheet and pictures, the pet's from the asset origin.
    expect(await violations()).toEqual([]);
    const refusedBefore = consoleErrors.length;
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__ran = true';
      document.head.append(script);
    });
    await expect.poll(violations).toEqual(['script-src-elem inline']);
    expect(await page.evaluate(() => window.__ran)).toBeUndefined();
    await expect.poll(() => consoleErrors.slice(refusedBefore).join('\n')).toMatch(/inline script violates the following Content Security Policy directive/);
  });

  test("a claim's answer to the document lost with its renderer is not taken by the next one's call of its number", async () => {
    service.holdClaims();
    const lost = callsOf(view).at(-1)?.document ?? 0;
    // Far past the calls a new document makes as it starts.
    const lostId = lastCallId(lost) + 60;
    const asked = view.traffic.length;
    await claimAsCall(lostId, lastCallId(lost), 'ZZZZZZZZZZZZ');
    await expect.poll(() => service.held()).toBe(1);
    const lostClaim = callsOf(view, asked).find((c) => c.document === lost && c.cmd === 'claim_pet');
    expect(lostClaim?.id).toBe(lostId);

    const from = view.traffic.length;
    await view.call('process_failed', { kind: 'render' });
    // The program loads the page again: a new document, whose start-up calls are answered.
    await expect.poll(() => answerOf(view, 'load_desktop_state', from)).toMatchObject({ value: { pet: { petKey: PET_KEY } } });
    const next = callsOf(view, from).find((c) => c.cmd === 'load_desktop_state')?.document ?? 0;
    expect(next).toBe(lost + 1);
    await page.waitForSelector('.desktop-stage.is-native.is-ready.has-pet');
    await settle(page);
    // Every call it has made so far is answered: nothing of its own is on the way.
    await expect
      .poll(() => callsOf(view, from).filter((c) => c.document === next && answerOf(view, c.cmd, c.at) === undefined))
      .toEqual([]);
    const started = lastCallId(next);
    expect(started).toBeLessThan(lostId - 1);
    await claimAsCall(lostId, started, CLAIM_CODE);
    expect(callsOf(view, from).find((c) => c.document === next && c.cmd === 'claim_pet')?.id).toBe(lostId);

    // The lost document's claim is answered now: to the document shown, which is the next one,
    // whose chrome.webview hands it to the bridge, which drops it.
    service.release();
    const isLostAnswer = (value: unknown) => answerId(value) === lostId && answerDoc(value) === lostClaim?.doc;
    await expect
      .poll(() => view.traffic.slice(from).find((m) => m.from === 'program' && isLostAnswer(m.value)))
      .toMatchObject({ delivered: true, document: next });
    expect(((await page.evaluate(() => window.__heard)) ?? []).filter(isLostAnswer)).toEqual([
      { doc: lostClaim?.doc, id: lostId, error: expect.any(String) },
    ]);
    await settle(page);
    expect(await claimsInPage()).toEqual([{ code: CLAIM_CODE, state: 'pending' }]);

    // Its own answer settles the next document's claim.
    await expect.poll(() => service.held()).toBe(1);
    service.release();
    await expect.poll(claimsInPage).toMatchObject([{ code: CLAIM_CODE, state: 'answered', value: { pet: { petKey: PET_KEY } } }]);
    expect(view.findings).toEqual(NOTHING_WRONG);
  });

  test('a claim held at the pet service across a renderer loss shows its pet in the page shown once the service answers', async () => {
    // The pet claimed before is forgotten: the page loaded after the loss has none to show.
    rmSync(join(dataDir(), 'desktop-state.json'));
    service.holdClaims();
    const lost = callsOf(view).at(-1)?.document ?? 0;
    await claimAsCall(lastCallId(lost) + 1, lastCallId(lost), CLAIM_CODE);
    await expect.poll(() => service.held()).toBe(1);

    const from = view.traffic.length;
    await view.call('process_failed', { kind: 'render' });
    await expect.poll(() => answerOf(view, 'load_desktop_state', from)).toEqual({ value: { pet: null, claimedAt: null } });
    const next = callsOf(view, from).find((c) => c.cmd === 'load_desktop_state')?.document ?? 0;
    expect(next).toBe(lost + 1);
    await page.waitForSelector('.desktop-stage.is-native.is-ready.has-no-pet');

    // The claim ends well: the page is loaded again, and the document shown reads the pet.
    const answered = view.traffic.length;
    service.release();
    await expect.poll(() => answerOf(view, 'load_desktop_state', answered)).toMatchObject({ value: { pet: { petKey: PET_KEY } } });
    expect(callsOf(view, answered).find((c) => c.cmd === 'load_desktop_state')?.document).toBe(next + 1);
    await page.waitForSelector('.desktop-stage.is-native.is-ready.has-pet');
    expect(await claimsInPage()).toEqual([]);
    expect(view.findings).toEqual(NOTHING_WRONG);
  });

  test('closing the window from the page ends the program with exit code 0', async () => {
    await page.evaluate(() => void window.__NIMB_BRIDGE__?.invoke('shell|window_close', {}));
    expect(await program.exited).toBe(0);
    await view.closed;
    expect(view.findings).toEqual(NOTHING_WRONG);
    expect(views.leaks).toEqual([]);
  });
});

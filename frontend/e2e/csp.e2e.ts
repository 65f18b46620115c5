// The built page under the policy our shell sends with every HTML answer.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startReplies } from './fixtures';
import { type Harness, openPage, recordViolations, startHarness } from './harness';
import { DIST_DIR } from './static-server';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness({ withPolicy: true });
});
afterAll(async () => harness?.close());

test('the build holds exactly the embedded files, with no inline script or style', () => {
  const assets = readdirSync(join(DIST_DIR, 'assets')).sort();
  expect(readdirSync(DIST_DIR).sort()).toEqual(['assets', 'index.html']);
  expect(assets).toHaveLength(6);
  expect(assets.filter((name) => !/^index-[\w-]{8}\.(js|css)$/.test(name))).toEqual([
    'cat-sitting.png',
    'cat-sleeping.png',
    'cat-waving.png',
    'desktop-wallpaper.png',
  ]);
  const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
  const script = assets.find((name) => name.endsWith('.js'));
  const sheet = assets.find((name) => name.endsWith('.css'));
  expect(html).toContain(`<script type="module" crossorigin src="/assets/${script}"></script>`);
  expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${sheet}">`);
  expect(html).toContain('<html lang="zh-CN">');
  expect(html).toContain('<title>ZorblinNimb</title>');
  expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  expect(html.match(/<script/g)).toHaveLength(1);
  expect(html).not.toMatch(/<style|style=|nonce/);
});

test.each([
  ['browser preview', '/?fresh', undefined],
  ['pet window', '/', startReplies()],
])('the %s mounts under the policy with no violation', async (_mode, path, bridge) => {
  const { page, context } = await openPage(harness, path, { ...(bridge ? { bridge } : {}), viewport: { width: 600, height: 600 } });
  await page.addInitScript(recordViolations);
  const response = await page.reload();
  expect(response?.headers()['content-security-policy']).toBe(harness.server.policy);
  await page.waitForSelector('.desktop-stage.is-ready', { state: 'attached' });
  // Let the pictures load before looking at the record.
  await page.waitForLoadState('load');
  expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);

  // The record works: an inline script is refused and reported.
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__ran = true';
    document.head.append(script);
  });
  await expect.poll(() => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([
    'script-src-elem inline',
  ]);
  expect(await page.evaluate(() => (window as unknown as { __ran?: boolean }).__ran)).toBeUndefined();
  await context.close();
});

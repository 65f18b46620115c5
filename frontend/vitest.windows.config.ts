import { defineConfig } from 'vitest/config';

// The journeys of the Windows program: the real page and the real exe under wine, its web
// view shown by Debian's Chromium through the stand-in. scripts/test-windows.sh runs them in
// its wine prefix, on its display.
export default defineConfig({
  test: {
    include: ['e2e/windows/**/*.journey.ts'],
    environment: 'node',
    // Only a hang reaches these: the program under wine answers in well under a second.
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    retry: 0,
    // The journeys are one user's session in order: after the first failure the rest could
    // only fail with it.
    bail: 1,
    expect: { poll: { timeout: 20_000, interval: 20 } },
  },
});

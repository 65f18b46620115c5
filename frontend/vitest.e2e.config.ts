import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium against the built page in dist/client.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
    // Every test orders its events on the page's fake clock, so a failure is a failure.
    retry: 0,
    // A poll ends as soon as the page shows the state; the bound is only reached by a hang.
    expect: { poll: { timeout: 5_000, interval: 20 } },
  },
});

import { defineConfig } from 'vitest/config';

// Browser tests drive Debian's Chromium against the built page in dist/client.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
    // A real browser on a busy machine now and then misses a frame; a second failure counts.
    retry: 1,
  },
});

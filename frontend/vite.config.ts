import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The shell embeds exactly one markup file, one script, one style sheet and the
// four pictures, so the build must not split chunks, emit maps or inline a
// preload helper (the policy allows no inline script).
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: 'public',
  build: {
    outDir: '../dist/client',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});

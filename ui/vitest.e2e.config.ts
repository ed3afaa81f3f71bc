import { defineConfig } from 'vitest/config';

// Browser end-to-end suites: they drive Debian's Chromium through playwright-core
// against the built UI and the real services, so they run one file at a time.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});

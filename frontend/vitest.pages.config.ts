// Page scenarios: Playwright (playwright-core with Debian's Chromium) against a test build of the pages, with the
// fakes of tests/pages/harness. Kept apart from `npm test`, which runs the fast unit tests.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/pages/**/*.scenario.ts'],
    globalSetup: ['tests/pages/global-setup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

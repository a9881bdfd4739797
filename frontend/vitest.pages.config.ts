// Page scenarios: Playwright (playwright-core with Debian's Chromium) against a test build of the pages, with the
// fakes of tests/pages/harness. Kept apart from `npm test`, which runs the fast unit tests.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/pages/**/*.scenario.ts'],
    globalSetup: ['tests/pages/global-setup.ts'],
    // A scenario waits up to 20 s at each of its steps, so on a busy machine a slow but sound run can outlast a
    // minute; a step that truly hangs still fails by name at its own wait.
    testTimeout: 120_000,
    // Every scenario file drives its own Chromium; more at once than this only makes each slower, until waits that
    // hold on a quiet machine run out.
    maxWorkers: 4,
    hookTimeout: 60_000,
  },
});

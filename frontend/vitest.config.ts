import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // The default 5 s per test is the scheduler's time, not the code's: on a machine busy with other builds a test
    // that does a few hundred milliseconds of work has been seen to take six seconds. A test that truly hangs
    // still fails by name.
    testTimeout: 30_000,
  },
});

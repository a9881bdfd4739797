// Builds the pages once for the whole Playwright run: a development-mode build whose service and Firebase Auth
// addresses are the harness's routed test addresses. It goes to a folder of its own, never the program's.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type {} from 'vitest';
import type { TestProject } from 'vitest/node';
import { FRONTEND_ROOT } from '../../scripts/pages-out.mjs';
import { testBuildEnv } from './harness/addresses';

declare module 'vitest' {
  export interface ProvidedContext {
    pagesDir: string;
  }
}

export default async function setup(project: TestProject): Promise<() => void> {
  const outDir = mkdtempSync(join(tmpdir(), 'qm-pages-test-'));
  const env = testBuildEnv(outDir);
  const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
  Object.assign(process.env, env);
  try {
    for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
      await build({ configFile: resolve(FRONTEND_ROOT, config), mode: 'test', logLevel: 'warn' });
    }
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
  project.provide('pagesDir', outDir);
  return () => rmSync(outDir, { recursive: true, force: true });
}

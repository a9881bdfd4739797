// Builds the pages once for the whole Playwright run: a development-mode build whose service and Firebase Auth
// addresses are the harness's routed test addresses, and a release build of the small pages made without the
// Firebase web configuration. Each goes to a folder of its own, never the program's.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import type {} from 'vitest';
import type { TestProject } from 'vitest/node';
import { FRONTEND_ROOT } from '../../scripts/pages-out.mjs';
import { buildEnvWithoutFirebase, testBuildEnv } from './harness/addresses';

declare module 'vitest' {
  export interface ProvidedContext {
    pagesDir: string;
    /** The sign-in, onboarding, gate and overlay pages as a build without the Firebase settings makes them. */
    pagesDirWithoutFirebase: string;
  }
}

async function buildPages(env: Record<string, string>, configs: string[], mode: string): Promise<void> {
  const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
  Object.assign(process.env, env);
  try {
    for (const config of configs) {
      await build({ configFile: resolve(FRONTEND_ROOT, config), mode, logLevel: 'warn' });
    }
  } finally {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  }
}

export default async function setup(project: TestProject): Promise<() => void> {
  const outDir = mkdtempSync(join(tmpdir(), 'qm-pages-test-'));
  const withoutFirebaseDir = mkdtempSync(join(tmpdir(), 'qm-pages-no-firebase-'));
  const removeAll = () => {
    rmSync(outDir, { recursive: true, force: true });
    rmSync(withoutFirebaseDir, { recursive: true, force: true });
  };
  try {
    await buildPages(testBuildEnv(outDir), ['vite.pages.config.ts', 'vite.main.config.ts'], 'test');
    await buildPages(buildEnvWithoutFirebase(withoutFirebaseDir), ['vite.pages.config.ts'], 'production');
  } catch (error) {
    removeAll();
    throw error;
  }
  project.provide('pagesDir', outDir);
  project.provide('pagesDirWithoutFirebase', withoutFirebaseDir);
  return removeAll;
}

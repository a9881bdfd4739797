// What the pages' benchmarks share: the pages' own TypeScript modules loaded through Vite (frontend/node_modules
// must be installed), and the median of a run's figures.
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

export const FRONTEND_ROOT = resolve(import.meta.dirname, '../../frontend');

export const vite = await import(pathToFileURL(createRequire(resolve(FRONTEND_ROOT, 'package.json')).resolve('vite')).href);

/** A module of frontend/ by its path there ("main/stores/workspace-store.ts"). */
export async function frontendModule(path) {
  const { module } = await vite.runnerImport(resolve(FRONTEND_ROOT, path), {
    root: FRONTEND_ROOT,
    configFile: false,
    logLevel: 'warn',
  });
  return module;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

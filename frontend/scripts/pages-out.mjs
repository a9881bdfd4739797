// Where the page builds write: $QM_PAGES_OUT (the C++ build passes an absolute folder), else ./dist.
import { isAbsolute, parse, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FRONTEND_ROOT = fileURLToPath(new URL('..', import.meta.url));

/**
 * @param {Record<string, string | undefined>} env
 * @returns {string} the absolute output folder
 */
export function pagesOutDir(env = process.env) {
  const dir = resolve(FRONTEND_ROOT, env.QM_PAGES_OUT || 'dist');
  // The first build empties this folder, so it must never be a filesystem root, the sources or a folder above them.
  const toSources = relative(dir, FRONTEND_ROOT);
  const holdsSources = toSources === '' || (!toSources.startsWith('..') && !isAbsolute(toSources));
  if (dir === parse(dir).root || holdsSources) {
    throw new Error(`QM_PAGES_OUT=${dir} would empty the page sources; choose a folder of its own`);
  }
  return dir;
}

// Fails when built pages carry anything meant only for development or tests: the sign-in bypass, an auth
// emulator hook or its address. usage: node scripts/check-bundle.mjs [folder]  (default: the pages output folder)
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { extname, join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { pagesOutDir } from './pages-out.mjs';

export const FORBIDDEN = [
  'QUILLMORA_DEV_BYPASS',
  // Written beside the emulator hook of the session module, which minifying would otherwise leave unnamed.
  'QUILLMORA_AUTH_EMULATOR',
  'connectAuthEmulator',
  // The addresses the page tests build with.
  'quillmora.test',
  '127.0.0.1:9099',
  'localhost:9099',
  'VITE_QM_DEV_',
  'VITE_QM_AUTH_EMULATOR_URL',
];

const SCANNED = new Set(['.html', '.js', '.mjs', '.css', '.json', '.map']);

/** @param {string} dir @returns {string[]} */
function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

/**
 * @param {string} dir
 * @returns {{ file: string, marker: string }[]} every forbidden marker found, by file relative to dir
 */
export function findForbidden(dir) {
  const found = [];
  for (const full of walk(dir)) {
    if (!SCANNED.has(extname(full))) continue;
    const content = readFileSync(full, 'utf8');
    for (const marker of FORBIDDEN) {
      if (content.includes(marker)) found.push({ file: relative(dir, full), marker });
    }
  }
  return found;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const dir = process.argv[2] ?? pagesOutDir();
  const found = findForbidden(dir);
  for (const { file, marker } of found) console.error(`check-bundle: ${file} contains "${marker}"`);
  if (found.length > 0) {
    console.error('check-bundle: development or test code reached a production build');
    process.exit(1);
  }
}

// Prints what the page build produced, by kind, against the shape the program is laid out for. A different
// shape is reported, not refused: file names and counts move as the pages grow.
// usage: node scripts/report-shape.mjs [folder]  (default: the pages output folder)
import { readdirSync, statSync } from 'node:fs';
import { extname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { pagesOutDir } from './pages-out.mjs';

/** @type {Record<string, string[]>} */
const KIND_EXTENSIONS = {
  pages: ['.html'],
  scripts: ['.js', '.mjs'],
  'style sheets': ['.css'],
  fonts: ['.woff2', '.woff', '.ttf', '.otf'],
  images: ['.png', '.jpg', '.jpeg', '.gif', '.webp', '.svg', '.ico'],
};

export const TARGET_SHAPE = { pages: 5, scripts: 14, 'style sheets': 4, fonts: 7, images: 2, other: 0 };

/** @param {string} dir @returns {string[]} */
function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

/**
 * @param {string[]} files
 * @returns {Record<keyof typeof TARGET_SHAPE, number>}
 */
export function shapeOf(files) {
  const shape = { pages: 0, scripts: 0, 'style sheets': 0, fonts: 0, images: 0, other: 0 };
  for (const file of files) {
    const ext = extname(file).toLowerCase();
    const kind = Object.keys(KIND_EXTENSIONS).find((k) => KIND_EXTENSIONS[k]?.includes(ext)) ?? 'other';
    shape[/** @type {keyof typeof shape} */ (kind)] += 1;
  }
  return shape;
}

/** @param {Record<string, number>} shape */
export function matchesTarget(shape) {
  return Object.entries(TARGET_SHAPE).every(([kind, count]) => shape[kind] === count);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const dir = process.argv[2] ?? pagesOutDir();
  const files = walk(dir);
  const shape = shapeOf(files);
  /** @type {Record<string, number>} */
  const target = TARGET_SHAPE;
  const line = Object.entries(shape)
    .map(([kind, count]) => (count === target[kind] ? `${count} ${kind}` : `${count} ${kind} (target ${target[kind]})`))
    .join(', ');
  console.log(`page assets in ${dir}: ${files.length} files — ${line}; ${matchesTarget(shape) ? 'matches' : 'differs'}`);
}

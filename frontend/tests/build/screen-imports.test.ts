// @vitest-environment node
// Each screen of the main page keeps to its own folder: what several screens use lives in the shared folders
// (ui/, service/, stores/ and the modules beside them), never in another screen's folder.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FRONTEND_ROOT } from '../../scripts/pages-out.mjs';

const SCREENS = resolve(FRONTEND_ROOT, 'main/screens');

const sources = (folder: string): string[] =>
  readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });

/** Every module a source names: `import … from`, `export … from`, a bare `import '…'` and `import('…')`. */
function importedNames(source: string): string[] {
  const names: string[] = [];
  const patterns = [/\bfrom\s*['"]([^'"]+)['"]/g, /\bimport\s*['"]([^'"]+)['"]/g, /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g];
  for (const pattern of patterns) for (const match of source.matchAll(pattern)) names.push(match[1] as string);
  return names;
}

/** The screen folder a path lies in, or null outside every screen's folder. */
const screenOf = (path: string): string | null => {
  const inside = relative(SCREENS, path);
  return inside.startsWith('..') || inside === '' ? null : (inside.split(sep)[0] as string);
};

describe('screen folders', () => {
  it('the check reads every way a module is named', () => {
    const source = [
      "import { a } from '../cases/rules';",
      "import type { B } from '../../ui/primitives';",
      "export { c } from './c';",
      "import '../cases/legal.css';",
      "const d = () => import('../documents');",
    ].join('\n');
    expect(importedNames(source)).toEqual(['../cases/rules', '../../ui/primitives', './c', '../cases/legal.css', '../documents']);
  });

  it('no screen imports from another screen’s folder', () => {
    const sideways: string[] = [];
    for (const file of sources(SCREENS)) {
      const own = screenOf(file);
      for (const name of importedNames(readFileSync(file, 'utf8'))) {
        if (!name.startsWith('.')) continue;
        const target = screenOf(resolve(dirname(file), name));
        if (target !== null && target !== own) sideways.push(`${relative(SCREENS, file)} -> ${name}`);
      }
    }
    expect(sideways).toEqual([]);
  });
});

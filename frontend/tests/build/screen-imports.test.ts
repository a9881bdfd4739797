// @vitest-environment node
// Each screen of the main page keeps to its own folder: what several screens use lives in the shared folders
// (ui/, service/, stores/ and the modules beside them), never in another screen's folder. And the stores, with the
// upload path under them, import nothing from the folders that draw their state, so the imports run one way. The
// drawn pieces of ui/ know no service: what reads the service or a store lives in service/ or the screen using it.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FRONTEND_ROOT } from '../../scripts/pages-out.mjs';

const MAIN = resolve(FRONTEND_ROOT, 'main');
const SCREENS = resolve(MAIN, 'screens');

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

/** The entry of `root` a path lies in or names (a folder imported through its index included), or null outside it. */
const folderOf = (root: string, path: string): string | null => {
  const inside = relative(root, path);
  return inside.startsWith('..') || inside === '' ? null : (inside.split(sep)[0] as string);
};

/** Each import of a relative module from the sources under `folder`: the importing file and the file it names. */
const relativeImports = (folder: string): { file: string; name: string; target: string }[] =>
  sources(folder).flatMap((file) =>
    importedNames(readFileSync(file, 'utf8'))
      .filter((name) => name.startsWith('.'))
      .map((name) => ({ file, name, target: resolve(dirname(file), name) })),
  );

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
    const sideways = relativeImports(SCREENS)
      .filter(({ file, target }) => {
        const screen = folderOf(SCREENS, target);
        return screen !== null && screen !== folderOf(SCREENS, file);
      })
      .map(({ file, name }) => `${relative(SCREENS, file)} -> ${name}`);
    expect(sideways).toEqual([]);
  });

  it.each([
    ['stores', ['screens', 'shell', 'composer', 'desktop-sessions', 'ui']],
    ['uploads', ['stores', 'screens', 'shell', 'composer', 'desktop-sessions', 'ui']],
    ['ui', ['service', 'stores', 'uploads', 'screens', 'shell', 'composer', 'desktop-sessions']],
  ] as const)('%s/ imports nothing from the folders above it', (folder, above: readonly string[]) => {
    const upward = relativeImports(resolve(MAIN, folder))
      .filter(({ target }) => above.includes(folderOf(MAIN, target) ?? ''))
      .map(({ file, name }) => `${relative(MAIN, file)} -> ${name}`);
    expect(upward).toEqual([]);
  });
});

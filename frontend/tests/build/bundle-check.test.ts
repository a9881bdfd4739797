// @vitest-environment node
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { findForbidden } from '../../scripts/check-bundle.mjs';
import { FRONTEND_ROOT, pagesOutDir } from '../../scripts/pages-out.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'qm-bundle-check-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** A folder holding the given files (relative path → content). */
function folder(name: string, files: Record<string, string>): string {
  const dir = join(scratch, name);
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), content);
  }
  return dir;
}

describe('findForbidden', () => {
  it.each([
    ['a clean bundle', { 'index.html': '<p>ok</p>', 'assets/a.js': 'console.log(1)' }, []],
    ['the bypass marker in a script', { 'assets/a.js': 'x("QUILLMORA_DEV_BYPASS")' }, ['assets/a.js:QUILLMORA_DEV_BYPASS']],
    ['an emulator hook', { 'assets/b.mjs': 'connectAuthEmulator(a,u)' }, ['assets/b.mjs:connectAuthEmulator']],
    ['the session emulator marker', { 'assets/s.js': 'console.warn("QUILLMORA_AUTH_EMULATOR: x")' }, ['assets/s.js:QUILLMORA_AUTH_EMULATOR']],
    ['a page-test address', { 'assets/s.js': 'fetch("http://api.quillmora.test/x")' }, ['assets/s.js:quillmora.test']],
    ['the emulator address in a page', { 'login.html': 'http://127.0.0.1:9099/' }, ['login.html:127.0.0.1:9099']],
    ['the address in a font, which is not text', { 'assets/f.woff2': '127.0.0.1:9099' }, []],
  ])('%s', (name, files, expected) => {
    const found = findForbidden(folder(name.replaceAll(' ', '-'), files));
    expect(found.map(({ file, marker }) => `${file.split('\\').join('/')}:${marker}`)).toEqual(expected);
  });
});

// Each case runs a whole Vite build, which on a machine busy with the rest of the suite can take longer than the
// default limit for a test.
const BUILD_LIMIT = 60_000;

describe('build settings in a built page', () => {
  // Vite decides production from NODE_ENV, which the test runner sets to "test".
  async function bundle(mode: 'production' | 'development'): Promise<string> {
    const outDir = join(scratch, `settings-${mode}`);
    const overrides = { NODE_ENV: mode, VITE_QM_DEV_AUTH: 'true', VITE_QM_AUTH_EMULATOR_URL: 'http://127.0.0.1:9099' };
    const saved = Object.fromEntries(Object.keys(overrides).map((key) => [key, process.env[key]]));
    Object.assign(process.env, overrides);
    try {
      await build({
        configFile: false,
        root: FRONTEND_ROOT,
        mode,
        logLevel: 'silent',
        publicDir: false,
        build: {
          outDir,
          emptyOutDir: true,
          minify: mode === 'production',
          rolldownOptions: { input: resolve(FRONTEND_ROOT, 'tests/fixtures/settings-entry.ts') },
        },
      });
    } finally {
      for (const [key, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[key];
        else process.env[key] = value;
      }
    }
    return outDir;
  }

  it('drops the development switches from a production bundle even when the environment sets them', async () => {
    const outDir = await bundle('production');
    const scripts = readdirSync(join(outDir, 'assets')).map((f) => readFileSync(join(outDir, 'assets', f), 'utf8'));
    expect(scripts.join('\n')).toContain('http://localhost:8080');
    expect(findForbidden(outDir)).toEqual([]);
  }, BUILD_LIMIT);

  it('keeps them in a development bundle, where the check would refuse it', async () => {
    const markers = findForbidden(await bundle('development')).map((f) => f.marker);
    expect(markers).toEqual(expect.arrayContaining(['QUILLMORA_DEV_BYPASS', '127.0.0.1:9099']));
  }, BUILD_LIMIT);
});

describe('pagesOutDir', () => {
  it.each([
    [{}, resolve(FRONTEND_ROOT, 'dist')],
    [{ QM_PAGES_OUT: '/tmp/qm-pages' }, '/tmp/qm-pages'],
    [{ QM_PAGES_OUT: 'out/pages' }, resolve(FRONTEND_ROOT, 'out/pages')],
  ])('%j → %s', (env, expected) => {
    expect(pagesOutDir(env)).toBe(expected);
  });

  it.each([['/'], ['.'], ['..'], [resolve(FRONTEND_ROOT, '..', '..')]])(
    'refuses %s, which emptying would wipe the sources with',
    (dir) => {
      expect(() => pagesOutDir({ QM_PAGES_OUT: dir })).toThrow(/QM_PAGES_OUT/);
    },
  );
});

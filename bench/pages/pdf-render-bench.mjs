// PDF page rendering: 24 pages of a generated PDF drawn through the program's loader (frontend/main/pdf) against
// PDF.js drawing the same pages at the same 720-pixel width straight into canvases, in one Chromium page, runs
// alternating. Prints the medians and their ratio (the goal: at most 1.3). The loader's side includes what the page
// needs and the bare side does not do: each page encoded once as a PNG image.
// usage: node bench/pages/pdf-render-bench.mjs   (needs frontend/node_modules and Chromium; QM_CHROMIUM to choose)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const FRONTEND_ROOT = resolve(import.meta.dirname, '../../frontend');
const RUNS = Number(process.env.QM_BENCH_RUNS ?? 9);
const PAGES = 24;
const GOAL = 1.3;
const requireFrontend = createRequire(resolve(FRONTEND_ROOT, 'package.json'));
const load = (name) => import(pathToFileURL(requireFrontend.resolve(name)).href);
const vite = await load('vite');
const { chromium } = (await load('playwright-core')).default;
const { makePdf } = (
  await vite.runnerImport(resolve(FRONTEND_ROOT, 'tests/pages/harness/pdf-fixture.ts'), { root: FRONTEND_ROOT, configFile: false, logLevel: 'warn' })
).module;

const work = mkdtempSync(join(tmpdir(), 'qm-pdf-bench-'));
try {
  writeFileSync(join(work, 'index.html'), '<!doctype html><meta charset="utf-8"><script type="module" src="./entry.ts"></script>');
  writeFileSync(join(work, 'entry.ts'), `import ${JSON.stringify(resolve(import.meta.dirname, 'pdf-bench-entry.ts'))};`);
  await vite.build({
    root: work,
    configFile: false,
    logLevel: 'warn',
    resolve: { alias: { 'pdfjs-dist': resolve(FRONTEND_ROOT, 'node_modules/pdfjs-dist') } },
    build: { outDir: join(work, 'dist'), assetsInlineLimit: 0 },
  });
  const dist = join(work, 'dist');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript' };
  const browser = await chromium.launch({
    executablePath: process.env.QM_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking'],
  });
  const page = await browser.newPage();
  await page.route('http://bench.test/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(dist, path === '/' ? 'index.html' : path);
    route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] ?? 'application/octet-stream' });
  });
  await page.goto('http://bench.test/');
  await page.waitForFunction(() => 'benchRun' in window);
  const pdf = Buffer.from(makePdf(PAGES)).toString('base64');
  const run = (side) => page.evaluate(([s, b, n]) => window.benchRun(s, b, n), [side, pdf, PAGES]);
  await run('module');
  await run('bare');
  const times = { module: [], bare: [] };
  for (let i = 0; i < RUNS; i += 1) {
    for (const side of i % 2 === 0 ? ['module', 'bare'] : ['bare', 'module']) times[side].push(await run(side));
  }
  await browser.close();
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const m = median(times.module);
  const b = median(times.bare);
  console.log(`pdf rendering, ${PAGES} pages at 720 px, median of ${RUNS} runs:`);
  console.log(`  through the loader (PNG images): ${m.toFixed(1)} ms`);
  console.log(`  PDF.js alone (canvases):         ${b.toFixed(1)} ms`);
  console.log(`  ratio ${(m / b).toFixed(2)} (goal ≤ ${GOAL}) — ${m / b <= GOAL ? 'met' : 'NOT met'}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}

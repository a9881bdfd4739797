// Rendering cost of a streamed answer in the main page, in Chromium: a 5,000-token and a 20,000-token answer stream
// from the fake chat into the conversation view of a test build of the pages, a burst of tokens per frame as a fast
// model sends them. Prints the page's scripting time (Chromium's ScriptDuration) for each size, median of several
// runs, and their ratio (linear 4×; the goal is at most 4.4×). Also prints the main page's JavaScript loaded at
// start, gzip-compressed (PDF.js excluded; the goal is at most 300 KB), and the time from navigation to the shell's
// first paint against the sign-in page's load in the same browser (main_paint_bench measures that in the real
// program, where its goal applies).
// usage: node bench/pages/render-bench.mjs   (needs frontend/node_modules and Debian's chromium)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const FRONTEND_ROOT = resolve(import.meta.dirname, '../../frontend');
const RUNS = Number(process.env.QM_BENCH_RUNS ?? 3);
const SIZES = [5_000, 20_000];
const TOKENS_PER_BURST = 25;
const GOALS = { ratio: 4.4, startKb: 300, firstPaint: 1.5 };

const vite = await import(resolve(FRONTEND_ROOT, 'node_modules/vite/dist/node/index.js'));
const load = async (path) =>
  (await vite.runnerImport(resolve(FRONTEND_ROOT, path), { root: FRONTEND_ROOT, configFile: false, logLevel: 'warn' })).module;

const { testBuildEnv, PAGES_ORIGIN } = await load('tests/pages/harness/addresses.ts');
const { PagesHarness } = await load('tests/pages/harness/index.ts');
const { openHomeScreen } = await load('tests/pages/harness/home-flows.ts');
const { MAIN_USER } = await load('tests/pages/harness/flows.ts');

const outDir = mkdtempSync(join(tmpdir(), 'qm-render-bench-'));
Object.assign(process.env, testBuildEnv(outDir));
for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
  await vite.build({ configFile: resolve(FRONTEND_ROOT, config), mode: 'test', logLevel: 'error' });
}

const PIECES = ['## Prazo', '\n\n', 'O ', 'prazo ', 'para ', '**contestar** ', 'é ', 'de ', '15 ', 'dias ', 'úteis', '.\n\n', '- ', 'Art. ', '335 ', 'do ', 'CPC', ';\n', '- ', '[TJSP](https://tjsp.jus.br)', '\n\n', '| a | b |\n|---|---|\n| 1 | 2 |\n\n'];
const tokens = (count) => Array.from({ length: count }, (_, seq) => PIECES[seq % PIECES.length]);

const harness = await PagesHarness.start({ pagesDir: outDir });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function scriptSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ScriptDuration').value;
}

/** One answer of `count` tokens streamed into a fresh main page; the page's scripting time for it, in ms. */
async function streamRun(count) {
  const scenario = await openHomeScreen(harness);
  const { page } = scenario;
  const cdp = await scenario.context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const area = page.getByLabel('Pergunta jurídica');
  await area.fill('Qual o prazo para contestar?');
  await area.press('Enter');
  await page.locator('.qm-conversation').waitFor({ timeout: 30_000 });
  const id = await page.locator('.qm-conversation').getAttribute('data-conversation');
  const answer = tokens(count);
  const before = await scriptSeconds(cdp);
  for (let at = 0; at < count; at += TOKENS_PER_BURST) {
    harness.service.chat.streamTokens(id, answer.slice(at, at + TOKENS_PER_BURST));
    // A frame for each burst: the page applies what came and paints before the next.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }
  harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
  await page.locator('.qm-answer[data-answer="done"]').waitFor({ timeout: 60_000 });
  const used = (await scriptSeconds(cdp)) - before;
  const shown = await page.locator('.qm-answer[data-answer="done"] .qm-markdown').evaluate((el) => el.textContent.length);
  await scenario.close();
  if (shown < count) throw new Error(`the answer was not shown whole (${shown} characters)`);
  return used * 1000;
}

/** JavaScript the main page loads until the shell shows, and the first paints, in one fresh window. */
async function startFigures() {
  const scenario = await harness.scenario({
    bridge: { 'plugin:app|version': { value: '0.2.33' }, 'plugin:updater|check': { value: null }, meetings_model_provision: { value: null } },
    storage: { [`quillmora.onboarding.completed.${MAIN_USER.uid}`]: '1' },
  });
  harness.auth.addAccount(MAIN_USER.email, MAIN_USER.password, MAIN_USER.uid);
  harness.service.state.profiles.set(MAIN_USER.uid, { ...harness.service.state.profiles.get(MAIN_USER.uid), fullName: 'Ana', completedAt: '2025-03-01T10:00:00Z' });
  const { page } = scenario;
  // The sign-in page's own load, measured the same way: navigation start to the load event.
  await scenario.goto('login.html');
  const signInMs = await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  await page.locator('#login-email').fill(MAIN_USER.email);
  await page.locator('#login-password').fill(MAIN_USER.password);
  const scripts = new Map();
  let onMain = false;
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) onMain = new URL(frame.url()).pathname === '/index.html';
  });
  page.on('response', async (response) => {
    const url = new URL(response.url());
    if (!onMain || url.origin !== PAGES_ORIGIN || !url.pathname.endsWith('.js')) return;
    scripts.set(url.pathname, await response.body().catch(() => Buffer.alloc(0)));
  });
  await page.getByRole('button', { name: 'Entrar', exact: true }).click();
  await page.waitForURL((url) => url.pathname === '/index.html');
  // Navigation start of index.html to the mark the shell sets once it has first been painted.
  const shellMs = await page
    .waitForFunction(() => performance.getEntriesByName('qm-shell-painted')[0]?.startTime, null, { timeout: 30_000 })
    .then((handle) => handle.jsonValue());
  const started = [...scripts].filter(([path]) => !/pdf/i.test(path));
  const gzipKb = started.reduce((sum, [, body]) => sum + gzipSync(body).length, 0) / 1024;
  await scenario.close();
  return { signInMs, shellMs, gzipKb, files: started.length };
}

try {
  const start = [];
  for (let i = 0; i < RUNS; i += 1) {
    start.push(await startFigures());
    console.error(`start run ${i + 1}: ${JSON.stringify(start.at(-1))}`);
  }
  const results = new Map(SIZES.map((size) => [size, []]));
  await streamRun(SIZES[0]); // warm the browser and the fakes
  for (let i = 0; i < RUNS; i += 1) {
    for (const size of SIZES) {
      results.get(size).push(await streamRun(size));
      console.error(`stream run ${i + 1}, ${size} tokens: ${results.get(size).at(-1).toFixed(0)} ms`);
    }
  }
  const [small, large] = SIZES.map((size) => median(results.get(size)));
  const ratio = large / small;
  console.log(`streamed answer rendered in Chromium: page scripting time, median of ${RUNS} runs, ${TOKENS_PER_BURST} tokens a frame`);
  for (const size of SIZES) console.log(`  ${size} tokens: ${median(results.get(size)).toFixed(0)} ms (runs: ${results.get(size).map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`  ratio ${ratio.toFixed(2)}× (linear 4×, quadratic 16×; goal ≤ ${GOALS.ratio}×): ${ratio <= GOALS.ratio ? 'within the goal' : 'OVER THE GOAL'}`);
  const gzipKb = median(start.map((s) => s.gzipKb));
  console.log(`main page JavaScript loaded at start (PDF.js excluded): ${gzipKb.toFixed(1)} KB gzip in ${start[0].files} files (goal ≤ ${GOALS.startKb} KB): ${gzipKb <= GOALS.startKb ? 'within the goal' : 'OVER THE GOAL'}`);
  const signIn = median(start.map((s) => s.signInMs));
  const shell = median(start.map((s) => s.shellMs));
  console.log(`first paint of the shell ${shell.toFixed(0)} ms from navigation, sign-in page load ${signIn.toFixed(0)} ms: ${(shell / signIn).toFixed(2)}× (the goal, ≤ ${GOALS.firstPaint}×, is for the real program: main_paint_bench)`);
  process.exitCode = ratio <= GOALS.ratio && gzipKb <= GOALS.startKb ? 0 : 1;
} finally {
  await harness.stop();
  rmSync(outDir, { recursive: true, force: true });
}

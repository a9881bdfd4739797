// Search cost of the cases screen: the main page in Debian's Chromium (the page tests' harness and test build)
// against the fake service holding 5,000 and then 20,000 cases, a third of them with a deadline. Each run types one
// keystroke into the search field and measures, inside the page, from the input event to the first task after the
// next animation frame, when the filtered list has been painted. Prints the median of each size (goal ≤ 50 ms at
// 5,000) and their ratio (goal ≤ 4.4×).
// usage: node bench/pages/cases-bench.mjs   (needs frontend/node_modules: npm ci in frontend/; /usr/bin/chromium)
import { frontendModule, median } from './frontend-modules.mjs';

const RUNS = Number(process.env.QM_BENCH_RUNS ?? 31);
const WARMUP = 5;
const SMALL = 5_000;
const LARGE = 20_000;
const GOAL_MS = 50;
const GOAL_RATIO = 4.4;
// Keystrokes as a user makes them: growing and shrinking queries, by number (digits) and by name (letters).
const QUERIES = ['1', '12', '123', '12', '1', '', 'c', 'cl', 'cli', 'clie', 'cli', 'cl', 'c', ''];

const { default: buildTestPages } = await frontendModule('tests/pages/global-setup.ts');
const { PagesHarness } = await frontendModule('tests/pages/harness/index.ts');
const { openMainPage, MAIN_USER } = await frontendModule('tests/pages/harness/flows.ts');
const { manyCases } = await frontendModule('tests/pages/harness/fake-legal.ts');


async function measure(harness, count) {
  const { cases, deadlines } = manyCases(count);
  const scenario = await openMainPage(harness, {
    storage: { [`quillmora.onboarding.cases-imported.${MAIN_USER.uid}`]: '1' },
    arrange: () => {
      harness.service.state.cases = cases;
      harness.service.state.deadlines = deadlines;
    },
  });
  const { page } = scenario;
  await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
  await page.locator('.qm-nav-item[data-view="cases"]').click();
  await page.locator('.qm-case-card').first().waitFor({ timeout: 60_000 });
  const timings = [];
  for (let run = 0; run < WARMUP + RUNS; run += 1) {
    const query = QUERIES[run % QUERIES.length];
    const elapsed = await page.evaluate(async (text) => {
      const field = document.querySelector('input[aria-label="Buscar casos por nome ou número do processo"]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const start = performance.now();
      setValue.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      return performance.now() - start;
    }, query);
    if (run >= WARMUP) timings.push(elapsed);
  }
  await scenario.close();
  return { ms: median(timings) };
}

const dirs = {};
const removeBuild = await buildTestPages({ provide: (key, value) => void (dirs[key] = value) });
const harness = await PagesHarness.start({ pagesDir: dirs.pagesDir });
try {
  const small = await measure(harness, SMALL);
  const large = await measure(harness, LARGE);
  const ratio = large.ms / small.ms;
  console.log(`cases screen, one search keystroke to the list painted: median of ${RUNS} keystrokes in Chromium`);
  console.log(`  ${SMALL} cases: ${small.ms.toFixed(2)} ms (goal ≤ ${GOAL_MS} ms): ${small.ms <= GOAL_MS ? 'within the goal' : 'OVER THE GOAL'}`);
  console.log(`  ${LARGE} cases: ${large.ms.toFixed(2)} ms`);
  console.log(`  ratio ${ratio.toFixed(2)}× (goal ≤ ${GOAL_RATIO}×): ${ratio <= GOAL_RATIO ? 'within the goal' : 'OVER THE GOAL'}`);
  process.exitCode = small.ms <= GOAL_MS && ratio <= GOAL_RATIO ? 0 : 1;
} finally {
  await harness.stop();
  removeBuild();
}

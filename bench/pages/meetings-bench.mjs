// Cost of the Reuniões screen over large libraries, in Chromium against the page harness's fakes (the test build of
// the pages, so React runs in its development form and the figures err on the slow side):
// - a library of 10,000 meetings: from the click on "Reuniões" to the list painted, against one meetings_list call
//   alone through the same bridge (goal: at most 2×);
// - a meeting of 5,000 segments: from the click on it to its transcript painted, against one meetings_get call
//   alone (goal: at most 2×).
// Each figure is the median of QM_BENCH_RUNS runs (default 7), each on a freshly loaded page.
// usage: node bench/pages/meetings-bench.mjs   (needs frontend/node_modules and Chromium, as the page scenarios do)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { FRONTEND_ROOT, frontendModule, vite } from './frontend-modules.mjs';

const RUNS = Number(process.env.QM_BENCH_RUNS ?? 7);
const GOAL = 2;


const { testBuildEnv } = await frontendModule('tests/pages/harness/addresses.ts');
const { PagesHarness } = await frontendModule('tests/pages/harness/index.ts');
const { FakeMeetings, fakeMeeting, fakeSegments } = await frontendModule('tests/pages/harness/fake-meetings.ts');
const { openMainPage } = await frontendModule('tests/pages/harness/flows.ts');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One command through the page's bridge carrier, timed in the page, its answer parsed as the page module does.
const timeCommand = (page, cmd, payload) =>
  page.evaluate(
    async ([name, args]) => {
      const started = performance.now();
      const reply = await window.webkit.messageHandlers.quillmora.postMessage(
        JSON.stringify({ secret: window.__QUILLMORA__.secret, cmd: name, payload: args }),
      );
      JSON.parse(reply);
      return performance.now() - started;
    },
    [cmd, payload],
  );

// Clicks `selector`, then answers the time until `ready` matches and a frame has been painted after it.
const timePaint = (page, selector, ready) =>
  page.evaluate(
    ([click, done]) =>
      new Promise((resolve) => {
        const started = performance.now();
        const finish = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started), 0));
        const observer = new MutationObserver(() => {
          if (!document.querySelector(done)) return;
          observer.disconnect();
          finish();
        });
        observer.observe(document.body, { subtree: true, childList: true });
        document.querySelector(click).click();
      }),
    [selector, ready],
  );

const outDir = mkdtempSync(join(tmpdir(), 'qm-meetings-bench-'));
const saved = { ...process.env };
try {
  Object.assign(process.env, testBuildEnv(outDir));
  for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
    await vite.build({ configFile: resolve(FRONTEND_ROOT, config), mode: 'test', logLevel: 'warn' });
  }
  process.env = saved;

  const meetings = new FakeMeetings().seedMany(10_000);
  const texts = Array.from({ length: 5_000 }, (_, i) => [i % 3 === 0 ? 'eu' : 'remoto', `Frase ${i + 1} da reunião longa, com o que foi dito.`]);
  meetings.add(fakeMeeting({ id: 'long', title: 'Reunião longa', startedAt: '2030-01-01T09:00:00Z' }), fakeSegments('long', texts));

  const harness = await PagesHarness.start({ pagesDir: outDir });
  try {
    const scenario = await openMainPage(harness, { bridge: meetings.table() });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
    const list = [];
    const listAlone = [];
    const transcript = [];
    const getAlone = [];
    for (let run = 0; run < RUNS; run += 1) {
      await page.reload();
      await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
      listAlone.push(await timeCommand(page, 'meetings_list', {}));
      list.push(await timePaint(page, '.qm-nav-item[data-view="reunioes"]', '.qm-window-row'));
      getAlone.push(await timeCommand(page, 'meetings_get', { meetingId: 'long' }));
      transcript.push(await timePaint(page, '.qm-window-row .qm-meetings-item', '.qm-meetings-transcript li'));
    }
    await scenario.close();
    const report = (name, shown, alone) => {
      const ratio = median(shown) / median(alone);
      console.log(
        `${name}: painted ${median(shown).toFixed(1)} ms, command alone ${median(alone).toFixed(1)} ms, ` +
          `ratio ${ratio.toFixed(2)} (goal ≤ ${GOAL}) ${ratio <= GOAL ? 'met' : 'NOT met'}`,
      );
    };
    report('10,000 meetings, list', list, listAlone);
    report('5,000 segments, transcript', transcript, getAlone);
  } finally {
    await harness.stop();
  }
} finally {
  process.env = saved;
  rmSync(outDir, { recursive: true, force: true });
}

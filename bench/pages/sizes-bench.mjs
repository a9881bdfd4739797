// Service data of hostile size and depth in the main page, in Chromium over the page harness (the test build of the
// pages with React and the libraries in their production forms, and the fakes), each figure the median of
// QM_BENCH_RUNS runs (default 5) on a freshly loaded page:
// - an answer nested 10,000 levels deep (quotes, lists, numbered lists) opened from the conversation list: the time
//   from its conversation's arrival (the end of the service's answer) to the answer painted, against the same for
//   plain text of the same length (goal: the nested answer within 100 ms); the page has drawn one ordinary answer
//   before, as a page in use has;
// - an answer of one 5 MB line, and one of a table of 2,000 rows, each streamed in about a second: the delay of
//   clicks made every 100 ms while it comes in and is drawn, and on once it is complete until it is drawn whole
//   (from the click's event time to its handler; goal: median under 100 ms in both), against the same clicks on the
//   idle page, and the times until all of it is shown and until it is drawn whole;
// - 10,000 documents: from the click on "Documentos" to the list painted, against 10,000 cases from the click on
//   "Meus casos" to theirs (goal: at most 2×).
// usage: node bench/pages/sizes-bench.mjs   (needs frontend/node_modules and Debian's chromium, as the page scenarios do)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { FRONTEND_ROOT, frontendModule, median, vite } from './frontend-modules.mjs';

const RUNS = Number(process.env.QM_BENCH_RUNS ?? 5);
const GOALS = { nestedMs: 100, clickMs: 100, listRatio: 2 };
const CASE_ID = '00000000-0000-4000-8000-000000000003';
const LINE_BYTES = 5 * 1024 * 1024;
const LINE_CHUNKS = 80;

const { testBuildEnv } = await frontendModule('tests/pages/harness/addresses.ts');
const { PagesHarness } = await frontendModule('tests/pages/harness/index.ts');
const { openMainPage, MAIN_USER } = await frontendModule('tests/pages/harness/flows.ts');
const { openHomeScreen } = await frontendModule('tests/pages/harness/home-flows.ts');
const { manyCases } = await frontendModule('tests/pages/harness/fake-legal.ts');
const { manyDocuments, seedCaseDocuments } = await frontendModule('tests/pages/harness/fake-documents.ts');

const NESTED = {
  quotes: `${'> '.repeat(10_000)}fim`,
  lists: `${'- '.repeat(10_000)}fim`,
  'numbered lists': `${'1. '.repeat(10_000)}fim`,
};

// Clicks `click`, then waits until an element matching `ready` (whose text ends with `ending`, when given) is in the
// page and a frame has been painted after it. Answers the time since the click, and since the end of the last
// answer from an address containing `resource`, when given.
const timePaint = (page, click, ready, { ending = '', resource = null } = {}) =>
  page.evaluate(
    ([clickSelector, done, end, from]) =>
      new Promise((resolve, reject) => {
        const started = performance.now();
        setTimeout(() => reject(new Error(`${done} ending in "${end}" not shown within two minutes`)), 120_000);
        const finish = () =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              const painted = performance.now();
              const answered = from ? performance.getEntriesByType('resource').filter((entry) => entry.name.includes(from)).at(-1) : null;
              resolve({ sinceClick: painted - started, sinceAnswer: answered ? painted - answered.responseEnd : null });
            }, 0),
          );
        const observer = new MutationObserver(() => {
          const element = document.querySelector(done);
          if (!element || !(element.textContent ?? '').trimEnd().endsWith(end)) return;
          observer.disconnect();
          finish();
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        document.querySelector(clickSelector).click();
      }),
    [click, ready, ending, resource],
  );

/** Stored conversations titled by their answers' names, each a question and that answer; answers their ids. */
function seedConversations(harness, answers) {
  const state = harness.service.state;
  const ids = {};
  for (const [index, [title, answer]] of Object.entries(answers).entries()) {
    const id = `conv-${index}`;
    const at = `2025-03-10T10:${String(index).padStart(2, '0')}:00Z`;
    state.conversations.set(id, { id, title, caseId: CASE_ID, createdAt: at, updatedAt: at, messages: [] });
    state.addMessage(id, 'USER', 'Pergunta');
    state.addMessage(id, 'AI', answer);
    ids[title] = id;
  }
  return ids;
}

/** Opens the conversation titled `title` from the list; answers the painting times of its answer. */
async function openConversation(page, title, id) {
  await page.locator('.qm-nav-item[data-view="conversations"]').click();
  await page.locator('.qm-conversation-rows button').first().waitFor({ timeout: 60_000 });
  const row = await page.locator('.qm-conversation-rows li').evaluateAll(
    (items, wanted) => items.findIndex((item) => item.querySelector('.qm-conversation-row-title')?.textContent === wanted),
    title,
  );
  const button = `.qm-conversation-rows li[aria-posinset="${row + 1}"] button`;
  // Painted once the answer's last word is in the page.
  return timePaint(page, button, '.qm-answer .qm-markdown', { ending: 'fim', resource: `/conversations/${id}` });
}

async function nestedFigures(harness) {
  const answers = { ...NESTED };
  for (const [name, text] of Object.entries(NESTED)) answers[`plain ${name}`] = `${'x'.repeat(text.length - 3)}fim`;
  answers.warm = '## Prazo\n\nO prazo é de **15 dias** úteis.\n\n- art. 335\n  1. CPC\n\n> Fonte: [TJSP](https://tjsp.jus.br)\n\nfim';
  let ids;
  const scenario = await openMainPage(harness, { arrange: () => (ids = seedConversations(harness, answers)) });
  const { page } = scenario;
  const measured = Object.keys(answers).filter((name) => name !== 'warm');
  const timings = Object.fromEntries(measured.map((name) => [name, []]));
  for (let run = 0; run < RUNS; run += 1) {
    for (const name of measured) {
      await page.reload();
      await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
      await openConversation(page, 'warm', ids.warm);
      const { sinceAnswer } = await openConversation(page, name, ids[name]);
      timings[name].push(sinceAnswer);
      console.error(`run ${run + 1}, ${name}: ${sinceAnswer.toFixed(0)} ms`);
    }
  }
  await scenario.close();
  return timings;
}

/**
 * Clicks on the page every 100 ms while an answer streams in about a second and is drawn, and on after it is
 * complete until it is drawn whole (at most ten seconds): their delays, and the times until all was shown while
 * streaming and until it was drawn whole. `shown` and `whole` are page functions of the answer's element and `size`.
 */
async function streamedFigures(harness, chunks, { shown, whole, size }) {
  const scenario = await openHomeScreen(harness);
  const { page } = scenario;
  await page.getByLabel('Pergunta jurídica').fill('Transcreva o processo.');
  await page.getByLabel('Pergunta jurídica').press('Enter');
  await page.locator('.qm-conversation').waitFor({ timeout: 60_000 });
  const id = await page.locator('.qm-conversation').getAttribute('data-conversation');
  await page.evaluate(() => {
    window.__delays = [];
    document.addEventListener('click', (event) => window.__delays.push(performance.now() - event.timeStamp), { capture: true });
  });
  const title = page.locator('.qm-conversation-header h1');
  const box = await title.boundingBox();
  const click = () => page.mouse.click(box.x + 5, box.y + box.height / 2);
  const delays = async () => page.evaluate(() => window.__delays.splice(0));
  const answer = page.locator('.qm-answer .qm-markdown').last();
  const holds = async (test) => (await answer.count()) > 0 && answer.evaluate(test, size);

  for (let i = 0; i < 10; i += 1) {
    await click();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const idle = await delays();

  const started = Date.now();
  let sending = true;
  const sender = (async () => {
    for (const chunk of chunks) {
      harness.service.chat.streamTokens(id, [chunk]);
      await new Promise((resolve) => setTimeout(resolve, 1000 / chunks.length));
    }
    sending = false;
  })();
  let shownAfter = null;
  while (shownAfter === null) {
    await click();
    await new Promise((resolve) => setTimeout(resolve, 100));
    if (!sending && (await holds(shown))) shownAfter = Date.now() - started;
    if (Date.now() - started > 600_000) throw new Error('the answer was not shown within ten minutes');
  }
  await sender;
  const busy = await delays();
  harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
  const done = Date.now();
  let wholeAfter = null;
  while (wholeAfter === null && Date.now() - done < 10_000) {
    await click();
    await new Promise((resolve) => setTimeout(resolve, 100));
    if (await holds(whole)) wholeAfter = Date.now() - done;
  }
  const complete = await delays();
  await scenario.close();
  return { idle, busy, shownAfter, complete, wholeAfter };
}

// Unbroken: no line break and no blank.
const LINE_CHUNK = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(Math.ceil(LINE_BYTES / LINE_CHUNKS / 36)).slice(0, LINE_BYTES / LINE_CHUNKS);
const LINE_TOTAL = LINE_CHUNK.length * LINE_CHUNKS;
const lineFigures = (harness) =>
  streamedFigures(harness, Array.from({ length: LINE_CHUNKS }, () => LINE_CHUNK), {
    shown: (root, total) => (root.textContent ?? '').length >= total,
    whole: (root, total) => {
      const paragraphs = root.querySelectorAll(':scope > p');
      return paragraphs.length === 1 && paragraphs[0].textContent.length === total;
    },
    size: LINE_TOTAL,
  });

const TABLE_ROWS = 2_000;
const TABLE = `| Ato | Prazo | Fundamento |\n|---|---|---|\n${Array.from({ length: TABLE_ROWS }, (_, i) => `| Ato ${i} | ${i % 30} dias | art. ${i} do CPC |`).join('\n')}\n\nfim`;
const tableFigures = (harness) =>
  streamedFigures(harness, Array.from({ length: 40 }, (_, i) => TABLE.slice((i * TABLE.length) / 40, ((i + 1) * TABLE.length) / 40)), {
    shown: (root, rows) => root.querySelectorAll('tbody tr').length >= rows && (root.textContent ?? '').endsWith('fim'),
    whole: (root, rows) => root.querySelectorAll('table').length === 1 && root.querySelectorAll('tbody tr').length === rows,
    size: TABLE_ROWS,
  });

/** Prints the click figures of `streamedFigures`; answers whether the clicks met the goal while streaming and after. */
function printStreamed(name, figures) {
  const busy = median(figures.busy);
  const complete = figures.complete.length > 0 ? median(figures.complete) : 0;
  const idle = median(figures.idle);
  // An answer never drawn whole has not met its goal, however quick the clicks.
  const met = busy <= GOALS.clickMs && complete <= GOALS.clickMs && figures.wholeAfter !== null;
  console.log(`${name}: delay of a click every 100 ms`);
  console.log(
    `  while it streams, until all is shown: median ${busy.toFixed(1)} ms, longest ${Math.max(...figures.busy).toFixed(0)} ms over ` +
      `${figures.busy.length} clicks; idle page ${idle.toFixed(1)} ms (goal: median ≤ ${GOALS.clickMs} ms): ${busy <= GOALS.clickMs ? 'within the goal' : 'OVER THE GOAL'}`,
  );
  console.log(`  all shown ${(figures.shownAfter / 1000).toFixed(1)} s after its first chunk was sent`);
  console.log(
    `  once complete, until drawn whole: median ${complete.toFixed(1)} ms, longest ${Math.max(0, ...figures.complete).toFixed(0)} ms over ` +
      `${figures.complete.length} clicks (goal: median ≤ ${GOALS.clickMs} ms): ${complete <= GOALS.clickMs ? 'within the goal' : 'OVER THE GOAL'}`,
  );
  console.log(`  drawn whole ${figures.wholeAfter === null ? 'not within 10 s' : `${(figures.wholeAfter / 1000).toFixed(1)} s`} after it was complete`);
  return met;
}

async function listFigures(harness) {
  const { cases, deadlines } = manyCases(10_000);
  const scenario = await openMainPage(harness, {
    storage: { [`quillmora.onboarding.cases-imported.${MAIN_USER.uid}`]: '1' },
    arrange: () => {
      harness.service.state.cases = cases;
      harness.service.state.deadlines = deadlines;
      seedCaseDocuments(harness.service.state, manyDocuments(10_000));
    },
  });
  const { page } = scenario;
  const timings = { documents: [], cases: [] };
  const views = { documents: ['documents', '.qm-docs-row[data-document]'], cases: ['cases', '.qm-case-card'] };
  for (let run = 0; run < RUNS; run += 1) {
    for (const [name, [view, row]] of Object.entries(views)) {
      await page.reload();
      await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
      timings[name].push((await timePaint(page, `.qm-nav-item[data-view="${view}"]`, row)).sinceClick);
      console.error(`run ${run + 1}, 10,000 ${name}: ${timings[name].at(-1).toFixed(0)} ms`);
    }
  }
  await scenario.close();
  return timings;
}

// The test build with React and the libraries in their production forms, as the program ships them: the test
// build's own development paths (addresses, the sign-in emulator) stay, while React's checks and the Markdown
// parser's development build (assertions and debug logging on every character) would weigh on every figure.
const pagesDir = mkdtempSync(join(tmpdir(), 'qm-sizes-bench-'));
const saved = { ...process.env };
Object.assign(process.env, testBuildEnv(pagesDir));
for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
  await vite.build({
    configFile: resolve(FRONTEND_ROOT, config),
    mode: 'test',
    logLevel: 'error',
    define: { 'process.env.NODE_ENV': JSON.stringify('production') },
    oxc: { jsx: { development: false } },
    resolve: { conditions: ['module', 'browser', 'production'] },
  });
}
process.env = saved;
const harness = await PagesHarness.start({ pagesDir });
try {
  const runs = (values) => values.map((value) => value.toFixed(0)).join(', ');
  const nested = await nestedFigures(harness);
  console.log(`answer nested 10,000 levels, its conversation's arrival to the answer painted: median of ${RUNS} runs`);
  let met = true;
  for (const name of Object.keys(NESTED)) {
    const shown = median(nested[name]);
    const plain = median(nested[`plain ${name}`]);
    met &&= shown <= GOALS.nestedMs;
    console.log(
      `  ${name}: ${shown.toFixed(0)} ms (runs: ${runs(nested[name])}); plain text as long: ${plain.toFixed(0)} ms; ` +
        `ratio ${(shown / plain).toFixed(2)}× (goal ≤ ${GOALS.nestedMs} ms): ${shown <= GOALS.nestedMs ? 'within the goal' : 'OVER THE GOAL'}`,
    );
  }

  met = printStreamed('one 5 MB line streamed in about 1 s', await lineFigures(harness)) && met;
  met = printStreamed(`a table of ${TABLE_ROWS} rows streamed in about 1 s`, await tableFigures(harness)) && met;

  const lists = await listFigures(harness);
  const documents = median(lists.documents);
  const cases = median(lists.cases);
  const ratio = documents / cases;
  met &&= ratio <= GOALS.listRatio;
  console.log(`10,000 entries, click on the view to its list painted: median of ${RUNS} runs`);
  console.log(`  documents ${documents.toFixed(0)} ms (runs: ${runs(lists.documents)}); cases ${cases.toFixed(0)} ms (runs: ${runs(lists.cases)})`);
  console.log(`  ratio ${ratio.toFixed(2)}× (goal ≤ ${GOALS.listRatio}×): ${ratio <= GOALS.listRatio ? 'within the goal' : 'OVER THE GOAL'}`);
  process.exitCode = met ? 0 : 1;
} finally {
  await harness.stop();
  rmSync(pagesDir, { recursive: true, force: true });
}

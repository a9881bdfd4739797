// Service data of hostile size and depth in the main page, in Chromium over the page harness (the test build of the
// pages with React and the libraries in their production forms, and the fakes), each figure the median of
// QM_BENCH_RUNS runs (default 5) on a freshly loaded page:
// - an answer nested 10,000 levels deep (quotes, lists, numbered lists) opened from the conversation list: the time
//   from its conversation's arrival (the end of the service's answer) to the answer's text painted, against the same
//   for plain text of the same length (goal: the nested answer within 100 ms), and to the answer drawn whole; the page
//   has drawn one ordinary answer before, as a page in use has;
// - an answer of one 5 MB line, and one of a table of 2,000 rows, each streamed in about a second: the delay of
//   clicks made every 100 ms while it comes in and is drawn, and on once it is complete until it is drawn whole
//   (from the click's event time to its handler; goal: median under 100 ms in both), against the same clicks on the
//   idle page, and the times until all of it is shown and until it is drawn whole;
// - a conversation of 40 stored answers, each a table of 60 KB, opened from "Recentes" while the lawyer moves on every
//   300 ms to a conversation whose answer holds a table of 6 KB and one whose answer is a paragraph of 20 KB, twice
//   around, and then stays on it; and a conversation of 300 complete answers of 5 KB, all arriving as it is opened
//   from "Recentes": the delay of key presses made every 100 ms (from the key's event time to the next frame painted
//   after its handler) and of the clicks on "Recentes", from the first click until the last table is shown and 3 s
//   more, the long tasks meanwhile, and the time until that table is shown (goal: presses and clicks within 100 ms as
//   a median, none over 500 ms);
// - a press that changes what the page shows, not only one it takes: the top bar's "Notificações" bell pressed every
//   300 ms, each press timed from its event time to the first frame painted after its popover opened or closed, while
//   the conversation of 40 answers of 60 KB tables is opened from "Recentes" and left every 300 ms for one of the two
//   short ones and back, ending on the short table (eight clicks), from the first click until that table is shown and
//   4 s more; and while one answer of 300 blocks of 5 KB streams as fast as the service writes it, from its first
//   block until it is drawn whole and 4 s more (goal: presses and clicks within 100 ms as a median, none over 1 s, and
//   no task over 200 ms); the same presses are also timed to the frame the compositor showed, as the browser's event
//   timing reports it, which a frame's raster and drawing away from the page's thread delay too;
// - 10,000 documents: from the click on "Documentos" to the list painted, against 10,000 cases from the click on
//   "Meus casos" to theirs (goal: at most 2×).
// For each answer, the longest task of the page meanwhile (Chromium's long tasks; with the forced style and layout of
// the longest animation frame) is printed too (goal: none over 500 ms; 200 ms where the bell is pressed). The clicks
// on "Recentes" and on the bell are raw input: each one's press and release sent to the browser at once, waiting
// neither for the page nor for the click before.
// usage: node bench/pages/sizes-bench.mjs   (needs frontend/node_modules and Debian's chromium, as the page scenarios do)
//        QM_BENCH_CASES=nested,line,table,queue,flood,away,blocks,lists picks the cases run (default: all of them).
//        QM_BENCH_AGAINST=<another tree's frontend/, its node_modules installed> builds those pages too and runs the
//        cases of timed presses (queue, flood, away, blocks) on both, taking turns run by run, with the ratios of
//        their medians (the other pages' against these).
//        QM_BENCH_TRACE=<file.json> writes a Chromium trace of the first run of timed presses (compositor, raster
//        and GPU threads included; QM_BENCH_TRACE_CATEGORIES=a,b,... names others); QM_BENCH_DEVELOPMENT=1 measures
//        the pages as the page scenarios build them. The browser is the page scenarios' (tests/pages/README.md:
//        QM_CHROMIUM_HEADFUL, QM_CHROMIUM_ARGS, QM_CHROMIUM_VIEWPORT).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { FRONTEND_ROOT, frontendModule, median, vite } from './frontend-modules.mjs';

const RUNS = Number(process.env.QM_BENCH_RUNS ?? 5);
/** Where the first run of timed presses writes a Chromium trace of its browser, with which categories. */
const TRACE = process.env.QM_BENCH_TRACE
  ? {
      path: resolve(process.env.QM_BENCH_TRACE),
      categories: (
        process.env.QM_BENCH_TRACE_CATEGORIES ??
        'toplevel,devtools.timeline,disabled-by-default-devtools.timeline,disabled-by-default-devtools.timeline.frame,blink,cc,gpu,viz,input,latencyInfo,benchmark'
      ).split(','),
      taken: false,
    }
  : null;
const GOALS = { nestedMs: 100, clickMs: 100, listRatio: 2, taskMs: 500 };
const CASES = new Set((process.env.QM_BENCH_CASES ?? 'nested,line,table,queue,flood,away,blocks,lists').split(','));
/** The pages measured: this tree's, and another tree's frontend/ where QM_BENCH_AGAINST names one. */
const BUILDS = [
  { name: 'these pages', root: FRONTEND_ROOT },
  ...(process.env.QM_BENCH_AGAINST ? [{ name: `the pages of ${process.env.QM_BENCH_AGAINST}`, root: resolve(process.env.QM_BENCH_AGAINST) }] : []),
];
const CASE_ID = '00000000-0000-4000-8000-000000000003';
const LINE_BYTES = 5 * 1024 * 1024;
const LINE_CHUNKS = 80;

const { testBuildEnv } = await frontendModule('tests/pages/harness/addresses.ts');
const { PagesHarness } = await frontendModule('tests/pages/harness/index.ts');
const { openMainPage, MAIN_USER } = await frontendModule('tests/pages/harness/flows.ts');
const { askInComposer, openHomeScreen } = await frontendModule('tests/pages/harness/home-flows.ts');
const { manyCases } = await frontendModule('tests/pages/harness/fake-legal.ts');
const { manyDocuments, seedCaseDocuments } = await frontendModule('tests/pages/harness/fake-documents.ts');

const NESTED = {
  quotes: `${'> '.repeat(10_000)}fim`,
  lists: `${'- '.repeat(10_000)}fim`,
  'numbered lists': `${'1. '.repeat(10_000)}fim`,
};

// Clicks `click`, then waits until an element matching `ready` (whose text ends with `ending`, when given) is in the
// page and a frame has been painted after it; with `whole`, also until that element holds one block only (the answer
// drawn whole, not in pieces). Answers the times since the click, and since the end of the last answer from an
// address containing `resource`, when given; `whole` the same for the answer drawn whole.
const timePaint = (page, click, ready, { ending = '', resource = null, whole = false } = {}) =>
  page.evaluate(
    ([clickSelector, done, end, from, wanted]) =>
      new Promise((resolve, reject) => {
        const started = performance.now();
        setTimeout(() => reject(new Error(`${done} ending in "${end}" not shown within two minutes`)), 120_000);
        const times = {};
        const seen = new Set();
        const painted = (name) =>
          requestAnimationFrame(() =>
            setTimeout(() => {
              const at = performance.now();
              const answered = from ? performance.getEntriesByType('resource').filter((entry) => entry.name.includes(from)).at(-1) : null;
              times[name] = { sinceClick: at - started, sinceAnswer: answered ? at - answered.responseEnd : null };
              if (times.shown && (!wanted || times.whole)) resolve({ ...times.shown, whole: times.whole ?? null });
            }, 0),
          );
        const observer = new MutationObserver(() => {
          const element = document.querySelector(done);
          if (!element || !(element.textContent ?? '').trimEnd().endsWith(end)) return;
          for (const name of ['shown', 'whole']) {
            const blocks = element.querySelectorAll(':scope > .qm-md-group > *').length;
            if (seen.has(name) || (name === 'whole' && (!wanted || blocks !== 1))) continue;
            seen.add(name);
            painted(name);
          }
          if (seen.has('shown') && (!wanted || seen.has('whole'))) observer.disconnect();
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        document.querySelector(clickSelector).click();
      }),
    [click, ready, ending, resource, whole],
  );

/**
 * Starts recording the page's long tasks (and long animation frames, with their forced style and layout), or starts
 * the record again; `longestTask` answers the longest since.
 */
const watchTasks = (page) =>
  page.evaluate(() => {
    if (!window.__tasks) {
      window.__tasks = { task: [], frame: [], observers: [] };
      for (const [type, into] of [
        ['longtask', 'task'],
        ['long-animation-frame', 'frame'],
      ]) {
        const observer = new PerformanceObserver((list) => window.__tasks[into].push(...list.getEntries()));
        observer.observe({ type });
        window.__tasks.observers.push([observer, into]);
      }
    }
    for (const [observer] of window.__tasks.observers) observer.takeRecords();
    window.__tasks.task = [];
    window.__tasks.frame = [];
  });

/**
 * The longest task since `watchTasks` (0 where none took over 50 ms), how many took over 50 ms and how long they took
 * together, and what the longest frame spent where.
 */
const longestTask = (page) =>
  page.evaluate(() => {
    const tasks = window.__tasks;
    for (const [observer, into] of tasks.observers) tasks[into].push(...observer.takeRecords());
    const task = Math.max(0, ...tasks.task.map((entry) => entry.duration));
    const frame = tasks.frame.reduce((longest, entry) => (longest && longest.duration >= entry.duration ? longest : entry), null);
    const script = frame?.scripts.reduce((longest, entry) => (longest && longest.duration >= entry.duration ? longest : entry), null);
    const where = script ? `${script.sourceFunctionName || script.invoker} (${script.sourceURL.split('/').at(-1)}:${script.sourceCharPosition})` : '';
    return {
      task,
      count: tasks.task.length,
      total: tasks.task.reduce((sum, entry) => sum + entry.duration, 0),
      frame: frame ? { duration: frame.duration, forced: frame.scripts.reduce((sum, entry) => sum + entry.forcedStyleAndLayoutDuration, 0), where } : null,
    };
  });

const describeTask = ({ task, frame }) =>
  `${task.toFixed(0)} ms` +
  (frame ? ` (longest frame ${frame.duration.toFixed(0)} ms, ${frame.forced.toFixed(0)} ms of it forced style and layout${frame.where ? `, in ${frame.where}` : ''})` : '');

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

/** Opens the list of conversations, and answers the selector of the button of the one titled `title`. */
async function conversationRow(page, title) {
  await page.locator('.qm-nav-item[data-view="conversations"]').click();
  await page.locator('.qm-conversation-rows button').first().waitFor({ timeout: 60_000 });
  const row = await page.locator('.qm-conversation-rows li').evaluateAll(
    (items, wanted) => items.findIndex((item) => item.querySelector('.qm-conversation-row-title')?.textContent === wanted),
    title,
  );
  return `.qm-conversation-rows li[aria-posinset="${row + 1}"] button`;
}

/** Opens the conversation titled `title` from the list; answers the painting times of its answer. */
async function openConversation(page, title, id, { whole = false } = {}) {
  const button = await conversationRow(page, title);
  // Painted once the answer's last word is in the page.
  return timePaint(page, button, '.qm-answer .qm-markdown', { ending: 'fim', resource: `/conversations/${id}`, whole });
}

async function nestedFigures(harness) {
  const answers = { ...NESTED };
  for (const [name, text] of Object.entries(NESTED)) answers[`plain ${name}`] = `${'x'.repeat(text.length - 3)}fim`;
  answers.warm = '## Prazo\n\nO prazo é de **15 dias** úteis.\n\n- art. 335\n  1. CPC\n\n> Fonte: [TJSP](https://tjsp.jus.br)\n\nfim';
  let ids;
  const scenario = await openMainPage(harness, { arrange: () => (ids = seedConversations(harness, answers)) });
  const { page } = scenario;
  const measured = Object.keys(answers).filter((name) => name !== 'warm');
  const timings = Object.fromEntries(measured.map((name) => [name, { shown: [], whole: [], task: [] }]));
  for (let run = 0; run < RUNS; run += 1) {
    for (const name of measured) {
      await page.reload();
      await page.locator('.qm-shell').waitFor({ timeout: 60_000 });
      await openConversation(page, 'warm', ids.warm);
      await watchTasks(page);
      const { sinceAnswer, whole } = await openConversation(page, name, ids[name], { whole: true });
      const tasks = await longestTask(page);
      timings[name].shown.push(sinceAnswer);
      timings[name].whole.push(whole.sinceAnswer);
      timings[name].task.push(tasks);
      console.error(`run ${run + 1}, ${name}: shown ${sinceAnswer.toFixed(0)} ms, whole ${whole.sinceAnswer.toFixed(0)} ms, longest task ${describeTask(tasks)}`);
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

  await watchTasks(page);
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
  const busyTask = await longestTask(page);
  await watchTasks(page);
  harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
  const done = Date.now();
  let wholeAfter = null;
  while (wholeAfter === null && Date.now() - done < 10_000) {
    await click();
    await new Promise((resolve) => setTimeout(resolve, 100));
    if (await holds(whole)) wholeAfter = Date.now() - done;
  }
  const complete = await delays();
  const completeTask = await longestTask(page);
  await scenario.close();
  return { idle, busy, shownAfter, complete, wholeAfter, busyTask, completeTask };
}

// Unbroken: no line break and no blank.
const LINE_CHUNK = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(Math.ceil(LINE_BYTES / LINE_CHUNKS / 36)).slice(0, LINE_BYTES / LINE_CHUNKS);
const LINE_TOTAL = LINE_CHUNK.length * LINE_CHUNKS;
const lineFigures = (harness) =>
  streamedFigures(harness, Array.from({ length: LINE_CHUNKS }, () => LINE_CHUNK), {
    shown: (root, total) => (root.textContent ?? '').length >= total,
    whole: (root, total) => {
      const paragraphs = root.querySelectorAll(':scope > .qm-md-group > p');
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

/**
 * Prints the click and task figures of `streamedFigures`; answers whether the clicks and tasks met their goals while
 * streaming and after.
 */
function printStreamed(name, figures) {
  const busy = median(figures.busy);
  const complete = figures.complete.length > 0 ? median(figures.complete) : 0;
  const idle = median(figures.idle);
  // An answer never drawn whole has not met its goal, however quick the clicks.
  const task = Math.max(figures.busyTask.task, figures.completeTask.task);
  const met = busy <= GOALS.clickMs && complete <= GOALS.clickMs && figures.wholeAfter !== null && task <= GOALS.taskMs;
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
  console.log(`  longest task while it streams: ${describeTask(figures.busyTask)}`);
  console.log(`  longest task once complete: ${describeTask(figures.completeTask)}`);
  console.log(`  longest task (goal ≤ ${GOALS.taskMs} ms): ${task <= GOALS.taskMs ? 'within the goal' : 'OVER THE GOAL'}`);
  return met;
}

/** A table of `rows` rows, as the service writes one. */
const tableOf = (rows) =>
  `| Ato | Prazo | Fundamento |\n|---|---|---|\n${Array.from({ length: rows }, (_, i) => `| Ato ${i} | ${i % 30} dias | art. ${i} do CPC |`).join('\n')}`;
// About 60 KB and 6 KB.
const QUEUED_ROWS = 1_600;
const AFTER_ROWS = 160;
const QUEUED_ANSWERS = 40;
// About 20 KB, one paragraph.
const PARAGRAPH = `${'O prazo para a contestação corre da juntada do mandado aos autos. '.repeat(300)}fim`;
/** The conversations "Recentes" is clicked through, one every MOVE_MS: twice around, then the long one to stay on. */
const MOVES = ['Quadros longos', 'Quadro curto', 'Parágrafo longo', 'Quadros longos', 'Quadro curto', 'Parágrafo longo', 'Quadros longos'];
/** Moves that leave the long one for a short one, and back, ending on a short one. */
const MOVES_AWAY = ['Quadros longos', 'Parágrafo longo', 'Quadros longos', 'Quadro curto', 'Quadros longos', 'Parágrafo longo', 'Quadros longos', 'Quadro curto'];
const MOVE_MS = 300;
const PRESS_MS = 100;
/** How long key presses go on once the last table is shown, while the rest of the conversation is drawn. */
const AFTER_SHOWN_MS = 3_000;
/** The top bar's bell, and how often it is pressed. */
const BELL = '.qm-topbar button[title="Notificações"]';
const BELL_MS = 300;
/** How long the bell is pressed once the answer is shown. */
const BELL_AFTER_MS = 4_000;
/** What the bell's presses are held to: within 100 ms as a median, none over 1 s, and no task over 200 ms meanwhile. */
const BELL_GOALS = { bell: true, after: BELL_AFTER_MS, medianMs: 100, mostMs: 1_000, taskMs: 200 };
const STREAMED_BLOCKS = 300;
// 300 answers of about 5 KB, each a short table and paragraphs.
const FLOOD_ANSWERS = 300;
const FLOOD_ROWS = 12;
const floodAnswer = (i) =>
  `Resposta ${i}:\n\n${tableOf(FLOOD_ROWS)}\n\n${Array.from({ length: 10 }, (_, p) => `Parágrafo ${p}: ${'o prazo corre da juntada do mandado. '.repeat(12)}`).join('\n\n')}\n\nfim ${i}`;

/** Stored conversations of questions and answers, listed newest first in the order given. */
function seedStored(harness, conversations) {
  const state = harness.service.state;
  for (const [index, { id, title, answers }] of conversations.entries()) {
    state.conversations.set(id, { id, title, caseId: CASE_ID, createdAt: '2025-03-10T10:00:00Z', updatedAt: '', messages: [] });
    for (const [i, answer] of answers.entries()) {
      state.addMessage(id, 'USER', `Pergunta ${i}?`);
      state.addMessage(id, 'AI', answer);
    }
    state.conversations.get(id).updatedAt = `2025-03-10T10:${String(59 - index).padStart(2, '0')}:00Z`;
  }
}

/**
 * Starts recording, in the page, the delay of each click (from its event time to its handler) and of each press: a key
 * press (from its event time to the next frame painted after its handler: a frame, then a task), or with `bell`, a
 * press on the top bar's "Notificações" bell (from its event time to the first frame painted after its popover was
 * shown or hidden), each with its event time, and the bell's clicks as the browser's event timing reports them; and watches for the answer `ready` tells of: `ready(clicksSeen, data)`
 * is a page function answering whether it is shown, asked after each change to the page; `shownAt` is the time of the
 * first frame painted after it is.
 */
const watchInput = (page, ready, data, bell) =>
  page.evaluate(([readySource, data, bell]) => {
    const ready = new Function(`return (${readySource})`)();
    const input = { clicks: [], keys: [], clicksSeen: 0, shownAt: null, bellPresses: [], bellClicks: [] };
    window.__input = input;
    const painted = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now()), 0));
    document.addEventListener(
      'click',
      (event) => {
        if (bell && event.target.closest?.(bell)) return;
        input.clicks.push(performance.now() - event.timeStamp);
        input.clicksSeen += 1;
      },
      { capture: true },
    );
    if (bell) {
      // A press is answered by the popover's change that its click makes (its handler's render follows the click at
      // once); a change made otherwise (a press elsewhere closes the popover) answers none.
      const anchor = document.querySelector(bell).parentElement;
      const pressed = [];
      let clicked;
      let open = anchor.querySelector('.qm-notifications') !== null;
      document.addEventListener(
        'mousedown',
        (event) => {
          if (!event.target.closest?.(bell)) return;
          pressed.push(event.timeStamp);
          input.bellPresses.push(event.timeStamp);
        },
        { capture: true },
      );
      // The browser's own account of each click, frames drawn by the compositor and shown included: from its event
      // time to the presentation of the first frame after its handlers (the browser reports none under 16 ms).
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (entry.name === 'click' && entry.target?.closest?.(bell)) input.bellClicks.push({ start: entry.startTime, end: entry.startTime + entry.duration });
        }
      }).observe({ type: 'event', durationThreshold: 16 });
      document.addEventListener('click', (event) => event.target.closest?.(bell) && (clicked = pressed.shift()), { capture: true });
      new MutationObserver(() => {
        if ((anchor.querySelector('.qm-notifications') !== null) === open) return;
        open = !open;
        const at = clicked;
        clicked = undefined;
        if (at !== undefined) painted((now) => input.keys.push({ at, delay: now - at }));
      }).observe(anchor, { childList: true });
    } else {
      window.addEventListener(
        'keydown',
        (event) => {
          const at = event.timeStamp;
          painted((now) => input.keys.push({ at, delay: now - at }));
        },
        { capture: true },
      );
    }
    let seen = false;
    const observer = new MutationObserver(() => {
      if (seen || !ready(input.clicksSeen, data)) return;
      seen = true;
      observer.disconnect();
      painted((now) => (input.shownAt = now));
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  }, [ready.toString(), data, bell ? BELL : null]);

/**
 * A click at a place of the page as the lawyer's mouse makes one: its press and release go to the browser at once,
 * neither waiting for the page to take the one before (Playwright's mouse waits for each of its moves, presses and
 * releases, and two of its clicks at once would mix theirs).
 */
async function rawClicks(page) {
  const session = await page.context().newCDPSession(page);
  return ({ x, y }) =>
    Promise.all(['mousePressed', 'mouseReleased'].map((type) => session.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: 1 })));
}

/** The middle of the element `selector` finds. */
async function placeOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/**
 * Clicks the conversations of "Recentes" titled `moves`, one every MOVE_MS, after `start` (the service's own part,
 * where it has one), and presses a key every PRESS_MS (with `bell`, the bell every BELL_MS) from the first click until
 * the answer `ready` tells of is shown and `after` ms more; neither waits for the page to take the one before, as a
 * lawyer does not. Answers, for the run: the click delays; the delays of the presses made until the answer was shown,
 * and how many of them had no frame by then (their delays, once in, are counted too); the delays of the presses made
 * after; how many presses had no frame at all 10 s after the last; the time from the first click until shown; and
 * the page's long tasks until then and after.
 */
async function inputFigures(page, moves, ready, data, { bell = false, after: afterMs = AFTER_SHOWN_MS, start = () => {} } = {}) {
  const places = {};
  for (const title of new Set(moves)) places[title] = await placeOf(page, `.qm-nav-item.is-recent[title="${title}"]`);
  const bellPlace = await placeOf(page, BELL);
  const click = await rawClicks(page);
  await watchInput(page, ready, data, bell);
  await watchTasks(page);
  const sent = [];
  // The page's clock and this one, both from the epoch: a press is matched to its event by order.
  const origin = await page.evaluate(() => performance.timeOrigin);
  const browser = page.context().browser();
  const tracing = TRACE !== null && !TRACE.taken;
  if (tracing) {
    TRACE.taken = true;
    await browser.startTracing(page, { path: TRACE.path, categories: TRACE.categories });
  }
  const started = Date.now();
  start();
  for (const [index, title] of moves.entries()) {
    setTimeout(() => sent.push(click(places[title])), index * MOVE_MS);
  }
  const presses = [];
  const presser = setInterval(
    () => {
      presses.push(Date.now());
      sent.push(bell ? click(bellPlace) : page.keyboard.press('a'));
    },
    bell ? BELL_MS : PRESS_MS,
  );
  let shownAt = null;
  try {
    // Asked of the page while the presses go on: a busy page answers late.
    while (shownAt === null) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      shownAt = await page.evaluate(() => window.__input.shownAt);
      if (Date.now() - started > 120_000) throw new Error('the last answer was not shown within two minutes');
    }
    await new Promise((resolve) => setTimeout(resolve, afterMs));
  } finally {
    clearInterval(presser);
    if (tracing) await browser.stopTracing();
  }
  const tasks = await page.evaluate(() => {
    const tasks = window.__tasks;
    for (const [observer, into] of tasks.observers) tasks[into].push(...observer.takeRecords());
    return tasks.task.map((entry) => ({ start: entry.startTime, duration: entry.duration }));
  });
  const task = await longestTask(page);
  await Promise.all(sent);
  const late = Date.now() + 10_000;
  while ((await page.evaluate(() => window.__input.keys.length)) < presses.length && Date.now() < late) await new Promise((resolve) => setTimeout(resolve, 50));
  const { clicks, keys, bellPresses, bellClicks } = await page.evaluate(() => window.__input);
  // Each bell press to the frame its click's event timing names, 16 ms where that click was quicker.
  const presented = bellPresses.map((at, index) => {
    const next = bellPresses[index + 1] ?? Infinity;
    const entry = bellClicks.find((click) => click.start >= at - 1 && click.start < next - 1);
    return { at, delay: entry ? entry.end - at : 16 };
  });
  const shownEpoch = origin + shownAt;
  const before = keys.filter((_, index) => presses[index] <= shownEpoch);
  const after = keys.slice(before.length);
  const summed = (list) => ({ count: list.length, total: list.reduce((sum, entry) => sum + entry.duration, 0), longest: Math.max(0, ...list.map((entry) => entry.duration)) });
  return {
    clicks,
    keys: before.map((key) => key.delay),
    late: presses.filter((at) => at <= shownEpoch).length - before.filter((key) => key.at + key.delay <= shownAt).length,
    unanswered: presses.length - keys.length,
    keysAfter: after.map((key) => key.delay),
    presented: presented.filter((press) => press.at <= shownAt).map((press) => press.delay),
    presentedAfter: presented.filter((press) => press.at > shownAt).map((press) => press.delay),
    shown: origin + shownAt - started,
    task,
    tasks: summed(tasks.filter((entry) => entry.start <= shownAt)),
    tasksAfter: summed(tasks.filter((entry) => entry.start > shownAt)),
  };
}

/** The runs' figures of `inputFigures`, gathered. */
const inputRuns = () => ({ clicks: [], keys: [], keysAfter: [], presented: [], presentedAfter: [], late: [], unanswered: [], shown: [], task: [], tasks: [], tasksAfter: [] });
function addRun(figures, run, name, index) {
  for (const key of ['clicks', 'keys', 'keysAfter', 'presented', 'presentedAfter']) figures[key].push(...run[key]);
  for (const key of ['late', 'unanswered', 'shown', 'task', 'tasks', 'tasksAfter']) figures[key].push(run[key]);
  const most = (values) => Math.max(0, ...values).toFixed(0);
  console.error(
    `run ${index + 1}, ${name}: shown ${run.shown.toFixed(0)} ms; presses until then median ${median(run.keys)?.toFixed(0)} ms, longest ` +
      `${most(run.keys)} ms, ${run.late} of ${run.keys.length} without a frame by then, ${run.unanswered} never; after, median ` +
      `${median(run.keysAfter)?.toFixed(0)} ms, longest ${most(run.keysAfter)} ms; ` +
      (run.presented.length + run.presentedAfter.length > 0
        ? `shown by the compositor until then median ${median(run.presented)?.toFixed(0)} ms, longest ${most(run.presented)} ms, after median ` +
          `${median(run.presentedAfter)?.toFixed(0)} ms, longest ${most(run.presentedAfter)} ms; `
        : '') +
      `clicks ${run.clicks.map((delay) => delay.toFixed(0)).join(', ')} ms; ` +
      `long tasks until then ${run.tasks.count} (${run.tasks.total.toFixed(0)} ms, longest ${run.tasks.longest.toFixed(0)} ms), after ` +
      `${run.tasksAfter.count} (${run.tasksAfter.total.toFixed(0)} ms, longest ${run.tasksAfter.longest.toFixed(0)} ms); longest ${describeTask(run.task)}`,
  );
}

/**
 * Runs `run(scenario, harness)` RUNS times for each of BUILDS, taking turns run by run, on the scenario `open(harness)`
 * answers for it (null where a run makes its own); answers each build's gathered figures of `inputFigures`.
 */
async function everyBuild(name, open, run) {
  const scenarios = [];
  for (const build of BUILDS) scenarios.push(await open(build.harness));
  const figures = BUILDS.map(() => inputRuns());
  for (let index = 0; index < RUNS; index += 1) {
    for (const [at, build] of BUILDS.entries()) {
      addRun(figures[at], await run(scenarios[at], build.harness), `${build.name}, ${name}`, index);
    }
  }
  for (const scenario of scenarios) await scenario?.close();
  return figures;
}

/** The three stored conversations "Recentes" is clicked through in the cases of long answers opened. */
const seedQueue = (harness) =>
  seedStored(harness, [
    { id: 'conv-long', title: 'Quadros longos', answers: Array.from({ length: QUEUED_ANSWERS }, (_, i) => `Quadro ${i}:\n\n${tableOf(QUEUED_ROWS)}\n\nfim ${i}`) },
    { id: 'conv-short', title: 'Quadro curto', answers: [`Prazos:\n\n${tableOf(AFTER_ROWS)}\n\nfim`] },
    { id: 'conv-paragraph', title: 'Parágrafo longo', answers: [PARAGRAPH] },
  ]);

/**
 * A conversation of QUEUED_ANSWERS stored answers, each a table of about 60 KB, opened from "Recentes" while the
 * lawyer moves on every 300 ms through `moves`, to a conversation whose answer holds a table of about 6 KB and one
 * whose answer is a paragraph of about 20 KB and back: until the newest table of the conversation of the last move is
 * drawn whole (one table with all its rows and the line after it), and on for `after` ms; with `bell`, pressing the
 * bell meanwhile.
 */
const queueFigures = (name, moves, { bell = false, after = AFTER_SHOWN_MS } = {}) =>
  everyBuild(
    name,
    (harness) => openMainPage(harness, { arrange: () => seedQueue(harness) }),
    async ({ page }) => {
      await page.reload();
      await page.locator('.qm-nav-item.is-recent').nth(2).waitFor({ timeout: 60_000 });
      const ready = (clicks, { moves, id, rows, ending }) => {
        const root = clicks >= moves && [...document.querySelectorAll(`.qm-conversation[data-conversation="${id}"] .qm-answer .qm-markdown`)].at(-1);
        return Boolean(root) && root.querySelectorAll('table').length === 1 && root.querySelectorAll('tbody tr').length === rows && root.textContent.trimEnd().endsWith(ending);
      };
      const long = moves.at(-1) === 'Quadros longos';
      const data = long
        ? { moves: moves.length, id: 'conv-long', rows: QUEUED_ROWS, ending: `fim ${QUEUED_ANSWERS - 1}` }
        : { moves: moves.length, id: 'conv-short', rows: AFTER_ROWS, ending: 'fim' };
      return inputFigures(page, moves, ready, data, { bell, after });
    },
  );

/**
 * A conversation of FLOOD_ANSWERS complete answers of about 5 KB, its stored answers arriving at once as it is opened
 * from "Recentes": until its newest answer's table is drawn whole, and on for AFTER_SHOWN_MS.
 */
const floodFigures = () =>
  everyBuild(
    `${FLOOD_ANSWERS} answers of 5 KB arriving`,
    (harness) =>
      openMainPage(harness, {
        arrange: () =>
          seedStored(harness, [{ id: 'conv-flood', title: 'Muitas respostas', answers: Array.from({ length: FLOOD_ANSWERS }, (_, i) => floodAnswer(i)) }]),
      }),
    async ({ page }) => {
      await page.reload();
      await page.locator('.qm-nav-item.is-recent').first().waitFor({ timeout: 60_000 });
      const ready = (clicks, { rows, ending }) => {
        const root = clicks >= 1 && [...document.querySelectorAll('.qm-conversation[data-conversation="conv-flood"] .qm-answer .qm-markdown')].at(-1);
        return Boolean(root) && root.querySelectorAll('table').length === 1 && root.querySelectorAll('tbody tr').length === rows && root.textContent.trimEnd().endsWith(ending);
      };
      return inputFigures(page, ['Muitas respostas'], ready, { rows: FLOOD_ROWS, ending: `fim ${FLOOD_ANSWERS - 1}` });
    },
  );

/**
 * One answer of STREAMED_BLOCKS blocks of about 5 KB (a short table and paragraphs each) to a question just asked,
 * the service writing them, storing the answer and ending it at once: the bell pressed every BELL_MS from the first
 * block sent until the answer is drawn whole (all its tables, nothing of it hidden), and on for BELL_AFTER_MS.
 */
const streamFigures = () =>
  everyBuild(
    `${STREAMED_BLOCKS} blocks of 5 KB streamed at once`,
    () => null,
    async (_, harness) => {
      const scenario = await openHomeScreen(harness);
      const { page } = scenario;
      const id = await askInComposer(harness, page, 'Transcreva o processo.');
      await page.locator('.qm-answer[data-answer="streaming"]').waitFor({ timeout: 60_000 });
      const blocks = Array.from({ length: STREAMED_BLOCKS }, (_, i) => `${floodAnswer(i)}\n\n`);
      const ready = (_clicks, { id, tables, ending }) => {
        const root = document.querySelector(`.qm-conversation[data-conversation="${id}"] .qm-answer[data-answer="done"] .qm-markdown`);
        return Boolean(root) && root.querySelectorAll('table').length === tables && !root.querySelector('[hidden]') && root.textContent.trimEnd().endsWith(ending);
      };
      const data = { id, tables: STREAMED_BLOCKS, ending: `fim ${STREAMED_BLOCKS - 1}` };
      const figures = await inputFigures(page, [], ready, data, {
        bell: true,
        after: BELL_AFTER_MS,
        start: () => {
          harness.service.chat.streamTokens(id, blocks);
          harness.service.state.addMessage(id, 'AI', blocks.join(''));
          harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
        },
      });
      await scenario.close();
      return figures;
    },
  );

/**
 * Prints the figures of `inputFigures`' runs of each build, and with two, the ratios of their medians; answers whether
 * those of these pages met their goals: presses and clicks within `medianMs` as a median and none over `mostMs`, and
 * no task over `taskMs`. `shown` names what the runs waited for, and `since` when they started.
 */
function printInput(
  title,
  builds,
  { bell = false, after = AFTER_SHOWN_MS, medianMs = GOALS.clickMs, mostMs = GOALS.taskMs, taskMs = GOALS.taskMs, shown = 'the last table shown', since = 'the first click' } = {},
) {
  const pressed = bell ? 'bell press to the frame showing its popover changed' : 'key press to the next frame';
  const most = (values) => Math.max(0, ...values);
  const sum = (counts) => counts.reduce((total, count) => total + count, 0);
  const runs = (values) => values.map((value) => value.toFixed(0)).join(', ');
  const tasks = (list) =>
    `median ${median(list.map((entry) => entry.count))} a run (${median(list.map((entry) => entry.total)).toFixed(0)} ms), ` +
    `the longest ${median(list.map((entry) => entry.longest)).toFixed(0)} ms`;
  const medians = [];
  let met = true;
  console.log(`${title}: median of ${RUNS} runs`);
  for (const [at, figures] of builds.entries()) {
    const all = [...figures.keys, ...figures.keysAfter];
    const keys = median(figures.keys) ?? 0;
    const clicks = median(figures.clicks) ?? 0;
    const unanswered = sum(figures.unanswered);
    const task = figures.task.reduce((most, entry) => (most && most.task >= entry.task ? most : entry));
    const within =
      keys <= medianMs &&
      median(all) <= medianMs &&
      clicks <= medianMs &&
      most(all) <= mostMs &&
      most(figures.clicks) <= mostMs &&
      unanswered === 0 &&
      task.task <= taskMs;
    if (at === 0) met = within;
    medians.push({ keys, after: median(figures.keysAfter) ?? 0, all: median(all) ?? 0, clicks, task: task.task });
    console.log(` ${BUILDS[at].name}:`);
    console.log(`  ${shown} ${median(figures.shown).toFixed(0)} ms after ${since} (runs: ${runs(figures.shown)})`);
    console.log(
      `  ${pressed} until then: median ${keys.toFixed(0)} ms, longest ${most(figures.keys).toFixed(0)} ms over ` +
        `${figures.keys.length} presses, ${sum(figures.late)} of them without a frame by then; ${unanswered} presses never answered`,
    );
    console.log(
      `  ${pressed} in the ${after / 1000} s after: median ${(median(figures.keysAfter) ?? 0).toFixed(0)} ms, longest ` +
        `${most(figures.keysAfter).toFixed(0)} ms over ${figures.keysAfter.length} presses`,
    );
    if (bell) {
      console.log(
        `  the same presses to the frame the compositor showed (event timing): median ${(median(figures.presented) ?? 0).toFixed(0)} ms ` +
          `until then, longest ${most(figures.presented).toFixed(0)} ms; median ${(median(figures.presentedAfter) ?? 0).toFixed(0)} ms after, ` +
          `longest ${most(figures.presentedAfter).toFixed(0)} ms`,
      );
    }
    if (figures.clicks.length > 0) {
      console.log(`  clicks on "Recentes": median ${clicks.toFixed(0)} ms, longest ${most(figures.clicks).toFixed(0)} ms over ${figures.clicks.length} clicks`);
    }
    console.log(`  long tasks until then: ${tasks(figures.tasks)}; in the ${after / 1000} s after: ${tasks(figures.tasksAfter)}`);
    console.log(`  longest task: ${describeTask(task)}`);
    console.log(
      `  goal: presses and clicks within ${medianMs} ms as a median, none over ${mostMs} ms, and no task over ${taskMs} ms: ` +
        `${within ? 'within the goal' : 'OVER THE GOAL'}`,
    );
  }
  if (medians.length === 2) {
    const [these, other] = medians;
    const ratio = (name) => (these[name] > 0 ? `${(other[name] / these[name]).toFixed(1)}×` : 'none to compare');
    console.log(
      ` ${BUILDS[1].name} against ${BUILDS[0].name}, medians: presses until shown ${ratio('keys')}, after ${ratio('after')}, ` +
        `all ${ratio('all')}, clicks ${ratio('clicks')}, longest task ${ratio('task')}`,
    );
  }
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
// parser's development build (assertions and debug logging on every character) would weigh on every figure. With
// QM_BENCH_DEVELOPMENT=1, the build the page scenarios run instead (development forms throughout).
const DEVELOPMENT = process.env.QM_BENCH_DEVELOPMENT === '1';
async function buildPages(root) {
  const pagesDir = mkdtempSync(join(tmpdir(), 'qm-sizes-bench-'));
  const saved = { ...process.env };
  Object.assign(process.env, testBuildEnv(pagesDir));
  for (const config of ['vite.pages.config.ts', 'vite.main.config.ts']) {
    await vite.build({
      configFile: resolve(root, config),
      mode: 'test',
      logLevel: 'error',
      ...(DEVELOPMENT
        ? {}
        : {
            define: { 'process.env.NODE_ENV': JSON.stringify('production') },
            oxc: { jsx: { development: false } },
            resolve: { conditions: ['module', 'browser', 'production'] },
          }),
    });
  }
  process.env = saved;
  return pagesDir;
}
for (const build of BUILDS) {
  build.pagesDir = await buildPages(build.root);
  build.harness = await PagesHarness.start({ pagesDir: build.pagesDir });
}
const { harness } = BUILDS[0];
try {
  const runs = (values) => values.map((value) => value.toFixed(0)).join(', ');
  const longest = (tasks) => tasks.reduce((most, entry) => (most && most.task >= entry.task ? most : entry));
  let met = true;
  if (CASES.has('nested')) {
    const nested = await nestedFigures(harness);
    console.log(`answer nested 10,000 levels, its conversation's arrival to the answer painted: median of ${RUNS} runs`);
    for (const name of Object.keys(NESTED)) {
      const shown = median(nested[name].shown);
      const plain = median(nested[`plain ${name}`].shown);
      const tasks = [...nested[name].task, ...nested[`plain ${name}`].task];
      const task = longest(tasks);
      met &&= shown <= GOALS.nestedMs && task.task <= GOALS.taskMs;
      console.log(
        `  ${name}: its text ${shown.toFixed(0)} ms (runs: ${runs(nested[name].shown)}); plain text as long: ${plain.toFixed(0)} ms; ` +
          `ratio ${(shown / plain).toFixed(2)}× (goal ≤ ${GOALS.nestedMs} ms): ${shown <= GOALS.nestedMs ? 'within the goal' : 'OVER THE GOAL'}`,
      );
      console.log(
        `    drawn whole ${median(nested[name].whole).toFixed(0)} ms (runs: ${runs(nested[name].whole)}); plain text ` +
          `${median(nested[`plain ${name}`].whole).toFixed(0)} ms`,
      );
      console.log(
        `    longest task: median ${median(tasks.map((entry) => entry.task)).toFixed(0)} ms, longest ${describeTask(task)} ` +
          `(goal ≤ ${GOALS.taskMs} ms): ${task.task <= GOALS.taskMs ? 'within the goal' : 'OVER THE GOAL'}`,
      );
    }
  }

  if (CASES.has('line')) met = printStreamed('one 5 MB line streamed in about 1 s', await lineFigures(harness)) && met;
  if (CASES.has('table')) met = printStreamed(`a table of ${TABLE_ROWS} rows streamed in about 1 s`, await tableFigures(harness)) && met;

  if (CASES.has('queue')) {
    const title = `${QUEUED_ANSWERS} stored answers of a 60 KB table opened from "Recentes", moving on every ${MOVE_MS} ms`;
    met = printInput(title, await queueFigures(`${QUEUED_ANSWERS} long answers opened, moving on every ${MOVE_MS} ms`, MOVES)) && met;
  }
  if (CASES.has('flood')) met = printInput(`${FLOOD_ANSWERS} complete answers of 5 KB arriving`, await floodFigures()) && met;
  if (CASES.has('away')) {
    const title = `${QUEUED_ANSWERS} stored answers of a 60 KB table opened from "Recentes" and left every ${MOVE_MS} ms, the bell pressed`;
    const figures = await queueFigures(`${QUEUED_ANSWERS} long answers opened and left, the bell pressed`, MOVES_AWAY, { bell: true, after: BELL_AFTER_MS });
    met = printInput(title, figures, BELL_GOALS) && met;
  }
  if (CASES.has('blocks')) {
    const title = `${STREAMED_BLOCKS} blocks of 5 KB streamed at once, the bell pressed`;
    met = printInput(title, await streamFigures(), { ...BELL_GOALS, shown: 'the answer drawn whole', since: 'its first block was sent' }) && met;
  }

  if (CASES.has('lists')) {
    const lists = await listFigures(harness);
    const documents = median(lists.documents);
    const cases = median(lists.cases);
    const ratio = documents / cases;
    met &&= ratio <= GOALS.listRatio;
    console.log(`10,000 entries, click on the view to its list painted: median of ${RUNS} runs`);
    console.log(`  documents ${documents.toFixed(0)} ms (runs: ${runs(lists.documents)}); cases ${cases.toFixed(0)} ms (runs: ${runs(lists.cases)})`);
    console.log(`  ratio ${ratio.toFixed(2)}× (goal ≤ ${GOALS.listRatio}×): ${ratio <= GOALS.listRatio ? 'within the goal' : 'OVER THE GOAL'}`);
  }
  process.exitCode = met ? 0 : 1;
} finally {
  for (const build of BUILDS) {
    await build.harness.stop();
    rmSync(build.pagesDir, { recursive: true, force: true });
  }
}

// The conversation screens in Chromium against the fakes: a question written and sent by keyboard alone, its
// answer streamed as Markdown with citations, the review note and the conversation list; a long answer drawn as
// written, its blocks laid out as one flow across the boxes they are kept in, its table drawn anew unseen until whole;
// long answers parsed apart, the one on screen first; a conversation of many answers drawn near its view and while the
// page is idle; answers that try to run script, load pictures or navigate the window; the three kinds of
// confirmation; and the accessibility check.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import type { MainPageOptions } from './harness/flows';
import { openHomeScreen } from './harness/home-flows';
import { PagesHarness, type Scenario } from './harness/index';
import { PILOT_CASE } from './harness/fake-service';
import type { OperationRequest } from './harness/fake-service-state';
import { holdIdle, idleWaiting, runIdle } from './harness/idle-watch';
import { heldOnce, openAndHandled } from './harness/late-answers';
import { holdParser, parserLog, releaseParser, watchParser } from './harness/parser-watch';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

const home = (options: MainPageOptions = {}): Promise<Scenario> => openHomeScreen(harness, options);

/** Sends a question from the home composer by keyboard alone; resolves with the new conversation's id. */
async function ask(scenario: Scenario, question: string): Promise<string> {
  const { page } = scenario;
  await page.getByLabel('Pergunta jurídica').focus();
  await page.keyboard.type(question);
  await page.keyboard.press('Enter');
  await page.locator('.qm-conversation').waitFor(POLL);
  const sent = await harness.service.chat.until(() => harness.service.chat.receivedOf('chat:send').at(-1));
  expect(sent.content).toBe(question.trim());
  return (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';
}

/** Streams `text` as the answer of conversation `id`, in tokens of `chunk` characters, and ends it. */
function answerWhole(id: string, text: string, chunk: number): void {
  const tokens: string[] = [];
  for (let at = 0; at < text.length; at += chunk) tokens.push(text.slice(at, at + chunk));
  harness.service.chat.streamTokens(id, tokens);
  harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
}

const answerText = (scenario: Scenario) => scenario.page.locator('.qm-answer .qm-markdown').last().innerText();

describe('a question and its answer', () => {
  it('streams the answer as Markdown with its citations, then lists the conversation', async () => {
    const scenario = await home();
    const { page } = scenario;
    // The sign-in page's version check meets the fake's 404 before; from here on nothing may go wrong.
    const errorsBefore = scenario.consoleErrors.length;
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    // Shift+Enter makes a new line instead of sending.
    await page.getByLabel('Pergunta jurídica').focus();
    await page.keyboard.type('Qual o prazo');
    await page.keyboard.press('Shift+Enter');
    expect(await page.getByLabel('Pergunta jurídica').inputValue()).toBe('Qual o prazo\n');
    await page.getByLabel('Pergunta jurídica').fill('');
    const id = await ask(scenario, '  Qual o prazo para contestar?  ');
    expect(await page.locator('.qm-conversation-header h1').textContent()).toBe('Qual o prazo para contestar?');
    expect(await page.locator('.qm-answer-progress').textContent()).toBe('Pesquisando e preparando a resposta...');
    // The dots are drawn one at a time; assistive technology hears the sentence with its ellipsis.
    expect(await page.getByRole('status', { name: 'Pesquisando e preparando a resposta…', exact: true }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(1);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'O Quilla está preparando a resposta — envie a próxima pergunta quando terminar.',
    );

    harness.service.chat.emit('chat:tool', { conversation_id: id, tool: 'search_case_memory', args: {}, status: 'started' });
    await expect.poll(() => page.locator('.qm-answer-progress').textContent(), POLL).toBe(' Lendo os documentos do caso…');
    const answer = ['## Prazo\n\n', 'O prazo é de **15 dias** úteis', ' (art. 335 do CPC).\n\n', '| Ato | Prazo |\n|---|---|\n', '| Contestação | 15 dias |\n\n', '- [x] citar\n- [ ] ~~revogado~~\n'];
    harness.service.chat.streamTokens(id, answer);
    await expect.poll(() => page.locator('.qm-markdown td').last().textContent(), POLL).toBe('15 dias');
    harness.service.chat.emit('chat:citation', {
      conversation_id: id,
      citations: [
        { label: 'CPC art. 335', sourceRef: 'HTTPS://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm' },
        { label: 'Petição inicial, p. 3', sourceRef: 'doc:doc-1#p3' },
      ],
    });
    harness.service.chat.emit('chat:review_flag', { conversation_id: id });
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');

    expect(await page.locator('.qm-markdown h2').textContent()).toBe('Prazo');
    expect(await page.locator('.qm-markdown strong').textContent()).toBe('15 dias');
    expect(await page.locator('.qm-markdown del').textContent()).toBe('revogado');
    expect(await page.locator('.qm-markdown input[type="checkbox"]').count()).toBe(2);
    expect(await page.locator('.qm-citations-label').textContent()).toBe('Base citada');
    expect(await page.locator('.qm-citation.is-link').textContent()).toBe('CPC art. 335');
    expect(await page.locator('span.qm-citation').textContent()).toBe('Petição inicial, p. 3');
    expect(await page.locator('.qm-answer-review').textContent()).toBe(
      'Revisão humana recomendada — a evidência desta resposta é limitada.',
    );
    expect(await page.locator('.qm-cursor').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(0);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );

    // A citation leaves through the user's browser; the window stays.
    const before = page.url();
    await page.locator('.qm-citation.is-link').click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(1);
    expect(scenario.bridge.callsOf('open_external')[0]?.payload).toEqual({
      url: 'https://www.planalto.gov.br/ccivil_03/_ato2015-2018/2015/lei/l13105.htm',
    });
    expect(page.url()).toBe(before);
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);

    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows').waitFor(POLL);
    expect(await page.locator('.qm-conversation-row-title').first().textContent()).toBe('Qual o prazo para contestar?');
    expect(await page.locator('.qm-conversation-row-time').first().textContent()).toMatch(/^Hoje às \d\d:\d\d$/);
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });
});

// A long answer as a model writes one: a quoted decision of over 9,000 characters, a bold passage and a link that
// cross the 4,096th character of their paragraphs, and a table of 2,000 rows.
const DECISION = `"${'A decisão recorrida não merece reparo, pois o prazo de contestação é contado em dias úteis. '.repeat(100).trim()}"`;
const BOLD = 'prazo em dobro para a Fazenda Pública, contado em dias úteis';
const LINK = 'acórdão do Superior Tribunal de Justiça no recurso especial';
const BOLD_PARAGRAPH = `${'palavra '.repeat(505)}**${BOLD}** e fim.`;
const LINK_PARAGRAPH = `${'palavra '.repeat(505)}[${LINK}](https://www.stj.jus.br/decisao) (art. 1.003, &sect; 5º) e fim.`;
const TABLE = `| Ato | Prazo |\n|---|---|\n${Array.from({ length: 2_000 }, (_, i) => `| Ato ${i} | ${i} dias |`).join('\n')}`;
const LONG_ANSWER = [DECISION, BOLD_PARAGRAPH, LINK_PARAGRAPH, TABLE, 'Fim da resposta.'].join('\n\n');

/** What the last answer shows: its paragraphs, bold passages, links and tables. */
const drawnAnswer = (scenario: Scenario) =>
  scenario.page.locator('.qm-answer .qm-markdown').last().evaluate((root) => ({
    paragraphs: [...root.querySelectorAll(':scope > .qm-md-group > p')].map((p) => p.textContent),
    bold: [...root.querySelectorAll('strong')].map((strong) => strong.textContent),
    links: [...root.querySelectorAll('a')].map((link) => [link.textContent, link.getAttribute('href')]),
    tables: root.querySelectorAll('table').length,
    heads: root.querySelectorAll('thead').length,
    rows: root.querySelectorAll('tbody tr').length,
  }));

describe('a long answer', () => {
  it('draws as written once streamed, and opened again from the list', async () => {
    const expected = {
      paragraphs: [DECISION, `${'palavra '.repeat(505)}${BOLD} e fim.`, `${'palavra '.repeat(505)}${LINK} (art. 1.003, § 5º) e fim.`, 'Fim da resposta.'],
      bold: [BOLD],
      links: [[LINK, 'https://www.stj.jus.br/decisao']],
      tables: 1,
      heads: 1,
      rows: 2_000,
    };
    const scenario = await home({
      arrange: () => {
        const state = harness.service.state;
        const at = '2025-03-10T10:00:00Z';
        state.conversations.set('conv-longa', { id: 'conv-longa', title: 'Resposta longa', caseId: PILOT_CASE, createdAt: at, updatedAt: at, messages: [] });
        state.addMessage('conv-longa', 'USER', 'Resuma a decisão.');
        state.addMessage('conv-longa', 'AI', LONG_ANSWER);
      },
    });
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    const id = await ask(scenario, 'Transcreva a decisão.');
    answerWhole(id, LONG_ANSWER, 700);
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
    await expect.poll(() => drawnAnswer(scenario), { timeout: 60_000 }).toEqual(expected);

    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows button', { hasText: 'Resposta longa' }).click();
    await expect.poll(() => page.locator('.qm-conversation-header h1').textContent(), POLL).toBe('Resposta longa');
    await expect.poll(() => drawnAnswer(scenario), { timeout: 60_000 }).toEqual(expected);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });

  it('lays its blocks out as one flow across the boxes they are kept in', async () => {
    // Seventy blocks, three boxes: headings open the answer, a block inside the first box and the first of the second.
    const blocks = Array.from({ length: 70 }, (_, i) =>
      i === 0 || i === 10 || i === 32 ? `## Título ${i}` : `Parágrafo ${i}: o prazo corre da juntada do mandado aos autos, em dias úteis.`,
    );
    const text = blocks.join('\n\n');
    const scenario = await home();
    const { page } = scenario;
    const id = await ask(scenario, 'Liste os prazos.');
    answerWhole(id, text, 500);
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
    const root = page.locator('.qm-answer .qm-markdown').last();
    await expect.poll(() => root.locator('p, h2').count(), POLL).toBe(70);
    const laidOut = await root.evaluate((answer) => {
      const shown = [...answer.querySelectorAll('p, h2')];
      const box = (element: Element) => element.getBoundingClientRect();
      const gap = (from: number) => Math.round(box(shown[from + 1] as Element).top - box(shown[from] as Element).bottom);
      return {
        boxes: answer.children.length,
        // Measured to the answer text's box, which the blocks' margins do not pass.
        before: Math.round(box(shown[0] as Element).top - box(answer.parentElement as Element).top),
        after: Math.round(box(answer.parentElement as Element).bottom - box(shown.at(-1) as Element).bottom),
        headingInBox: gap(9),
        headingAcross: gap(31),
        paragraphInBox: gap(20),
        paragraphAcross: gap(63),
      };
    });
    // The outer margins of the first and last blocks are dropped, and blocks meet across boxes as within one.
    expect(laidOut.boxes).toBeGreaterThan(2);
    expect(laidOut.before).toBe(0);
    expect(laidOut.after).toBe(0);
    expect(laidOut.headingAcross).toBe(laidOut.headingInBox);
    expect(laidOut.paragraphAcross).toBe(laidOut.paragraphInBox);
    expect(laidOut.headingInBox).toBeGreaterThan(laidOut.paragraphInBox);
    await scenario.close();
  });

  it('keeps the table drawn anew unseen and taking no room until it is whole', async () => {
    const scenario = await home({ arrange: ({ page }) => watchParser(page) });
    const { page } = scenario;
    const id = await ask(scenario, 'Transcreva a decisão.');
    // The trees wait until the answer's pieces are all in view: the whole drawing then takes their place.
    await holdParser(page);
    // Each state of the page with a drawing made hidden: what it shows of that drawing, and the rows in view.
    await page.evaluate(() => {
      const seen: { height: number; width: number; visible: boolean; rows: number }[] = [];
      (window as unknown as { __hiddenSeen: typeof seen }).__hiddenSeen = seen;
      new MutationObserver(() => {
        const root = [...document.querySelectorAll('.qm-answer .qm-markdown')].at(-1);
        const hidden = root ? [...root.querySelectorAll(':scope > .qm-md-group > [hidden]')] : [];
        if (!root || hidden.length === 0) return;
        const rows = [...root.querySelectorAll('tbody tr')].filter((row) => !row.closest('[hidden]') && row.getBoundingClientRect().height > 0).length;
        for (const element of hidden) {
          const box = element.getBoundingClientRect();
          seen.push({ height: box.height, width: box.width, visible: element.checkVisibility({ visibilityProperty: true }), rows });
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    });
    answerWhole(id, LONG_ANSWER, 700);
    const drawn = () =>
      page
        .locator('.qm-answer .qm-markdown')
        .last()
        .evaluate((root) => ({
          tables: root.querySelectorAll('table').length > 1 ? 'pieces' : 'one',
          rows: root.querySelectorAll('tbody tr').length >= 2_000,
          hidden: root.querySelectorAll('[hidden]').length,
        }));
    await expect.poll(drawn, { timeout: 60_000 }).toEqual({ tables: 'pieces', rows: true, hidden: 0 });
    await expect
      .poll(
        async () => {
          await releaseParser(page);
          return drawn();
        },
        { timeout: 60_000 },
      )
      .toEqual({ tables: 'one', rows: true, hidden: 0 });
    expect(await page.locator('.qm-answer .qm-markdown').last().locator('tbody tr').count()).toBe(2_000);
    const seen = await page.evaluate(() => (window as unknown as { __hiddenSeen: { height: number; width: number; visible: boolean; rows: number }[] }).__hiddenSeen);
    expect(seen.length).toBeGreaterThan(0);
    // Laid out at the answer's width, shown nowhere, and the rows drawn before all in view meanwhile.
    expect(seen.filter((state) => state.height !== 0 || state.width === 0 || state.visible || state.rows < 2_000)).toEqual([]);
    await scenario.close();
  });
});

describe('the view of a conversation', () => {
  it('follows the end of an answer while the lawyer is there, and stays where the lawyer scrolled', async () => {
    const scenario = await home();
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    const id = await ask(scenario, 'Liste os atos do processo.');
    const body = page.locator('.qm-conversation-body');
    const fromEnd = () => body.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight);
    const acts = (from: number) => Array.from({ length: 80 }, (_, i) => `Ato ${from + i}: juntada de documento aos autos.\n\n`);
    const drawn = async (last: string) => {
      await expect.poll(() => answerText(scenario), POLL).toContain(last);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
    };

    // Taller than the view as it streams, and followed to its end.
    harness.service.chat.streamTokens(id, acts(0));
    await drawn('Ato 79:');
    expect(await body.evaluate((box) => [box.scrollHeight, box.clientHeight])).toSatisfy(([height, view]) => height > 2 * view);
    await expect.poll(fromEnd, POLL).toBeLessThan(2);
    // Scrolled back to its start by the lawyer, the view stays there while the answer goes on.
    await body.evaluate((box) => (box.scrollTop = 0));
    harness.service.chat.streamTokens(id, acts(80));
    await drawn('Ato 159:');
    expect(await body.evaluate((box) => box.scrollTop)).toBe(0);
    // Back at the end, the view follows it again.
    await body.evaluate((box) => (box.scrollTop = box.scrollHeight));
    harness.service.chat.streamTokens(id, acts(160));
    await drawn('Ato 239:');
    await expect.poll(fromEnd, POLL).toBeLessThan(2);
    // A question asked takes the view to the end from wherever it was.
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
    await body.evaluate((box) => (box.scrollTop = 0));
    await page.getByLabel('Pergunta jurídica').fill('E os prazos?');
    await page.getByLabel('Pergunta jurídica').press('Enter');
    await expect.poll(() => page.locator('.qm-question').count(), POLL).toBe(2);
    await expect.poll(fromEnd, POLL).toBeLessThan(2);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });
});

const table = (rows: number) =>
  `| Ato | Prazo | Fundamento |\n|---|---|---|\n${Array.from({ length: rows }, (_, i) => `| Ato ${i} | ${i % 30} dias | art. ${i} do CPC |`).join('\n')}`;

/** A stored conversation of a question and an answer for each of `answers`. */
function conversation(id: string, title: string, answers: string[]): void {
  const state = harness.service.state;
  const at = `2025-03-10T10:0${state.conversations.size}:00Z`;
  state.conversations.set(id, { id, title, caseId: PILOT_CASE, createdAt: at, updatedAt: at, messages: [] });
  for (const [i, answer] of answers.entries()) {
    state.addMessage(id, 'USER', `Pergunta ${i}?`);
    state.addMessage(id, 'AI', answer);
  }
}

/** Opens the conversation titled `title` from the conversation list. */
async function open(scenario: Scenario, title: string): Promise<void> {
  await scenario.page.locator('.qm-nav-item[data-view="conversations"]').click();
  await scenario.page.locator('.qm-conversation-rows button', { hasText: title }).click();
  await expect.poll(() => scenario.page.locator('.qm-conversation-header h1').textContent(), POLL).toBe(title);
}

describe('long answers parsed apart', () => {
  // Each taller than the view, by a list drawn at once, before a table of about 8 KB parsed apart.
  const documents = Array.from({ length: 40 }, (_, i) => `- Documento ${i} juntado aos autos.`).join('\n');
  const tall = (i: number) => `Quadro ${i}:\n\n${documents}\n\n${table(220)}\n\nfim ${i}`;
  const SECOND = `Prazos:\n\n${table(160)}\n\nfim`;
  /** The second conversation's answer: its rows, its tables, and whether its last word is in. */
  const second = (scenario: Scenario) =>
    scenario.page
      .locator('.qm-conversation[data-conversation="conv-segunda"] .qm-answer .qm-markdown')
      .evaluate((root) => ({ rows: root.querySelectorAll('tbody tr').length, tables: root.querySelectorAll('table').length, end: root.textContent?.trimEnd().endsWith('fim') }))
      .catch(() => null);
  /** Lets the parser answer until the second conversation's answer is drawn whole. */
  const drawnWhole = async (scenario: Scenario) => {
    await expect
      .poll(
        async () => {
          await releaseParser(scenario.page);
          return second(scenario);
        },
        { timeout: 60_000 },
      )
      .toEqual({ rows: 160, tables: 1, end: true });
  };
  const heads = async (scenario: Scenario) => (await parserLog(scenario.page)).asked.map((asked) => asked.head.split('\n')[0]);

  it('parses the answer on screen first, and drops what answers no longer on screen asked', async () => {
    const scenario = await home({
      arrange: async ({ page }) => {
        await watchParser(page);
        conversation('conv-quadros', 'Quadros', [0, 1, 2, 3, 4, 5].map(tall));
        conversation('conv-segunda', 'Segunda', [SECOND]);
      },
    });
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    await holdParser(page);
    await open(scenario, 'Quadros');
    // Opened at its end: the newest answer, the one on screen, is parsed first; the others wait in the page.
    await expect.poll(() => heads(scenario), POLL).toEqual(['Quadro 5:']);
    // Scrolled to its start, the first answer is the one on screen: it goes next, before the newer ones.
    await page.locator('.qm-conversation-body').evaluate((body) => (body.scrollTop = 0));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
    await releaseParser(page);
    await expect.poll(() => heads(scenario), POLL).toEqual(['Quadro 5:', 'Quadro 0:']);

    // Another conversation opened while the first one's answers wait: its answer shows its text at once, and is the
    // next and last text parsed; nothing more of the conversation left is.
    await open(scenario, 'Segunda');
    await expect.poll(() => second(scenario), POLL).toEqual({ rows: 160, tables: 2, end: true });
    await drawnWhole(scenario);
    expect(await heads(scenario)).toEqual(['Quadro 5:', 'Quadro 0:', 'Prazos:']);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });

  it('ends a worker busy with a long parse nobody wants any more, for the answer on screen', async () => {
    const scenario = await home({
      arrange: async ({ page }) => {
        await watchParser(page);
        conversation('conv-enorme', 'Enorme', [`${'Texto da decisão transcrita. '.repeat(70_000)}\n\nfim`]);
        conversation('conv-segunda', 'Segunda', [SECOND]);
      },
    });
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    await holdParser(page);
    await open(scenario, 'Enorme');
    await expect.poll(async () => (await parserLog(page)).asked.length, POLL).toBe(1);
    await open(scenario, 'Segunda');
    // The parse of two megabytes for the answer left would hold the second one up for seconds: its worker is ended,
    // and the second answer parsed by a new one.
    await expect.poll(() => parserLog(page), POLL).toEqual({
      asked: [
        { worker: 1, head: 'Texto da decisão transcrita. Texto da de' },
        { worker: 2, head: SECOND.slice(0, 40) },
      ],
      made: 2,
      ended: 1,
    });
    await drawnWhole(scenario);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });
});

describe('a conversation of many answers', () => {
  /** Each answer of the conversation shown, in order: waiting to be drawn, drawing, or drawn to its last words. */
  const answers = (page: Page) =>
    page.locator('.qm-answer').evaluateAll((shown) =>
      shown.map((answer) => {
        if (answer.matches('[aria-busy="true"]')) return 'waiting';
        return /fim \d+$/.exec((answer.querySelector('.qm-markdown')?.textContent ?? '').trimEnd())?.[0] ?? 'drawing';
      }),
    );
  const fromEnd = (page: Page) => page.locator('.qm-conversation-body').evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight);
  const frames = (page: Page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
  const drawnOnes = (states: string[]) => states.flatMap((state, index) => (state === 'waiting' ? [] : [index]));
  /** The answers drawn once the view has drawn all those near it: the same over a few frames. */
  const settled = async (page: Page) => {
    for (let before = drawnOnes(await answers(page)); ; ) {
      await frames(page);
      const now = drawnOnes(await answers(page));
      if (now.join() === before.join()) return now;
      before = now;
    }
  };
  const ended = (count: number) => Array.from({ length: count }, (_, i) => `fim ${i}`);
  /** An idle period of the page, then its frames, over and over, until each of the `count` answers is drawn. */
  const drawnWhileIdle = async (page: Page, count: number) => {
    for (const until = Date.now() + 60_000; (await answers(page)).includes('waiting') && Date.now() < until; ) {
      await runIdle(page);
      await frames(page);
    }
    await expect.poll(() => answers(page), { timeout: 60_000 }).toEqual(ended(count));
  };
  /** A browser that does not keep the view in place as content above it changes size, as WebKit does not. */
  const withoutAnchoring = (page: Page) =>
    page.addInitScript(() => {
      const supports = CSS.supports.bind(CSS);
      CSS.supports = ((property: string, value?: string) =>
        property.includes('overflow-anchor') ? false : value === undefined ? supports(property) : supports(property, value)) as typeof CSS.supports;
      document.addEventListener('DOMContentLoaded', () => {
        const style = document.createElement('style');
        style.textContent = '* { overflow-anchor: none !important; }';
        document.head.append(style);
      });
    });

  /** The home screen, with a conversation 'Muitas' of `texts` held back from idle drawing, in a browser without anchoring. */
  const manyWithoutAnchoring = (texts: string[]) =>
    home({
      arrange: async ({ page }) => {
        await holdIdle(page);
        await withoutAnchoring(page);
        conversation('conv-muitas', 'Muitas', texts);
      },
    });

  it.each([
    // Each taller than the view by far: a table of about 6 KB, parsed apart; all put in the page at once.
    ['forty long answers', Array.from({ length: 40 }, (_, i) => `Quadro ${i}:\n\n${table(150)}\n\nfim ${i}`), 1, 40],
    // Stored answers arriving at once as the conversation opens, a few in a view; the newest put in the page first, the
    // others some tens at a time after.
    ['three hundred answers', Array.from({ length: 300 }, (_, i) => `Resposta ${i}: ${'o prazo corre da juntada do mandado aos autos. '.repeat(20)}fim ${i}`), 8, 30],
  ] as const)('of %s draws those near the view as it opens and as it scrolls, and the others one per idle period', async (_, texts, most, firstPut) => {
    const scenario = await home({
      arrange: async ({ page }) => {
        await holdIdle(page);
        conversation('conv-muitas', 'Muitas', [...texts]);
        conversation('conv-outra', 'Outra', ['Nada mais.']);
      },
    });
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    const last = texts.length - 1;
    // How many answers are put in the page at each change of the page.
    await page.evaluate(() => {
      const put: number[] = [];
      (window as unknown as { __answersPut: number[] }).__answersPut = put;
      new MutationObserver((records) => {
        const added = records.reduce((sum, record) => sum + [...record.addedNodes].filter((node) => node instanceof Element && node.matches('.qm-answer')).length, 0);
        if (added > 0) put.push(added);
      }).observe(document.body, { subtree: true, childList: true });
    });
    await open(scenario, 'Muitas');
    // Opened at its end, its newest answer drawn whole; the answers near it drawn, and none other.
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${last}`);
    await expect.poll(() => page.locator('.qm-answer').count(), POLL).toBe(texts.length);
    await expect.poll(() => fromEnd(page), POLL).toBeLessThan(2);
    // Hundreds of answers are put in the page a few tens at a time, the newest first, the view kept at the end.
    const put = await page.evaluate(() => (window as unknown as { __answersPut: number[] }).__answersPut);
    expect(put.reduce((sum, count) => sum + count, 0)).toBe(texts.length);
    expect(put[0]).toBe(firstPut);
    expect(Math.max(...put)).toBe(firstPut);
    const opened = await settled(page);
    expect(opened.length).toBeLessThanOrEqual(most);
    expect(opened).toEqual(Array.from({ length: opened.length }, (_, i) => texts.length - opened.length + i));

    // Scrolled to its start, the first answers are drawn as they come near; those between stay as they were.
    await page.locator('.qm-conversation-body').evaluate((box) => (box.scrollTop = 0));
    await expect.poll(async () => (await answers(page))[0], POLL).toBe('fim 0');
    const scrolled = await settled(page);
    const top = scrolled.filter((index) => index < texts.length / 2);
    expect(top.length).toBeLessThanOrEqual(most);
    expect(top).toEqual(Array.from({ length: top.length }, (_, i) => i));
    const end = scrolled.filter((index) => index >= texts.length / 2);
    expect(end.length).toBeLessThanOrEqual(most);

    // Idle, the page draws the newest answer left, one per idle period.
    await expect.poll(() => idleWaiting(page), POLL).toBe(1);
    expect(await runIdle(page)).toBe(1);
    const newest = (end[0] ?? texts.length) - 1;
    await expect.poll(async () => drawnOnes(await answers(page)), POLL).toEqual([...top, newest, ...end]);
    expect(await answers(page)).toHaveLength(texts.length);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  }, 120_000);

  it('draws every answer of a long conversation left idle, and keeps the height each took for when it is opened again', async () => {
    const texts = Array.from({ length: 24 }, (_, i) => `Quadro ${i}:\n\n${table(40 + 5 * i)}\n\n${'O prazo corre da juntada. '.repeat(3 * i)}fim ${i}`);
    const scenario = await home({
      arrange: async ({ page }) => {
        await holdIdle(page);
        conversation('conv-muitas', 'Muitas', texts);
        conversation('conv-outra', 'Outra', ['Nada mais.']);
      },
    });
    const { page } = scenario;
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    // An answer drawn in each idle period while the parser is free.
    await drawnWhileIdle(page, texts.length);
    // Back at the end, as every answer is drawn above it.
    await page.locator('.qm-conversation-body').evaluate((box) => (box.scrollTop = box.scrollHeight));
    await frames(page);
    const heights = () => page.locator('.qm-answer').evaluateAll((boxes) => boxes.map((box) => Math.round(box.getBoundingClientRect().height)));
    const drawn = await heights();

    // Opened again, the answers not drawn yet wait in the room they took.
    await open(scenario, 'Outra');
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    // (Those drawn again keep that room until drawn whole.)
    const [again, room] = [await answers(page), await heights()];
    expect(again.filter((state) => state === 'waiting').length).toBeGreaterThan(texts.length / 2);
    expect(room).toEqual(drawn);
    await expect.poll(heights, POLL).toEqual(drawn);
    await expect.poll(() => fromEnd(page), POLL).toBeLessThan(2);
    await scenario.close();
  }, 120_000);

  it('draws the table of an answer far from the view a few rows at a time, while the page is idle', async () => {
    const scenario = await home({
      arrange: async ({ page }) => {
        await holdIdle(page);
        conversation('conv-muitas', 'Muitas', [`Quadro 0:\n\n${table(1_000)}\n\nfim 0`, `Quadro 1:\n\n${table(150)}\n\nfim 1`]);
      },
    });
    const { page } = scenario;
    await open(scenario, 'Muitas');
    await expect.poll(() => answers(page), POLL).toEqual(['waiting', 'fim 1']);
    // The rows of the first answer's table put in the page at each change of the page.
    await page.evaluate(() => {
      const added: number[] = [];
      (window as unknown as { __rowsAdded: number[] }).__rowsAdded = added;
      const first = document.querySelector('.qm-answer');
      new MutationObserver((records) => {
        let rows = 0;
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node instanceof Element && first?.contains(node)) rows += (node.matches('tr') ? 1 : 0) + node.querySelectorAll('tr').length;
          }
        }
        if (rows > 0) added.push(rows);
      }).observe(document.body, { subtree: true, childList: true });
    });
    await expect.poll(() => idleWaiting(page), POLL).toBe(1);
    await runIdle(page);
    await expect.poll(() => answers(page), { timeout: 60_000 }).toEqual(['fim 0', 'fim 1']);
    const added = await page.evaluate(() => (window as unknown as { __rowsAdded: number[] }).__rowsAdded);
    expect(await page.locator('.qm-answer').first().evaluate((answer) => [answer.querySelectorAll('table').length, answer.querySelectorAll('tbody tr').length])).toEqual([1, 1_000]);
    // Never seen, its rows come a few hundred at most at a time: a group of rows doubling in size took one task for
    // hundreds of them.
    expect(added.length).toBeGreaterThan(4);
    expect(Math.max(...added)).toBeLessThanOrEqual(256);
    await scenario.close();
  }, 120_000);

  it('keeps what the view shows in place as answers above it are drawn, where the browser does not', async () => {
    const texts = Array.from(
      { length: 24 },
      (_, i) => `Quadro ${i}:\n\n${table(20 + 3 * i)}\n\n${'O prazo corre da juntada do mandado aos autos, contado em dias úteis. '.repeat(2 + i)}fim ${i}`,
    );
    const scenario = await manyWithoutAnchoring(texts);
    const { page } = scenario;
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    // Halfway up: answers waiting above the view and below it.
    await page.locator('.qm-conversation-body').evaluate((box) => (box.scrollTop = box.scrollHeight / 2));
    const near = await settled(page);
    expect(near[0]).toBeGreaterThan(0);
    const heights = () => page.locator('.qm-answer').evaluateAll((boxes) => boxes.map((box) => box.getBoundingClientRect().height));
    /** The first question in view, and how far below the view's top it is. */
    const inView = (question?: string) =>
      page.evaluate((wanted) => {
        const top = document.querySelector('.qm-conversation-body')?.getBoundingClientRect().top ?? 0;
        const questions = [...document.querySelectorAll('.qm-question')];
        const shown = questions.find((element) => (wanted ? element.textContent === wanted : element.getBoundingClientRect().top >= top));
        return { question: shown?.textContent ?? '', at: Math.round((shown?.getBoundingClientRect().top ?? 0) - top) };
      }, question);
    const shown = await inView();
    const waited = await heights();

    // Drawn while the page is idle, the answers above it take other heights than they waited in: the question in view
    // stays where it was.
    await drawnWhileIdle(page, texts.length);
    await frames(page);
    const drawn = await heights();
    expect(waited.slice(0, near[0]).some((height, i) => Math.abs(height - (drawn[i] as number)) > 1)).toBe(true);
    const after = await inView(shown.question);
    expect(after.question).toBe(shown.question);
    expect(Math.abs(after.at - shown.at)).toBeLessThanOrEqual(1);
    await scenario.close();
  }, 120_000);

  it('keeps the view at the end as the answers above it are drawn, where the browser does not', async () => {
    // Tables whose grounds take lines of their own in a cell, and lists: drawn, each takes another height than the one
    // reckoned for it while it waited.
    const ground = 'contado da juntada aos autos do aviso de recebimento, em dias úteis, com a suspensão de fim de ano';
    const texts = Array.from({ length: 24 }, (_, i) =>
      i % 2 === 0
        ? `Quadro ${i}:\n\n| Ato | Fundamento |\n|---|---|\n${Array.from({ length: 12 + i }, (_, r) => `| Ato ${r} | ${ground} (art. ${r}) |`).join('\n')}\n\nfim ${i}`
        : `Pontos ${i}:\n\n${Array.from({ length: 10 + i }, (_, r) => `- item ${r};`).join('\n')}\n\nfim ${i}`,
    );
    const scenario = await manyWithoutAnchoring(texts);
    const { page } = scenario;
    const heights = () => page.locator('.qm-answer').evaluateAll((boxes) => boxes.map((box) => box.getBoundingClientRect().height));
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    await expect.poll(() => fromEnd(page), POLL).toBeLessThan(2);
    await settled(page);
    const waited = await heights();

    // Drawn while the page is idle, the answers above the view take other heights than they waited in: the view stays
    // at the end, and goes on following it.
    await drawnWhileIdle(page, texts.length);
    await frames(page);
    const drawn = await heights();
    const changed = waited.filter((height, i) => Math.abs((drawn[i] as number) - height) > 1);
    expect(changed.length).toBeGreaterThan(texts.length / 2);
    expect(await fromEnd(page)).toBeLessThan(2);
    // The last answer taller by a paragraph: the view follows it.
    await page.locator('.qm-answer').last().evaluate((answer) => {
      const more = document.createElement('p');
      more.style.height = '300px';
      answer.append(more);
    });
    await frames(page);
    expect(await fromEnd(page)).toBeLessThan(2);
    await scenario.close();
  }, 120_000);

  it.each([
    ['the same stored conversation', false],
    ['an answer above the view stored with other words', true],
  ] as const)('keeps what the view shows in place as a read gives %s anew, where the browser does not', async (_, reworded) => {
    // Tables whose grounds take lines of their own in a cell: drawn, they take other heights than reckoned.
    const ground = 'contado da juntada aos autos do aviso de recebimento, em dias úteis, com a suspensão de fim de ano';
    const texts = Array.from(
      { length: 24 },
      (_, i) =>
        `Quadro ${i}:\n\n| Ato | Fundamento |\n|---|---|\n${Array.from({ length: 12 + i }, (_, r) => `| Ato ${r} | ${ground} (art. ${r}) |`).join('\n')}\n\n` +
        `${'O prazo corre da juntada do mandado aos autos, contado em dias úteis. '.repeat(2 + i)}fim ${i}`,
    );
    const read = heldOnce((request: OperationRequest<'getConversation'>) => harness.service.state.handlers.getConversation(request));
    const scenario = await home({
      arrange: async ({ page }) => {
        await holdIdle(page);
        await withoutAnchoring(page);
        conversation('conv-muitas', 'Muitas', texts);
        conversation('conv-outra', 'Outra', ['Nada mais.']);
        harness.service.answer('getConversation', read.route);
      },
    });
    const { page } = scenario;
    const heights = () => page.locator('.qm-answer').evaluateAll((boxes) => boxes.map((box) => Math.round(box.getBoundingClientRect().height)));
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    // Read through from the end to the start, every answer drawn and laid out: each keeps the height it took.
    for (let index = texts.length - 1; index >= 0; index -= 1) {
      await page.locator('.qm-answer').nth(index).evaluate((answer) => answer.scrollIntoView({ block: 'start' }));
      await settled(page);
    }
    await open(scenario, 'Outra');
    await open(scenario, 'Muitas');
    await expect.poll(async () => (await answers(page)).at(-1), POLL).toBe(`fim ${texts.length - 1}`);
    // Halfway up, the answers above the view waiting in the heights they took.
    await page.locator('.qm-conversation-body').evaluate((box) => (box.scrollTop = box.scrollHeight / 2));
    const near = await settled(page);
    expect(near[0]).toBeGreaterThan(3);
    /** The first message in view (the one the view's top cuts, or the first below it), and how far from the view's top. */
    const inView = () =>
      page.evaluate(() => {
        const top = document.querySelector('.qm-conversation-body')?.getBoundingClientRect().top ?? 0;
        const messages = [...document.querySelectorAll('.qm-question, .qm-answer')];
        const index = messages.findIndex((message) => message.getBoundingClientRect().bottom > top);
        return { index, at: Math.round((messages[index]?.getBoundingClientRect().top ?? 0) - top) };
      });
    const [shown, waited] = [await inView(), await heights()];

    // The service's stored conversation read again, as it is after a stream was missed: the fourth answer with other
    // words where it is reworded.
    if (reworded) {
      const stored = harness.service.state.conversations.get('conv-muitas')?.messages[7];
      if (stored) stored.content = `Quadro 3, refeito:\n\n${'O prazo corre em dobro. '.repeat(200)}fim 3`;
    }
    const held = read.hold();
    const reads = harness.service.requestsOf('getConversation').length;
    harness.service.chat.emit('chat:resume_missed', { conversation_id: 'conv-muitas' });
    await expect.poll(() => harness.service.requestsOf('getConversation').length, POLL).toBe(reads + 1);
    await openAndHandled(page, held, '/conversations/conv-muitas');
    await settled(page);
    const after = await inView();
    expect(after.index).toBe(shown.index);
    expect(Math.abs(after.at - shown.at)).toBeLessThanOrEqual(1);
    // Only the answer given other words takes another height: the one reckoned from them.
    const again = await heights();
    expect(again.flatMap((height, index) => (Math.abs(height - (waited[index] as number)) > 1 ? [index] : []))).toEqual(reworded ? [3] : []);
    await scenario.close();
  }, 120_000);
});

describe('answers that try to reach outside', () => {
  it('runs no script, loads no picture and never moves the window', async () => {
    const scenario = await home();
    const { page } = scenario;
    const requested: string[] = [];
    page.on('request', (request) => requested.push(request.url()));
    const id = await ask(scenario, 'Mostre os links');
    harness.service.chat.streamTokens(id, [
      'Veja [o tribunal](https://www.tjsp.jus.br/consulta) e [isto](javascript:window.__pwned=1) ',
      'ou [dados](data:text/html,<b>x</b>).\n\n',
      '<script>window.__pwned = 2</script>\n\n<img src="https://tracker.example/a.png" onerror="window.__pwned=3">\n\n',
      '![Gráfico do prazo](https://tracker.example/grafico.png) e ![](http://tracker.example/pixel.gif)\n\n',
      'Fim <b>negrito</b> <a href="https://tracker.example/x">cru</a>.',
    ]);
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');

    const markdown = page.locator('.qm-answer .qm-markdown').last();
    expect(await markdown.locator('img, script, iframe, b').count()).toBe(0);
    expect(await markdown.locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href')))).toEqual([
      'https://www.tjsp.jus.br/consulta',
      'https://tracker.example/grafico.png',
    ]);
    expect(await markdown.locator('a').first().getAttribute('rel')).toBe('noopener noreferrer');
    expect(await markdown.locator('.qm-md-image').allTextContents()).toEqual(['[imagem: Gráfico do prazo]', '[imagem]']);
    const text = await answerText(scenario);
    expect(text).toContain('isto');
    expect(text).not.toContain('__pwned');

    await markdown.getByText('isto').click();
    await markdown.getByText('o tribunal').click();
    await markdown.getByText('[imagem: Gráfico do prazo]').click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(2);
    expect(scenario.bridge.callsOf('open_external').map((c) => c.payload)).toEqual([
      { url: 'https://www.tjsp.jus.br/consulta' },
      { url: 'https://tracker.example/grafico.png' },
    ]);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(new URL(page.url()).pathname).toBe('/index.html');
    expect(requested.filter((url) => url.includes('tracker.example'))).toEqual([]);
    await scenario.close();
  });
});

describe('confirmations', () => {
  it('shows each kind, takes the answer by keyboard, and words every ending', async () => {
    const scenario = await home();
    const { page } = scenario;
    const id = await ask(scenario, 'Grave a minuta e avise o cliente');
    const request = (confirmationId: string, tool: string, summary: Record<string, unknown>) =>
      harness.service.chat.emit('chat:confirm_request', {
        conversation_id: id,
        confirmation_id: confirmationId,
        tool,
        summary,
      });
    const card = page.locator('.qm-confirmation');
    const outcome = () => card.locator('.qm-confirmation-outcome').textContent();

    request('c-file', 'gerar_artefato', { filename: 'minuta.docx', format: 'docx', size_bytes: 1234567 });
    await card.waitFor(POLL);
    expect(await card.locator('h4').textContent()).toBe('Confirmar gravação de arquivo');
    expect(await card.locator('dd').allTextContents()).toEqual(['minuta.docx', 'docx · 1.234.567 bytes']);
    expect(await card.locator('.qm-confirmation-note').textContent()).toBe('Nada parte sem a sua aprovação.');
    // The empty answer waits behind the card; the follow-up composer stays open and the turn can be cancelled.
    expect(await page.locator('.qm-answer[data-answer="streaming"]').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Cancelar resposta' }).count()).toBe(1);
    expect(await page.locator('.qm-composer-help').textContent()).toBe(
      'A resposta é fundamentada em fontes citadas — revise antes de usar.',
    );
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    await page.getByRole('button', { name: 'Aprovar gravação' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(outcome, POLL).toBe('Gravação aprovada — o arquivo está entrando no caso.');
    expect(harness.service.chat.receivedOf('chat:confirm_response').at(-1)).toEqual({
      conversation_id: id,
      confirmation_id: 'c-file',
      approved: true,
    });

    request('c-event', 'criar_evento', { title: 'Audiência de conciliação' });
    await expect.poll(() => card.locator('h4').textContent(), POLL).toBe('Confirmar criação de evento');
    expect(await card.locator('dd').allTextContents()).toEqual(['Audiência de conciliação', '—']);
    await page.getByRole('button', { name: 'Recusar criação' }).focus();
    await page.keyboard.press('Space');
    await expect.poll(outcome, POLL).toBe('Criação recusada — nada foi criado.');
    expect(harness.service.chat.receivedOf('chat:confirm_response').at(-1)?.approved).toBe(false);

    request('c-mail', 'enviar_email', { to: ['cliente@exemplo.com.br'], subject: 'Prazo' });
    await expect.poll(() => card.locator('h4').textContent(), POLL).toBe('Confirmar envio de e-mail');
    expect(await card.locator('dd').allTextContents()).toEqual(['cliente@exemplo.com.br', 'Prazo']);
    harness.service.chat.emit('chat:error', { conversation_id: id, code: 'confirmation_expired', message: 'Expirou.' });
    await expect.poll(outcome, POLL).toBe('A confirmação expirou — nada foi enviado.');

    request('c-mail-2', 'enviar_email', { to: [], subject: '' });
    await expect.poll(() => card.locator('.qm-confirmation-note').count(), POLL).toBe(1);
    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
    await expect.poll(outcome, POLL).toBe('Confirmação cancelada — nada foi enviado.');
    await scenario.close();
  });
});

describe('desktop sessions', () => {
  const windows = [
    { window_id: 11, app: 'Firefox', title: 'PJe — Consulta', available: true },
    { window_id: 12, app: '', title: '', available: false },
  ];

  it('approves a session only within the chosen scope, and closes a request the service refuses for good', async () => {
    const scenario = await home();
    const { page } = scenario;
    await ask(scenario, 'Consulte o processo no PJe');
    harness.service.chat.emit('desktop:session_request', {
      request_id: 'req-1',
      windows,
      expires_at: '2026-12-14T23:00:00Z',
      defaults: { max_rounds: 12, duration_ms: 600_000 },
    });
    const card = page.locator('[data-session-request]');
    await card.waitFor(POLL);
    expect(await card.locator('legend').textContent()).toBe('Janelas concedidas (0 de 2)');
    expect(await card.locator('.qm-session-check span').allTextContents()).toEqual(['Firefox — PJe — Consulta', 'Janela', 'fora da tela', 'Ver a tela inteira']);
    expect(await card.getByLabel('Duração da sessão').inputValue()).toBe('300000');
    expect(await card.getByLabel('Máximo de chamadas').inputValue()).toBe('12');
    const approve = card.getByRole('button', { name: 'Aprovar sessão' });
    expect(await approve.isDisabled()).toBe(true);
    await card.getByLabel('Firefox — PJe — Consulta').check();
    expect(await approve.isDisabled()).toBe(false);
    for (const rounds of ['2.5', '0']) {
      await card.getByLabel('Máximo de chamadas').fill(rounds);
      expect(await approve.isDisabled()).toBe(true);
    }
    await card.getByLabel('Máximo de chamadas').fill('5');
    await card.getByLabel('Domínios permitidos (separados por vírgula; opcional)').fill('pje.tjsp.jus.br,\n esaj.tjsp.jus.br , ');
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);
    await approve.focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => card.getAttribute('data-session-request'), POLL).toBe('approved');
    expect(await card.locator('.qm-session-status').textContent()).toBe(
      'Sessão autorizada — o agente opera o computador apenas dentro do escopo concedido.',
    );
    expect(JSON.parse(harness.service.requestsOf('respondDesktopSession')[0]?.body ?? '')).toEqual({
      approved: true,
      window_ids: [11],
      domains: ['pje.tjsp.jus.br', 'esaj.tjsp.jus.br'],
      duration_ms: 300_000,
      max_rounds: 5,
      fullscreen: false,
    });
    expect(await card.getByLabel('Firefox — PJe — Consulta').isDisabled()).toBe(true);

    // A new request clears the answered card; a failure with a final code closes it, any other keeps it open.
    harness.service.answer('respondDesktopSession', { status: 409, body: { code: 'internal', message: 'Falha ao falar com a ponte.' } });
    harness.service.chat.emit('desktop:session_request', { request_id: 'req-2', windows, expires_at: '2026-12-14T23:00:00Z' });
    await expect.poll(() => page.locator('[data-session-request]').count(), POLL).toBe(1);
    const second = page.locator('[data-session-request]');
    await second.getByLabel('Firefox — PJe — Consulta').check();
    await second.getByRole('button', { name: 'Aprovar sessão' }).click();
    await expect.poll(() => second.locator('.qm-error-line').textContent(), POLL).toBe('Falha ao falar com a ponte.');
    expect(await second.getAttribute('data-session-request')).toBe('pending');
    harness.service.answer('respondDesktopSession', { status: 409, body: { code: 'session_active', message: 'Já há uma sessão ativa.' } });
    await second.getByRole('button', { name: 'Recusar' }).click();
    await expect.poll(() => second.getAttribute('data-session-request'), POLL).toBe('refused');
    expect(await second.locator('.qm-session-status').textContent()).toBe('Já há uma sessão ativa.');
    expect(JSON.parse(harness.service.requestsOf('respondDesktopSession').at(-1)?.body ?? '')).toEqual({ approved: false });
    await scenario.close();
  });

  it('lists an off-screen window without a title, lets it be granted, and takes a reply without a status as a refusal', async () => {
    const scenario = await home();
    const { page } = scenario;
    await ask(scenario, 'Leia a minuta aberta no editor');
    // As the desktop lists them: a window it cannot read the title or the program of has neither, and no expiry is said.
    const listed = [
      { window_id: 21, app: 'firefox', bundle_id: '/usr/lib/firefox/firefox', title: 'PJe', available: true },
      { window_id: 22, app: 'soffice', bundle_id: null, title: null, available: false },
    ];
    harness.service.chat.emit('desktop:session_request', { request_id: 'req-9', windows: listed });
    const card = page.locator('[data-session-request]');
    await card.waitFor(POLL);
    expect(await card.locator('legend').textContent()).toBe('Janelas concedidas (0 de 2)');
    expect(await card.locator('.qm-session-windows .qm-session-check span').allTextContents()).toEqual([
      'firefox — PJe',
      'soffice',
      'fora da tela',
    ]);
    await card.getByLabel('soffice').check();
    expect(await card.locator('legend').textContent()).toBe('Janelas concedidas (1 de 2)');
    harness.service.answer('respondDesktopSession', { status: 200, body: {} });
    await card.getByRole('button', { name: 'Aprovar sessão' }).click();
    await expect.poll(() => card.getAttribute('data-session-request'), POLL).toBe('refused');
    expect(await card.locator('.qm-session-status').textContent()).toBe('Sessão recusada — nenhuma janela do seu computador será lida.');
    expect(await card.locator('.qm-error-line').count()).toBe(0);
    expect(JSON.parse(harness.service.requestsOf('respondDesktopSession')[0]?.body ?? '')).toMatchObject({
      approved: true,
      window_ids: [22],
    });
    await scenario.close();
  });

  it('follows a running session and applies its controls at once, rolling back what the service refuses', async () => {
    const scenario = await home();
    const { page } = scenario;
    await ask(scenario, 'Baixe a petição inicial do processo');
    const status = (over: Record<string, unknown> = {}) =>
      harness.service.chat.emit('desktop:session_status', {
        uid: 'uid-ana',
        session_id: 'sess-9',
        lifecycle: 'active',
        rounds_used: 2,
        max_rounds: 8,
        deadline_at: null,
        last_action: { tool: 'computer__mouse_click', kind: 'action', state: 'ok', digest: 'Clicou em "Autos"', at: 't1' },
        vision_frames: 5,
        frames_used: 1,
        fullscreen: false,
        ...over,
      });
    status();
    const card = page.locator('[data-session-view]');
    await card.waitFor(POLL);
    expect(await card.locator('.qm-badge').first().textContent()).toBe('Sessão ativa');
    expect(await card.locator('.qm-session-line').allTextContents()).toEqual([
      'Tarefa: Baixe a petição inicial do processo',
      '2 de 8 chamadas · término previsto —',
      'Visão: 1 de 5 quadros de pixels · tela inteira: não concedida',
    ]);
    expect(await card.locator('.qm-session-frame p').allTextContents()).toEqual(['Clicou (ação · concluída)', 'Clicou em "Autos"']);
    expect(await card.locator('.qm-session-history li').allTextContents()).toEqual(['Clicou — ação · concluída']);
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);

    const lifecycle = () => card.getAttribute('data-session-view');
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    harness.service.answer('respondDesktopSessionControl', async () => {
      await held;
      return { status: 503, body: { code: 'unavailable', message: '' } };
    });
    await card.getByRole('button', { name: 'Pausar sessão' }).focus();
    await page.keyboard.press('Enter');
    // At once, before the service answers…
    await expect.poll(lifecycle, POLL).toBe('paused');
    expect(await card.locator('.qm-badge').first().textContent()).toBe('Pausada pelo advogado');
    expect(await card.getByRole('button', { name: 'Pausar sessão' }).isDisabled()).toBe(true);
    release();
    // …and back when it refuses.
    await expect.poll(lifecycle, POLL).toBe('active');
    expect(await card.locator('.qm-error-line').textContent()).toBe('Não foi possível aplicar o controle agora.');

    harness.service.answer('respondDesktopSessionControl', () => ({ lifecycle: 'taken_over', kind: 'applied', desktop_delivery: 'lost' }));
    await card.getByRole('button', { name: 'Assumir controle' }).click();
    await expect.poll(lifecycle, POLL).toBe('taken_over');
    // The lifecycle changes at once; the note comes with the service's answer.
    await expect.poll(() => card.locator('.qm-session-note').first().textContent(), POLL).toBe(
      'O computador não recebeu o comando — o controle já vale pela ponte, e a máquina alcança esse estado quando reconectar.',
    );
    expect(harness.service.requestsOf('respondDesktopSessionControl').map((r) => JSON.parse(r.body))).toEqual([
      { action: 'pause' },
      { action: 'takeover' },
    ]);

    // Stopping closes the session; with a trail, its report is read and shown in place of the trail.
    harness.service.state.desktopHistory = [
      { session_id: 'sess-9', created_at: '2026-12-14T18:05:00Z', tool: 'session.control', tool_class: null, state: 'ok', decision: null, agent: 'lawyer', parameters: { action: 'stop' } },
    ];
    harness.service.answer('respondDesktopSessionControl', () => ({ lifecycle: null, kind: 'no_session', desktop_delivery: 'sent' }));
    await card.getByRole('button', { name: 'Parar tudo — imediato' }).click();
    await expect.poll(() => card.locator('.qm-session-history h4').textContent(), POLL).toBe('Histórico de ações — registro da sessão');
    expect(await lifecycle()).toBe('closed');
    expect(await card.locator('.qm-session-history li').textContent()).toMatch(/^\d\d:\d\d Parou tudo · advogado · leitura · concluída$/);
    expect(await card.getByRole('button', { name: 'Retomar sessão' }).isDisabled()).toBe(true);
    await scenario.close();
  });
});

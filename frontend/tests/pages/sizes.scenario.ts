// Service data of hostile size and depth in Chromium against the fakes: an answer nested ten thousand levels deep
// stored in a conversation, an answer of one line of megabytes streamed, and lists of ten thousand documents and
// conversations. The page must keep working through each: the nesting is cut to its bound and the rest shows as
// text, the long line is drawn in bounded pieces while it streams and whole once complete while the page still takes
// clicks, and only the rows in view are drawn.
import { afterAll, beforeAll, describe, expect, inject, it, vi } from 'vitest';
import type { Page } from 'playwright-core';
import { manyDocuments, seedCaseDocuments } from './harness/fake-documents';
import { openMainPage } from './harness/flows';
import { openHomeScreen } from './harness/home-flows';
import { PagesHarness } from './harness/index';

const POLL = { timeout: 20_000 };
// Pieces of an answer: the bound a piece of Markdown is cut to, and the nesting kept.
const PIECE = 4096;
const MAX_NESTING = 32;
vi.setConfig({ testTimeout: 180_000 });
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

const CASE_ID = '00000000-0000-4000-8000-000000000003';

/** The deepest nesting of `tag` elements inside the last answer. */
const deepest = (page: Page, tag: string) =>
  page.locator('.qm-answer .qm-markdown').last().evaluate((root, name) => {
    let most = 0;
    for (const element of root.querySelectorAll(name)) {
      let depth = 0;
      for (let at: Element | null = element; at && at !== root; at = at.parentElement) if (at.localName === name) depth += 1;
      most = Math.max(most, depth);
    }
    return most;
  }, tag);

/** The text of the innermost `tag` element inside the last answer, as the user reads it. */
const innermostText = (page: Page, tag: string) =>
  page.locator('.qm-answer .qm-markdown').last().evaluate((root, name) => {
    const all = [...root.querySelectorAll(name)].filter((element) => !element.querySelector(name));
    const depthOf = (element: Element) => {
      let depth = 0;
      for (let at: Element | null = element; at && at !== root; at = at.parentElement) depth += 1;
      return depth;
    };
    const innermost = all.sort((a, b) => depthOf(b) - depthOf(a))[0];
    return innermost?.textContent?.trim() ?? '';
  }, tag);

describe('an answer nested without end', () => {
  it('shows the stored conversation, its earlier answer whole, and the nesting past the bound as text', async () => {
    const deep = [
      `${'> '.repeat(10_000)}fundo da citação`,
      `${'- '.repeat(10_000)}fundo da lista`,
      `${'1. '.repeat(10_000)}fundo da lista numerada`,
    ].join('\n\n');
    const scenario = await openMainPage(harness, {
      arrange: () => {
        const state = harness.service.state;
        const at = '2025-03-10T10:00:00Z';
        state.conversations.set('conv-funda', { id: 'conv-funda', title: 'Resposta funda', caseId: CASE_ID, createdAt: at, updatedAt: at, messages: [] });
        state.addMessage('conv-funda', 'USER', 'Qual o prazo para contestar?');
        state.addMessage('conv-funda', 'AI', '## Prazo\n\nO prazo é de **15 dias** úteis.');
        state.addMessage('conv-funda', 'USER', 'E a jurisprudência?');
        state.addMessage('conv-funda', 'AI', deep);
      },
    });
    const { page } = scenario;
    const errorsBefore = scenario.consoleErrors.length;
    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows button', { hasText: 'Resposta funda' }).click();
    await page.locator('.qm-conversation').waitFor(POLL);
    await expect.poll(() => page.locator('.qm-answer .qm-markdown').last().textContent(), POLL).toContain('fundo da lista numerada');

    // The earlier answer reads as it was written.
    expect(await page.locator('.qm-answer h2').first().textContent()).toBe('Prazo');
    expect(await page.locator('.qm-answer strong').first().textContent()).toBe('15 dias');
    // Each kind of nesting stops at the bound; what lies deeper is shown as its characters.
    expect(await deepest(page, 'blockquote')).toBe(MAX_NESTING);
    expect(await deepest(page, 'ul')).toBe(MAX_NESTING);
    expect(await deepest(page, 'ol')).toBe(MAX_NESTING);
    expect(await innermostText(page, 'blockquote')).toMatch(/^> > > /);
    expect(await innermostText(page, 'ul')).toMatch(/^- - - /);
    expect(await innermostText(page, 'ol')).toMatch(/^1\. 1\. 1\. /);
    const shown = await page.locator('.qm-answer .qm-markdown').last().textContent();
    for (const end of ['fundo da citação', 'fundo da lista', 'fundo da lista numerada']) expect(shown).toContain(end);
    // The view opened at its end stays there while the answer's later slices come in.
    const body = page.locator('.qm-conversation-body');
    expect(await body.evaluate((box) => box.scrollHeight - box.scrollTop - box.clientHeight)).toBeLessThan(2);
    // The conversation stays usable.
    expect(await page.getByLabel('Pergunta jurídica').isEnabled()).toBe(true);
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);
    await scenario.close();
  });
});

describe('an answer of one line of megabytes', () => {
  it('is drawn in bounded pieces while a click is taken meanwhile, and as one paragraph once complete', async () => {
    const scenario = await openHomeScreen(harness);
    const { page } = scenario;
    await page.getByLabel('Pergunta jurídica').fill('Transcreva o processo.');
    await page.getByLabel('Pergunta jurídica').press('Enter');
    await page.locator('.qm-conversation').waitFor(POLL);
    const id = (await page.locator('.qm-conversation').getAttribute('data-conversation')) ?? '';

    // Two megabytes without a line break or a blank, sent as fast as the socket takes it.
    const chunk = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(1820);
    const chunks = Array.from({ length: 32 }, () => chunk);
    const total = chunk.length * chunks.length;
    harness.service.chat.streamTokens(id, chunks);

    // The page takes a click while the answer is still coming in and being drawn: it leaves for the list...
    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows button', { hasText: 'Transcreva o processo.' }).waitFor(POLL);
    // ...and back, where the whole line is drawn again, a bounded piece at a time.
    await page.locator('.qm-conversation-rows button', { hasText: 'Transcreva o processo.' }).click();
    const answer = page.locator('.qm-answer .qm-markdown').last();
    await expect.poll(() => answer.evaluate((root) => root.textContent?.length ?? 0), { timeout: 60_000 }).toBe(total);
    const pieces = await answer.evaluate((root) => [...root.querySelectorAll('p')].map((p) => p.textContent?.length ?? 0));
    expect(Math.max(...pieces)).toBeLessThanOrEqual(PIECE);
    expect(pieces.reduce((sum, length) => sum + length, 0)).toBe(total);

    harness.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await expect.poll(() => page.locator('.qm-answer').last().getAttribute('data-answer'), POLL).toBe('done');
    // Complete, the line is one paragraph again, all of it.
    const paragraphs = () => answer.evaluate((root) => [...root.querySelectorAll(':scope > .qm-md-group > p')].map((p) => p.textContent?.length ?? 0));
    await expect.poll(paragraphs, { timeout: 60_000 }).toEqual([total]);
    expect(await answer.evaluate((root) => root.textContent === root.querySelector('p')?.textContent)).toBe(true);
    // The page still takes a click at once.
    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    await page.locator('.qm-conversation-rows button', { hasText: 'Transcreva o processo.' }).waitFor(POLL);
    expect(scenario.consoleErrors.filter((line) => !line.includes('404'))).toEqual([]);
    await scenario.close();
  });
});

describe('lists of ten thousand', () => {
  it('draws under a hundred document rows, and the rows in view as the list scrolls', async () => {
    const documents = manyDocuments(10_000);
    const scenario = await openMainPage(harness, {
      bridge: { open_external: { value: null } },
      arrange: () => seedCaseDocuments(harness.service.state, documents),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item[data-view="documents"]').click();
    const rows = page.locator('.qm-docs-row[data-document]');
    await expect.poll(() => rows.first().getAttribute('data-document'), POLL).toBe('doc-0');
    expect(await page.locator('.qm-docs-scope[data-scope="all"] .qm-docs-count').textContent()).toBe('10000');
    expect(await rows.count()).toBeLessThan(100);

    // Scrolled to its end, the list shows its last documents, still in few rows, and one is chosen by a click.
    await page.locator('.qm-docs-table').evaluate((box) => (box.scrollTop = box.scrollHeight));
    await expect.poll(() => rows.last().getAttribute('data-document'), POLL).toBe('doc-9999');
    expect(await rows.count()).toBeLessThan(100);
    await page.getByRole('button', { name: 'Selecionar Documento 9998.pdf' }).click();
    await expect.poll(() => page.locator('aside.qm-docs-viewer').getAttribute('data-document'), POLL).toBe('doc-9998');
    // Every row is drawn at its own place, one row height apart, a name of two lines included.
    const tops = await rows.evaluateAll((elements) => elements.map((element) => element.getBoundingClientRect().top));
    const heights = await rows.evaluateAll((elements) => elements.map((element) => element.getBoundingClientRect().height));
    expect(new Set(heights)).toEqual(new Set([58]));
    expect(tops.slice(1).map((top, index) => top - (tops[index] as number))).toEqual(tops.slice(1).map(() => 58));
    await scenario.close();
  });

  it('draws under a hundred conversation rows, and the last ones when scrolled to the end', async () => {
    const scenario = await openMainPage(harness, {
      arrange: () => {
        for (let i = 0; i < 10_000; i += 1) {
          const at = new Date(Date.UTC(2025, 0, 1) + i * 60_000).toISOString();
          harness.service.state.conversations.set(`c-${i}`, { id: `c-${i}`, title: `Conversa ${i}`, caseId: CASE_ID, createdAt: at, updatedAt: at, messages: [] });
        }
      },
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item[data-view="conversations"]').click();
    const titles = page.locator('.qm-conversation-row-title');
    await expect.poll(() => titles.first().textContent(), POLL).toBe('Conversa 9999');
    expect(await titles.count()).toBeLessThan(100);
    await page.locator('.qm-conversation-rows').evaluate((box) => (box.scrollTop = box.scrollHeight));
    await expect.poll(() => titles.last().textContent(), POLL).toBe('Conversa 0');
    expect(await titles.count()).toBeLessThan(100);
    await page.locator('.qm-conversation-rows button', { hasText: /^Conversa 0/ }).click();
    await expect.poll(() => page.locator('.qm-conversation-header h1').textContent(), POLL).toBe('Conversa 0');
    await scenario.close();
  });
});

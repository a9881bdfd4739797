// Service data of hostile size in Chromium against the fakes: lists of ten thousand documents and conversations,
// of which only the rows in view are drawn.
import { afterAll, beforeAll, describe, expect, inject, it, vi } from 'vitest';
import { manyDocuments, seedCaseDocuments } from './harness/fake-documents';
import { openMainPage } from './harness/flows';
import { PagesHarness } from './harness/index';

const POLL = { timeout: 20_000 };
vi.setConfig({ testTimeout: 180_000 });
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

const CASE_ID = '00000000-0000-4000-8000-000000000003';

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

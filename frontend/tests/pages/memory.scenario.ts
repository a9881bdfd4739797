// The office memory screen in Chromium against the fakes: documents with their sizes and indexing states, saved
// memories, polling while a document is being indexed, reindexing, opening the original outside the window (only
// an acceptable address), uploads, and the two lists failing apart.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { seedOfficeDocument } from './harness/fake-signatures';
import { openMainPage } from './harness/flows';
import { PagesHarness } from './harness/index';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

async function openMemory(arrange: () => void = () => undefined) {
  const scenario = await openMainPage(harness, {
    arrange,
    bridge: { open_external: { value: null } },
  });
  await scenario.page.locator('.qm-nav-item[data-view="memory"]').click();
  return scenario;
}

const lineOf = (scenario: { page: import('playwright-core').Page }, filename: string) =>
  scenario.page.locator('.qm-mem-document', { hasText: filename }).locator('.qm-mem-line').textContent();

describe('office memory', () => {
  it('shows sizes, states and memories, polls while indexing, reindexes and opens originals outside', async () => {
    const scenario = await openMemory(() => {
      const state = harness.service.state;
      seedOfficeDocument(state, { id: 'd-tese', filename: 'tese.pdf', sizeBytes: 1536, acquiredAt: '2025-03-10', indexedAt: '2025-03-11' });
      seedOfficeDocument(state, { id: 'd-falha', filename: 'scan.png', sizeBytes: 500, acquiredAt: '2025-03-10', indexStatus: 'index_failed' });
      seedOfficeDocument(state, { id: 'd-novo', filename: 'modelo.docx', sizeBytes: 1_048_576, acquiredAt: '2025-03-12', indexStatus: 'registered' });
      state.memories = [
        { id: 'm1', content: 'O cliente prefere acordos.', kind: 'preference', metadata: null, createdAt: '2025-03-10' },
        { id: 'm2', content: 'Processo com sentença.', kind: 'decision', metadata: { origin: 'datajud' }, createdAt: '2025-03-09' },
        { id: 'm3', content: 'Nota livre.', kind: 'lembrete', metadata: { origin: 'planilha' }, createdAt: 'ontem' },
      ];
    });
    const { page } = scenario;
    await page.locator('.qm-mem-document').first().waitFor(POLL);
    expect(await lineOf(scenario, 'tese.pdf')).toBe('2 KB · adicionado em 10/03/2025 · Indexado em 11/03/2025');
    expect(await lineOf(scenario, 'scan.png')).toBe(
      '500 B · adicionado em 10/03/2025 · Falhou: algo falhou do nosso lado — tente reindexar',
    );
    expect(await lineOf(scenario, 'modelo.docx')).toBe('1.0 MB · adicionado em 12/03/2025 · Indexando…');
    // The memories come by a read of their own, which may answer after the documents'.
    await expect.poll(() => page.locator('.qm-mem-memory').allTextContents(), POLL).toEqual([
      'O cliente prefere acordos.Preferência origem Conversa · salvo em 10/03/2025',
      'Processo com sentença.Decisão origem DataJud · salvo em 09/03/2025',
      'Nota livre.lembrete origem planilha · salvo em ontem',
    ]);
    expect(await page.locator('.qm-section-label').textContent()).toBe('Memórias salvas (3)');
    expect(await page.getByRole('button', { name: 'Reindexar' }).count()).toBe(1);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);

    // While a document is "registered" the list is read again; once indexed the new state shows.
    const doc = harness.service.state.officeDocuments.find((d) => d.id === 'd-novo');
    if (doc) Object.assign(doc, { indexStatus: 'indexed', indexedAt: '2025-03-13' });
    await expect.poll(() => lineOf(scenario, 'modelo.docx'), POLL).toBe('1.0 MB · adicionado em 12/03/2025 · Indexado em 13/03/2025');

    await page.getByRole('button', { name: 'Reindexar' }).click();
    await expect.poll(() => lineOf(scenario, 'scan.png'), POLL).toBe('500 B · adicionado em 10/03/2025 · Indexando…');
    expect(harness.service.requestsOf('reindexOfficeDocument').map((r) => r.path)).toEqual(['/documents/d-falha/reindex']);

    await page.getByRole('button', { name: 'Abrir tese.pdf' }).click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(1);
    expect(scenario.bridge.callsOf('open_external')[0]?.payload).toEqual({
      url: `${harness.service.state.publicOrigin}/storage/download/d-tese`,
    });
    // An address that is neither https nor the service's own is not opened.
    harness.service.answer('requestOfficeDownloadCredential', { status: 200, body: { downloadUrl: 'javascript:alert(1)' } });
    await page.getByRole('button', { name: 'Abrir tese.pdf' }).click();
    await page.getByText('Não foi possível abrir o arquivo original.').waitFor(POLL);
    expect(scenario.bridge.callsOf('open_external').length).toBe(1);
    await scenario.close();
  });

  it('lists and uploads documents and memories whose ids are numbers, in states the page does not know', async () => {
    const numbered = <R extends { id: string }>(record: R) => ({ ...record, id: Number(record.id.replace(/\D/g, '')) || record.id });
    const scenario = await openMemory(() => {
      const state = harness.service.state;
      seedOfficeDocument(state, { id: '41', filename: 'tese.pdf', sizeBytes: 1536, acquiredAt: '2025-03-10', indexStatus: 'ocr_pending' });
      state.memories = [{ id: '5', content: 'O cliente prefere acordos.', kind: 'preference', metadata: null, createdAt: '2025-03-10' }];
      harness.service
        .sendsAs('listOfficeDocuments', ({ documents }) => ({ documents: documents.map(numbered) }))
        .sendsAs('confirmOfficeDocument', ({ document }) => ({ document: { ...numbered(document), indexStatus: 'ocr_pending' } }))
        .sendsAs('listMemories', ({ memories }) => ({ memories: memories.map(numbered) }));
    });
    const { page } = scenario;
    await expect.poll(() => lineOf(scenario, 'tese.pdf'), POLL).toBe('2 KB · adicionado em 10/03/2025 · Indexando…');
    // The memories come by a read of their own, which may answer after the documents'.
    await expect.poll(() => page.locator('.qm-mem-memory').allTextContents(), POLL).toEqual([
      'O cliente prefere acordos.Preferência origem Conversa · salvo em 10/03/2025',
    ]);
    await page.getByRole('button', { name: 'Abrir tese.pdf' }).click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(1);
    expect(harness.service.requestsOf('requestOfficeDownloadCredential').map((r) => r.path)).toEqual(['/documents/41/download-credential']);

    await page.getByLabel('Arquivo para a memória do escritório').setInputFiles({
      name: 'parecer.txt',
      mimeType: 'text/plain',
      buffer: Buffer.from('Parecer sobre a multa.'),
    });
    await expect.poll(() => lineOf(scenario, 'parecer.txt'), POLL).toMatch(/^22 B · adicionado em \d\d\/\d\d\/\d{4} · Indexando…$/);
    expect(await page.getByText('Não foi possível enviar o arquivo. Tente novamente.').count()).toBe(0);
    await scenario.close();
  });

  it('uploads a chosen file, refuses another type with its message, and keeps each list failing apart', async () => {
    const scenario = await openMemory(() => {
      harness.service.answer('listMemories', { status: 500, body: { code: 'internal', message: 'falhou' } });
    });
    const { page } = scenario;
    await page.getByText('A memória do escritório está vazia').waitFor(POLL);
    await page.getByText('Não foi possível carregar as memórias salvas. Verifique a API e a rede.').waitFor(POLL);
    expect(await page.locator('.qm-section-label').textContent()).toBe('Memórias salvas');
    expect(scenario.consoleErrors.some((line) => line.startsWith('saved memories load failed'))).toBe(true);

    const chooser = page.getByLabel('Arquivo para a memória do escritório');
    await chooser.setInputFiles({ name: 'parecer.txt', mimeType: 'text/plain', buffer: Buffer.from('Parecer sobre a multa.') });
    await expect.poll(() => lineOf(scenario, 'parecer.txt'), POLL).toMatch(/^22 B · adicionado em \d\d\/\d\d\/\d{4} · Indexando…$/);

    await chooser.setInputFiles({ name: 'notas.md', mimeType: 'text/markdown', buffer: Buffer.from('# notas') });
    await page.getByText('O tipo ".md" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.').waitFor(POLL);
    expect(scenario.consoleErrors.some((line) => line.startsWith('office document upload failed'))).toBe(true);
    expect(await page.getByRole('button', { name: 'Adicionar documento' }).isEnabled()).toBe(true);

    harness.service.answer('listMemories', { status: 200, body: { memories: [] } });
    await page.getByRole('button', { name: 'Tentar de novo' }).click();
    await page.getByText(/^Nada salvo ainda\./).waitFor(POLL);
    expect(await page.locator('.qm-section-label').textContent()).toBe('Memórias salvas (0)');

    // A 401 ends the session on this screen.
    harness.service.answer('reindexOfficeDocument', { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } });
    harness.service.state.officeDocuments[0]!.indexStatus = 'index_failed';
    await expect.poll(() => page.getByRole('button', { name: 'Reindexar' }).count(), POLL).toBe(1);
    await page.getByRole('button', { name: 'Reindexar' }).click();
    await page.locator('#no-session-heading').waitFor(POLL);
    await scenario.close();
  });
});

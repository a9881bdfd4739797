// The composer's attachments in Chromium against the fake service and its storage: the question's limits and what
// is left out, a transfer under way, its failures and their texts, the 2 MiB picture rule, the gate on the send
// button, and a document still being read brought up to date after the connection comes back.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import type { MainPageOptions } from './harness/flows';
import { drop, openHomeScreen } from './harness/home-flows';
import { PagesHarness, type Scenario } from './harness/index';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

const home = (options: MainPageOptions = {}): Promise<Scenario> => openHomeScreen(harness, options);

/** Tells the page every document of the case has been read, as the service does when indexing ends. */
function indexAll(): void {
  for (const document of harness.service.state.documents) {
    document.indexStatus = 'indexed';
    harness.service.chat.emit('document:indexed', {
      document_id: document.id,
      case_id: '00000000-0000-4000-8000-000000000003',
      chunks: 1,
      tree_nodes: 0,
      tree_available: false,
    });
  }
}

const chip = (page: Page, name: string) => page.locator(`.qm-chip[data-attachment="${name}"]`);
const chipStatus = (page: Page, name: string) => chip(page, name).locator('.qm-chip-status').textContent();
const help = (page: Page) => page.locator('.qm-composer-help').textContent();

describe('question limits', () => {
  it('takes files up to ten, pictures up to four, and says how many were left out', async () => {
    const scenario = await home();
    const { page } = scenario;
    const pdfs = ['a', 'b', 'c', 'd', 'e'].map((n) => ({ name: `${n}.pdf`, mimeType: 'application/pdf', buffer: Buffer.from('%PDF') }));
    const pngs = ['1', '2', '3'].map((n) => ({ name: `${n}.png`, mimeType: 'image/png', buffer: Buffer.from('png') }));
    await page.locator('input[type="file"][accept=".pdf,.docx,.txt,.png,.jpg,.jpeg"]').setInputFiles([...pdfs, ...pngs]);
    await expect.poll(() => page.locator('.qm-chip').count(), POLL).toBe(8);
    // The picker is emptied, so the same file can be chosen again.
    expect(await page.locator('input[type="file"]').first().evaluate((input: HTMLInputElement) => input.value)).toBe('');

    // Documents still being read hold the question back; pictures are usable once in the case.
    await expect.poll(() => chipStatus(page, '1.png'), POLL).toBe('No caso');
    await expect.poll(() => chipStatus(page, 'a.pdf'), POLL).toBe('Indexando…');
    await page.getByLabel('Pergunta jurídica').fill('Resuma os anexos');
    const send = page.getByRole('button', { name: 'Enviar pergunta' });
    expect(await send.isDisabled()).toBe(true);
    expect(await send.getAttribute('title')).toBe('Aguarde a leitura de «a.pdf» terminar para enviar a pergunta.');
    expect(await help(page)).toBe('Aguarde a leitura de «a.pdf» terminar para enviar a pergunta.');
    // The name is isolated in the tooltip, so a right-to-left override in it cannot turn the status around.
    expect(await chip(page, 'a.pdf').getAttribute('title')).toBe('\u2068a.pdf\u2069 — Indexando…');
    await expect.poll(() => page.locator('.qm-chip.is-registered').count(), POLL).toBe(8);
    indexAll();
    await expect.poll(() => send.isDisabled(), POLL).toBe(false);

    await drop(page, [{ name: '4.png', type: 'image/png' }, { name: '5.PNG' }, { name: '6.jpg' }, { name: '7.jpeg' }]);
    // The notice shows once the new picture is in the case and nothing else is to be said first.
    await expect.poll(() => help(page), POLL).toBe('Limite da pergunta: 10 arquivos, até 4 imagens — 3 ficaram de fora.');
    expect(await page.locator('.qm-chip').count()).toBe(9);
    const imageButton = page.getByRole('button', { name: 'Anexar imagem' });
    expect(await imageButton.isDisabled()).toBe(true);
    expect(await imageButton.getAttribute('title')).toBe('Máximo de 4 imagens por pergunta');

    await drop(page, [{ name: 'f.txt' }, { name: 'g.txt' }]);
    await expect.poll(() => chipStatus(page, 'f.txt'), POLL).toBe('Indexando…');
    indexAll();
    await expect.poll(() => help(page), POLL).toBe('Limite da pergunta: 10 arquivos, até 4 imagens — 1 ficaram de fora.');
    const documentButton = page.getByRole('button', { name: 'Anexar documento' });
    expect(await documentButton.isDisabled()).toBe(true);
    expect(await documentButton.getAttribute('title')).toBe('Máximo de 10 arquivos por pergunta');
    expect(await seriousViolations(page, '.qm-main')).toEqual([]);

    // Removing by keyboard alone.
    await page.getByRole('button', { name: 'Remover f.txt' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.qm-chip').count(), POLL).toBe(9);
    expect(await documentButton.isDisabled()).toBe(false);
    // Sent with the question: every attachment's document, and the composer starts empty again.
    await page.getByLabel('Pergunta jurídica').press('Enter');
    const sent = await harness.service.chat.until(() => harness.service.chat.receivedOf('chat:send').at(-1));
    expect(sent.document_ids).toHaveLength(9);
    await page.locator('.qm-conversation').waitFor(POLL);
    expect(await page.locator('.qm-question .qm-file-chip').count()).toBe(9);
    await scenario.close();
  });
});

describe('uploads', () => {
  it('shows a transfer under way, each failure in words, and refuses a picture of 2 MiB before sending it', async () => {
    const scenario = await home({ clock: true });
    const { page } = scenario;
    const slow = `${harness.service.state.publicOrigin}/storage/upload/slow`;
    const refused = `${harness.service.state.publicOrigin}/storage/upload/refused`;
    harness.service.on('PUT /storage/upload/slow', { status: 200, delayMs: Infinity });
    harness.service.on('PUT /storage/upload/refused', { status: 403, text: '<Error>AccessDenied</Error>' });
    harness.service.answer('requestUploadCredential', (request) => ({
      documentId: `doc-${request.body?.filename}`,
      uploadUrl: request.body?.filename === 'lento.pdf' ? slow : refused,
      headers: { 'Content-Type': 'application/pdf' },
    }));

    await drop(page, [
      { name: 'lento.pdf', size: 300_000, type: 'application/pdf' },
      { name: 'negado.pdf', type: 'application/pdf' },
      { name: 'planilha.xlsx' },
      { name: 'grande.png', size: 2_097_152, type: 'image/png' },
    ]);
    await expect.poll(() => harness.service.requestsTo('PUT', '/storage/upload/slow').length, POLL).toBe(1);
    expect(await chipStatus(page, 'lento.pdf')).toMatch(/^Enviando( 100%|…)$/);
    await expect.poll(() => chipStatus(page, 'negado.pdf'), POLL).toBe('O envio do arquivo falhou. Tente novamente.');
    expect(await chipStatus(page, 'planilha.xlsx')).toBe('O tipo ".xlsx" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.');
    expect(await chipStatus(page, 'grande.png')).toBe(
      'A imagem passa de 2 MB — o limite que a IA consegue ler. Envie uma versão menor.',
    );
    expect(await chip(page, 'grande.png').getAttribute('title')).toBe(
      'A imagem passa de 2 MB — o limite que a IA consegue ler. Envie uma versão menor.',
    );
    expect(harness.service.requestsOf('requestUploadCredential').map((r) => JSON.parse(r.body).filename).sort()).toEqual([
      'lento.pdf',
      'negado.pdf',
    ]);
    expect(await help(page)).toBe('Aguarde o envio do arquivo terminar para enviar a pergunta.');

    // Two minutes without an answer from the storage end the transfer.
    await page.clock.fastForward(120_000);
    await expect.poll(() => chipStatus(page, 'lento.pdf'), POLL).toBe(
      'O envio do arquivo demorou demais e foi interrompido. Verifique a conexão e tente novamente.',
    );
    expect(await help(page)).toBe(
      'Remova «lento.pdf» para enviar — O envio do arquivo demorou demais e foi interrompido. Verifique a conexão e tente novamente..',
    );
    expect(harness.service.requestsOf('confirmDocument')).toHaveLength(0);
    await scenario.close();
  });

  it('keeps a document confirmed in a state the page does not know, waiting for its reading like any other', async () => {
    const scenario = await home({
      arrange: () =>
        harness.service.sendsAs('confirmDocument', ({ document }) => ({
          document: { ...document, indexStatus: 'ocr_pending', contentType: null },
        })),
    });
    const { page } = scenario;
    await drop(page, [{ name: 'peticao.pdf', type: 'application/pdf' }]);
    await expect.poll(() => chipStatus(page, 'peticao.pdf'), POLL).toBe('Indexando…');
    const send = page.getByRole('button', { name: 'Enviar pergunta' });
    await page.getByLabel('Pergunta jurídica').fill('Resuma a petição');
    expect(await send.getAttribute('title')).toBe('Aguarde a leitura de «peticao.pdf» terminar para enviar a pergunta.');
    indexAll();
    await expect.poll(() => send.isDisabled(), POLL).toBe(false);
    await scenario.close();
  });

  it('brings a document still being read up to date when the connection comes back', async () => {
    const scenario = await home();
    const { page } = scenario;
    await drop(page, [{ name: 'vazio.pdf', type: 'application/pdf' }, { name: 'bom.pdf', type: 'application/pdf' }]);
    await expect.poll(() => chipStatus(page, 'vazio.pdf'), POLL).toBe('Indexando…');
    await expect.poll(() => chipStatus(page, 'bom.pdf'), POLL).toBe('Indexando…');
    for (const document of harness.service.state.documents) {
      if (document.filename === 'vazio.pdf') Object.assign(document, { indexStatus: 'index_failed', failureCode: 'no_text_found' });
      else document.indexStatus = 'indexed';
    }
    const handshakes = harness.service.chat.handshakes.length;
    harness.service.chat.dropConnections();
    await harness.service.chat.until(() => harness.service.chat.handshakes.length > handshakes);
    const failed = 'A leitura de «vazio.pdf» falhou — não foi possível extrair texto do arquivo. Reenvie pela tela de Documentos.';
    await expect.poll(() => chipStatus(page, 'vazio.pdf'), POLL).toBe(failed);
    expect(await chipStatus(page, 'bom.pdf')).toBe('No caso');
    expect(await chip(page, 'vazio.pdf').evaluate((el) => getComputedStyle(el).borderStyle)).toBe('dashed');
    expect(await help(page)).toBe(`Remova «vazio.pdf» para enviar — ${failed}.`);
    await page.getByRole('button', { name: 'Remover vazio.pdf' }).click();
    expect(await help(page)).toBe('↵ envia · ⇧↵ nova linha');
    await scenario.close();
  });

  it('follows indexing notices whose counts or code are null', async () => {
    const scenario = await home();
    const { page } = scenario;
    await drop(page, [{ name: 'lido.pdf', type: 'application/pdf' }, { name: 'protegido.pdf', type: 'application/pdf' }]);
    await expect.poll(() => page.locator('.qm-chip.is-registered').count(), POLL).toBe(2);
    const idOf = (name: string) => harness.service.state.documents.find((d) => d.filename === name)?.id;
    // Sent untyped: the surface's types are what the page holds once decoded, and the service says none with null.
    harness.service.chat.emitMalformed('document:indexed', {
      document_id: idOf('lido.pdf'),
      case_id: null,
      chunks: null,
      tree_nodes: null,
      tree_available: null,
    });
    harness.service.chat.emitMalformed('document:index_failed', {
      document_id: idOf('protegido.pdf'),
      code: null,
      message: 'o arquivo está protegido por senha',
    });
    await expect.poll(() => chipStatus(page, 'lido.pdf'), POLL).toBe('No caso');
    await expect.poll(() => chipStatus(page, 'protegido.pdf'), POLL).toBe('o arquivo está protegido por senha');
    expect(await help(page)).toBe('Remova «protegido.pdf» para enviar — o arquivo está protegido por senha.');
    await page.getByRole('button', { name: 'Remover protegido.pdf' }).click();
    await page.getByLabel('Pergunta jurídica').fill('Resuma o anexo');
    expect(await page.getByRole('button', { name: 'Enviar pergunta' }).isDisabled()).toBe(false);
    await scenario.close();
  });
});

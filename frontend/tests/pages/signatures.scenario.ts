// The signatures screen in Chromium against the fakes: the request list, the composer with its contact chips, and
// the field placement editor drawing real PDF pages (made here) with fields placed by mouse and keyboard.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { seedOfficeDocument } from './harness/fake-signatures';
import { openMainPage } from './harness/flows';
import { PagesHarness } from './harness/index';
import { holdEveryRead, openAndHandled } from './harness/late-answers';
import { makePdf } from './harness/pdf-fixture';

const POLL = { timeout: 60_000 };
// Drawing 24 pages takes a while on a busy machine.
const LONG = 240_000;
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

async function openSignatures(arrange: () => void) {
  const scenario = await openMainPage(harness, { arrange, viewport: { width: 1280, height: 900 } });
  await scenario.page.locator('.qm-nav-item[data-view="signatures"]').click();
  return scenario;
}

describe('signature requests', () => {
  it('places fields on a 25-page PDF by drag and keyboard, fills rows from contacts and sends them', async () => {
    const scenario = await openSignatures(() => {
      const state = harness.service.state;
      seedOfficeDocument(state, { id: 'doc-contrato', filename: 'Contrato.PDF' }, makePdf(25));
      state.contacts = [
        { name: 'Carlos Cliente', email: 'carlos@cliente.example' },
        { name: 'Beatriz Sócia', email: 'beatriz@socia.example' },
      ];
    });
    const { page } = scenario;
    const fetched: string[] = [];
    page.on('request', (request) => fetched.push(new URL(request.url()).pathname));
    await page.getByText('Nenhum pedido de assinatura ainda').waitFor(POLL);
    await page.getByRole('button', { name: 'Pedir assinatura' }).click();
    await page.getByLabel('Documento do escritório').selectOption('doc-contrato');

    // The contact chips compare e-mails without case: a row already holding Carlos's address takes no second one.
    await page.getByLabel('Nome do signatário 1').fill('Carlos');
    await page.getByLabel('E-mail do signatário 1').fill(' CARLOS@Cliente.example ');
    await page.getByRole('button', { name: 'Adicionar destinatário Carlos Cliente' }).click();
    expect(await page.locator('.qm-sig-recipient[data-row]').count()).toBe(1);
    await page.getByRole('button', { name: 'Adicionar destinatário Beatriz Sócia' }).click();
    expect(await page.getByLabel('E-mail do signatário 2').inputValue()).toBe('beatriz@socia.example');

    // The PDF library and its worker come only with the first document drawn.
    const isPdfAsset = (path: string) => /^\/assets\/pdf[.-]/.test(path);
    expect(fetched.filter(isPdfAsset)).toEqual([]);
    await page.getByRole('button', { name: 'Posicionar campos no documento' }).click();
    const dialog = page.getByRole('dialog', { name: 'Posicionar campos no documento' });
    await dialog.getByAltText('Página 24 do documento').waitFor(POLL);
    expect([...new Set(fetched.filter(isPdfAsset).map((path) => path.replace(/-[\w-]+\.(m?js)$/, '.$1')))].sort()).toEqual([
      '/assets/pdf.js',
      '/assets/pdf.worker.min.js',
      '/assets/pdf.worker.min.mjs',
    ]);
    expect(await dialog.locator('.qm-sig-page img').count()).toBe(24);
    expect(await dialog.getByAltText('Página 25 do documento').count()).toBe(0);
    await dialog.getByText('As páginas depois da 24 não são desenhadas — os campos só podem ficar numa página desenhada.').waitFor();
    expect(await dialog.getByTestId('drawn-pages').textContent()).toBe('24 de 25 páginas desenhadas');
    const natural = await dialog
      .getByAltText('Página 1 do documento')
      .evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]);
    expect(natural).toEqual([720, 1019]);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);

    // Dropped with its centre 1 % from the right edge, a signature ends flush with the edge.
    const chip = dialog.getByRole('button', { name: 'Arrastar Assinatura de Carlos para o documento' });
    const target = await dialog.getByAltText('Página 1 do documento').boundingBox();
    const from = await chip.boundingBox();
    if (!target || !from) throw new Error('no layout');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width * 0.99, target.y + target.height * 0.3, { steps: 5 });
    await expect.poll(() => page.locator('.qm-sig-floating').textContent()).toBe('Assinatura · Carlos');
    await page.mouse.up();
    const dropped = dialog.getByRole('button', { name: 'Campo Assinatura de Carlos na página 1' });
    await dropped.waitFor();
    expect(await page.locator('.qm-sig-floating').count()).toBe(0);

    // Moved by its body, then resized by its corner handle, both in per cent of the page.
    const grabbed = await dropped.boundingBox();
    if (!grabbed) throw new Error('no layout');
    await page.mouse.move(grabbed.x + grabbed.width / 2, grabbed.y + grabbed.height / 2);
    await page.mouse.down();
    await page.mouse.move(grabbed.x + grabbed.width / 2 - target.width * 0.2, grabbed.y + grabbed.height / 2 + target.height * 0.1, { steps: 4 });
    await page.mouse.up();
    const handle = await dialog.getByRole('button', { name: 'Redimensionar campo Assinatura de Carlos da página 1' }).boundingBox();
    if (!handle) throw new Error('no layout');
    const pageNow = await dialog.getByAltText('Página 1 do documento').boundingBox();
    if (!pageNow) throw new Error('no layout');
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(pageNow.x + pageNow.width * 0.9, pageNow.y + pageNow.height * 0.45, { steps: 4 });
    await page.mouse.up();

    // A release outside every page adds nothing.
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 5, from.y + 200, { steps: 3 });
    await page.mouse.up();
    expect(await dialog.locator('.qm-sig-field').count()).toBe(1);

    // From the keyboard: Enter on a chip places the field centred at 40 % of the current page; arrows nudge it.
    await dialog.getByRole('button', { name: 'Arrastar Data de Beatriz Sócia para o documento' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Campo Data de Beatriz Sócia na página 1' }).waitFor();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    // The sender's palette entry is there too; a field for the sender makes the sender sign.
    await dialog.getByRole('button', { name: /^Arrastar Assinatura de Dra\. Ana Souza/ }).focus();
    await page.keyboard.press(' ');
    await dialog.getByRole('button', { name: 'Guardar posicionamento' }).click();
    await dialog.waitFor({ state: 'detached' });

    expect(await page.locator('.qm-sig-fields-line').allTextContents()).toEqual([
      '1 campo posicionado no editor',
      '1 campo posicionado no editor',
      '1 campo posicionado no editor',
    ]);
    expect(await page.getByLabel('O remetente também assina').isChecked()).toBe(true);
    // Opened again, the editor draws from the bytes already read (the library takes the bytes it is given, so it
    // must be given a copy) and shows the fields kept.
    await page.getByRole('button', { name: 'Ajustar campos posicionados' }).click();
    await dialog.getByAltText('Página 24 do documento').waitFor(POLL);
    expect(await dialog.locator('.qm-sig-field').count()).toBe(3);
    expect(harness.service.requestsOf('fetchOfficeDocumentContent')).toHaveLength(1);
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByLabel('Mensagem para os destinatários (opcional)').fill('   ');
    await page.getByText('Na ordem da lista, um depois do outro').click();
    await page.getByRole('button', { name: 'Enviar para assinatura' }).click();
    await page
      .getByText('Pedido enviado — 3 destinatários receberam o e-mail com o link.')
      .waitFor(POLL);

    const [sent] = harness.service.requestsOf('requestDocumentSignature');
    const body = JSON.parse(sent?.body ?? '{}');
    expect(sent?.path).toBe('/documents/doc-contrato/signature-request');
    expect(body.message).toBeUndefined();
    expect(body.signing_order).toBe('sequential');
    expect(body.recipients.map((r: { name: string; email: string }) => [r.name, r.email])).toEqual([
      ['Carlos', 'CARLOS@Cliente.example'],
      ['Beatriz Sócia', 'beatriz@socia.example'],
      ['Dra. Ana Souza', 'ana@escritorio.adv.br'],
    ]);
    const [carlos, beatriz, sender] = body.recipients;
    expect(carlos.fields).toHaveLength(1);
    const [moved] = carlos.fields;
    expect(moved).toMatchObject({ type: 'SIGNATURE', page: 1 });
    const near = (value: number, expected: number) => expect(Math.abs(value - expected)).toBeLessThan(0.5);
    near(moved.positionX, 50);
    near(moved.positionY, 37.5);
    near(moved.width, 40);
    near(moved.height, 7.5);
    for (const n of [moved.positionX, moved.positionY, moved.width, moved.height]) expect(Math.round(n * 100) / 100).toBe(n);
    expect(beatriz.fields).toEqual([{ type: 'DATE', page: 1, positionX: 39, positionY: 42, width: 20, height: 3 }]);
    expect(sender.fields).toEqual([{ type: 'SIGNATURE', page: 1, positionX: 35, positionY: 40, width: 30, height: 5 }]);
    // The new request is listed and, while pending, shown as waiting.
    await page.getByText('Contrato.PDF').waitFor(POLL);
    await scenario.close();
  }, LONG);

  it('refuses an image, uploads a damaged PDF that the editor cannot draw, and the request still goes out', async () => {
    const scenario = await openSignatures(() => undefined);
    const { page } = scenario;
    await page.getByRole('button', { name: 'Pedir assinatura' }).click();
    const chooser = page.getByLabel('Arquivo para assinar');
    await chooser.setInputFiles({ name: 'foto.PNG', mimeType: 'image/png', buffer: Buffer.from([0x89, 0x50]) });
    await page
      .getByText('Para assinar, solte um PDF, DOCX, TXT ou Markdown — os outros formatos podem ser anexados à memória, mas não assinados.')
      .waitFor(POLL);
    expect(harness.service.requestsOf('requestOfficeUploadCredential')).toEqual([]);
    await chooser.setInputFiles({ name: 'quebrado.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7\nnão é um PDF de verdade') });
    await page.locator('.qm-sig-chosen', { hasText: 'quebrado.pdf' }).waitFor(POLL);
    expect(harness.service.state.officeDocuments.map((d) => d.filename)).toEqual(['quebrado.pdf']);
    await page.getByRole('button', { name: 'Posicionar campos no documento' }).click();
    const dialog = page.getByRole('dialog', { name: 'Posicionar campos no documento' });
    await dialog
      .getByText('O documento não abriu como PDF. Os campos seguem no padrão — rodapé da primeira página — e o pedido pode ser enviado assim.')
      .waitFor(POLL);
    expect(await dialog.getByTestId('drawn-pages').textContent()).toBe('os campos seguem o padrão do envio');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.getByLabel('Nome do signatário 1').fill('Carlos Cliente');
    await page.getByLabel('E-mail do signatário 1').fill('carlos@cliente.example');
    await page.getByRole('button', { name: 'Enviar para assinatura' }).click();
    await page.getByText('Pedido enviado — o destinatário recebeu o e-mail com o link.').waitFor(POLL);
    const body = JSON.parse(harness.service.requestsOf('requestDocumentSignature')[0]?.body ?? '{}');
    expect(body.recipients).toEqual([{ name: 'Carlos Cliente', email: 'carlos@cliente.example' }]);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);
    await scenario.close();
  });

  it('sends an office document whose id is a number, and takes any answer to the request as its success', async () => {
    const scenario = await openSignatures(() => {
      seedOfficeDocument(harness.service.state, { id: '41', filename: 'Acordo.docx' });
      harness.service
        .sendsAs('listOfficeDocuments', ({ documents }) => ({ documents: documents.map((d) => ({ ...d, id: Number(d.id) })) }))
        .sendsAs('requestDocumentSignature', () => [{ id: 90, status: 'pending' }]);
    });
    const { page } = scenario;
    await page.getByRole('button', { name: 'Pedir assinatura' }).click();
    await page.getByLabel('Documento do escritório').selectOption({ label: 'Acordo.docx' });
    await page.getByLabel('Nome do signatário 1').fill('Carlos Cliente');
    await page.getByLabel('E-mail do signatário 1').fill('carlos@cliente.example');
    await page.getByRole('button', { name: 'Enviar para assinatura' }).click();
    await page.getByText('Pedido enviado — o destinatário recebeu o e-mail com o link.').waitFor(POLL);
    expect(harness.service.requestsOf('requestDocumentSignature').map((r) => r.path)).toEqual(['/documents/41/signature-request']);
    await scenario.close();
  });

  it('takes Markdown through the chooser, the check and the upload alike', async () => {
    const scenario = await openSignatures(() => undefined);
    const { page } = scenario;
    await page.getByRole('button', { name: 'Pedir assinatura' }).click();
    const chooser = page.getByLabel('Arquivo para assinar');
    expect((await chooser.getAttribute('accept'))?.split(',').sort()).toEqual(['.docx', '.markdown', '.md', '.pdf', '.txt']);
    for (const name of ['notas.md', 'minuta.MARKDOWN']) {
      await chooser.setInputFiles({ name, mimeType: 'text/markdown', buffer: Buffer.from('# Minuta') });
      await page.locator('.qm-sig-chosen', { hasText: name }).waitFor(POLL);
      // Not a PDF: its fields follow the default placement.
      expect(await page.locator('.qm-sig-fields-line').first().textContent()).toBe('os campos seguem o padrão — rodapé da primeira página');
      await page.getByRole('button', { name: 'Trocar o documento do pedido' }).click();
    }
    expect(harness.service.state.officeDocuments.map((d) => d.filename)).toEqual(['minuta.MARKDOWN', 'notas.md']);
    expect(await page.getByRole('alert').count()).toBe(0);
    await scenario.close();
  });

  it('keeps a document uploaded while the office list is on its way, and logs a list it cannot read', async () => {
    const scenario = await openSignatures(() => {
      seedOfficeDocument(harness.service.state, { id: 'doc-antigo', filename: 'antigo.pdf' });
      harness.service.answer('listSignatureRequests', { status: 500, body: { code: 'internal', message: 'x' } });
    });
    const { page } = scenario;
    await page.getByText('Não foi possível carregar os pedidos de assinatura. Verifique a API e a rede.').waitFor(POLL);
    expect(scenario.consoleErrors.some((line) => line.startsWith('signature requests load failed'))).toBe(true);

    const before = harness.service.requestsOf('listOfficeDocuments').length;
    const list = holdEveryRead(harness.service, 'listOfficeDocuments');
    await page.getByRole('button', { name: 'Pedir assinatura' }).click();
    await page.getByLabel('Arquivo para assinar').setInputFiles({ name: 'novo.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7') });
    await page.locator('.qm-sig-chosen', { hasText: 'novo.pdf' }).waitFor(POLL);
    await openAndHandled(page, list, '/documents', harness.service.requestsOf('listOfficeDocuments').length - before);
    await page.getByRole('button', { name: 'Trocar o documento do pedido' }).click();
    expect(await page.getByLabel('Documento do escritório').locator('option').allTextContents()).toEqual([
      'Escolha o documento…',
      'novo.pdf',
      'antigo.pdf',
    ]);
    await scenario.close();
  });
});

// The documents screen in Chromium against the fakes: the list with its scopes, search, status filter and sort in
// the Brazilian collation; the viewer (a PDF's pages drawn in the page, image preview, structure, the shortcut to ask
// about a document);
// indexing states and reindexing; opening originals outside; and uploads by drag and drop and by the picker, with
// their progress, through the three-step upload.
//
// Chromium reports no upload progress for a request the test routes to the fakes, so the upload scenario reports
// it to the page's transfer the way the browser would (progress events on the request's upload object).
import { afterAll, beforeAll, describe, expect, inject, it, vi } from 'vitest';
import type { JSHandle, Page } from 'playwright-core';
import { seriousViolations } from './harness/accessibility';
import { DIRECTION_CONTROL, drawnText } from './harness/drawn-order';
import { caseDocumentsSample, finishIndexing, samplePdf, seedCaseDocuments } from './harness/fake-documents';
import { openMainPage } from './harness/flows';
import { makePdf } from './harness/pdf-fixture';
import { API_ORIGIN, PagesHarness, type Scenario } from './harness/index';

const POLL = { timeout: 20_000 };
// Each flow walks the whole screen through sign-in and several visits; a machine busy with builds needs the room.
vi.setConfig({ testTimeout: 180_000 });
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

/** A held answer: the fake waits on `held` until the test calls `release`. */
function gate() {
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  return { held, release };
}

async function openDocuments(
  options: { seed?: boolean; arrange?: () => void; viewport?: { width: number; height: number } } = {},
): Promise<Scenario> {
  const scenario = await openMainPage(harness, {
    bridge: { open_external: { value: null } },
    viewport: options.viewport,
    arrange: () => {
      if (options.seed ?? true) seedCaseDocuments(harness.service.state, caseDocumentsSample());
      options.arrange?.();
    },
  });
  await scenario.page.locator('.qm-shell').waitFor(POLL);
  await scenario.page.locator('.qm-nav-item[data-view="documents"]').click();
  await scenario.page.locator('.qm-docs').waitFor(POLL);
  return scenario;
}

const rowNames = (page: Page) => page.locator('.qm-docs-row[data-document] .qm-docs-filename').allTextContents();
const viewer = (page: Page) => page.locator('aside.qm-docs-viewer');
const row = (page: Page, name: string) => page.locator('.qm-docs-row[data-document]', { hasText: name });

async function chooseFromMenu(page: Page, trigger: string, choice: string): Promise<void> {
  await page.locator('.qm-docs-toolbar').getByRole('button', { name: trigger }).click();
  await page.getByRole('menuitemradio', { name: choice }).click();
}

describe('the list', () => {
  it('searches, filters by status and sorts names in the Brazilian collation, with scopes and their counts', async () => {
    const scenario = await openDocuments({
      arrange: () =>
        seedCaseDocuments(harness.service.state, [
          {
            document: {
              id: 'doc-edito',
              filename: 'Édito de citação.pdf',
              contentType: 'application/pdf',
              sizeBytes: 2048,
              indexStatus: 'pending_upload',
              failureCode: null,
              acquiredAt: null,
              createdAt: new Date(Date.now() - 12 * 86_400_000).toISOString(),
            },
          },
        ]),
    });
    const { page } = scenario;
    await expect.poll(() => rowNames(page), POLL).toHaveLength(7);

    // Latest first by default; the first document of the service's list is selected.
    expect(await rowNames(page)).toEqual([
      'Petição inicial — ação de despejo.docx',
      'Contrato de locação comercial.pdf',
      'procuração digitalizada.png',
      'Laudo de vistoria.pdf',
      'anotações da reunião.txt',
      'Édito de citação.pdf',
      'Boletos em atraso.pdf',
    ]);
    await expect.poll(() => row(page, 'Contrato de locação').getAttribute('class'), POLL).toContain('is-selected');
    expect(await page.locator('.qm-docs-scope').allTextContents()).toEqual([
      'Todos os documentos7',
      'Recentes4',
      'Caso do piloto7',
    ]);
    expect(await page.locator('.qm-docs-totals').textContent()).toBe('15.0 MB em 7 documentos');
    const contrato = row(page, 'Contrato de locação');
    expect(await contrato.locator('.qm-docs-line').textContent()).toBe('Indexado pela IA · Caso do piloto');
    expect(await contrato.locator('.qm-badge').textContent()).toBe('Indexado');
    expect(await contrato.locator('.qm-docs-size').textContent()).toBe('1.8 MB');
    expect(await contrato.locator('.qm-docs-kind').getAttribute('title')).toBe('Documento PDF');
    expect(await row(page, 'Édito').locator('.qm-badge').textContent()).toBe('Enviando');

    // Accents and capitals do not push a name to the end of the alphabet.
    await chooseFromMenu(page, 'Atualizados recentemente', 'Nome (A–Z)');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await rowNames(page)).toEqual([
      'anotações da reunião.txt',
      'Boletos em atraso.pdf',
      'Contrato de locação comercial.pdf',
      'Édito de citação.pdf',
      'Laudo de vistoria.pdf',
      'Petição inicial — ação de despejo.docx',
      'procuração digitalizada.png',
    ]);
    await chooseFromMenu(page, 'Nome (A–Z)', 'Maiores primeiro');
    expect((await rowNames(page)).slice(0, 2)).toEqual(['Laudo de vistoria.pdf', 'Contrato de locação comercial.pdf']);

    // The status filter: the chosen entry is checked, the button tinted and marked.
    const filters = page.locator('.qm-docs-toolbar').getByRole('button', { name: /^Filtros/ });
    await filters.click();
    expect(await page.getByRole('menu', { name: 'Status' }).locator('.qm-docs-menu-heading').textContent()).toBe('Status');
    expect(await page.getByRole('menuitemradio', { name: 'Todos os status' }).getAttribute('aria-checked')).toBe('true');
    await page.getByRole('menuitemradio', { name: 'Requer atenção' }).click();
    expect(await rowNames(page)).toEqual(['Laudo de vistoria.pdf']);
    expect(await filters.getAttribute('class')).toContain('is-active');
    expect(await filters.locator('.qm-docs-dot').count()).toBe(1);
    await chooseFromMenu(page, 'Filtros', 'Indexando');
    expect(await rowNames(page)).toEqual(['Petição inicial — ação de despejo.docx']);
    // Escape closes a menu, and so does a press outside it; opening one menu closes the other.
    await filters.click();
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    await filters.click();
    await page.locator('.qm-docs-header h1').click();
    expect(await page.getByRole('menu').count()).toBe(0);
    await filters.click();
    await page.locator('.qm-docs-toolbar').getByRole('button', { name: 'Maiores primeiro' }).click();
    expect(await page.getByRole('menu').count()).toBe(1);
    expect(await page.getByRole('menu').getAttribute('aria-label')).toBe('Ordenar');
    await page.keyboard.press('Escape');
    await chooseFromMenu(page, 'Filtros', 'Todos os status');
    expect(await filters.getAttribute('class')).not.toContain('is-active');

    // Search by name, trimmed and in any case; the clear button empties it.
    const search = page.getByRole('searchbox', { name: 'Buscar em documentos' });
    expect(await search.getAttribute('placeholder')).toBe('Buscar em documentos…');
    await search.fill('  LOCAÇÃO ');
    expect(await rowNames(page)).toEqual(['Contrato de locação comercial.pdf']);
    await search.fill('sentença');
    expect(await rowNames(page)).toEqual([]);
    expect(await page.locator('.qm-docs-empty').textContent()).toBe('Nenhum documento corresponde à busca.');
    await page.getByRole('button', { name: 'Limpar a busca' }).click();
    expect(await search.inputValue()).toBe('');
    expect(await rowNames(page)).toHaveLength(7);

    // "Recentes": updated within seven days; an acquisition nine days ago counts although the record is new.
    await page.locator('.qm-docs-scope[data-scope="recent"]').click();
    expect((await rowNames(page)).sort()).toEqual(
      [
        'Contrato de locação comercial.pdf',
        'Laudo de vistoria.pdf',
        'Petição inicial — ação de despejo.docx',
        'procuração digitalizada.png',
      ].sort(),
    );
    expect(await page.locator('.qm-docs-scope[data-scope="recent"]').getAttribute('aria-pressed')).toBe('true');

    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);

    // Leaving the screen forgets the view settings; the selection stays in the store.
    await row(page, 'Laudo de vistoria').click();
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item[data-view="documents"]').click();
    await expect.poll(() => rowNames(page), POLL).toHaveLength(7);
    expect(await page.locator('.qm-docs-scope[data-scope="all"]').getAttribute('aria-pressed')).toBe('true');
    expect(await viewer(page).locator('.qm-docs-viewer-name').textContent()).toBe('Laudo de vistoria.pdf');
    await scenario.close();
  });

  it('says when the case has no documents yet, and shows a failed load under the header', async () => {
    const scenario = await openDocuments({ seed: false });
    const { page } = scenario;
    await expect.poll(() => page.locator('.qm-docs-empty').textContent(), POLL).toBe(
      'Nenhum documento no caso ainda — envie o primeiro.',
    );
    expect(await viewer(page).textContent()).toBe(
      'Selecione um documento para ver o original e o que a indexação guardou dele.',
    );
    expect(await page.locator('.qm-docs-totals').textContent()).toBe('0 B em 0 documentos');

    harness.service.answer('listDocuments', { status: 500, body: { code: 'internal', message: 'falhou' } });
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item[data-view="documents"]').click();
    await expect.poll(() => page.locator('.qm-docs-error').textContent(), POLL).toBe(
      'Não foi possível carregar os documentos do caso agora.',
    );
    // The panel stays usable.
    expect(await page.locator('.qm-docs-drop').textContent()).toBe('Arraste documentos para cá ou selecione arquivos');
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);
    await scenario.close();
  });
});

describe('the toolbar', () => {
  // The program's window is 1280 pixels wide by default and no narrower than 960, where the column is too narrow
  // for the placeholder whatever the layout; the tools still keep to it.
  it.each([
    [1280, 800, true],
    [1600, 900, true],
    [1100, 760, true],
    [960, 700, false],
  ])('at %d×%d keeps the tools inside the column (whole search placeholder: %s)', async (width, height, whole) => {
    const scenario = await openDocuments({ viewport: { width, height } });
    const { page } = scenario;
    await row(page, 'Contrato de locação').waitFor(POLL);
    await page.evaluate(() => document.fonts.ready);
    const fit = await page.locator('.qm-docs-toolbar').evaluate((toolbar) => {
      const input = toolbar.querySelector('input')!;
      const style = getComputedStyle(input);
      const context = document.createElement('canvas').getContext('2d')!;
      context.font = style.font;
      const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const edge = toolbar.getBoundingClientRect().right - parseFloat(getComputedStyle(toolbar).paddingRight);
      const rights = [...toolbar.querySelectorAll('label, button')].map((child) => child.getBoundingClientRect().right);
      return { needed: context.measureText(input.placeholder).width, room, inside: rights.every((right) => right <= edge + 0.5) };
    });
    if (whole) expect(fit.needed).toBeLessThanOrEqual(fit.room);
    expect(fit.inside).toBe(true);
    await scenario.close();
  });
});

describe('the viewer', () => {
  it('previews the pages of a PDF and an image inline, with what indexing kept, and hands a document to the assistant', async () => {
    const scenario = await openDocuments();
    const { page } = scenario;
    // The PDF's page is drawn in the page from the bytes at its signed address.
    const preview = viewer(page).getByRole('figure', { name: 'Pré-visualização de Contrato de locação comercial.pdf' });
    const drawn = preview.getByRole('img', { name: 'Página 1 de Contrato de locação comercial.pdf' });
    await drawn.waitFor(POLL);
    expect(await drawn.evaluate((img: HTMLImageElement) => img.decode().then(() => img.naturalWidth))).toBe(720);
    expect(await preview.locator('.qm-docs-pdf-pager').textContent()).toBe('Página 1 de 1');
    expect(harness.service.requestsTo('GET', '/storage/download/doc-contrato').length).toBeGreaterThan(0);
    expect(await viewer(page).locator('.qm-docs-tag').textContent()).toBe('PDF');
    const intelligence = viewer(page).locator('.qm-docs-intelligence');
    await expect.poll(() => intelligence.locator('.qm-docs-note').first().textContent(), POLL).toBe(
      '42 trechos indexados · páginas 1–12. O agente responde citando o documento e o trecho.',
    );
    expect(await intelligence.locator('.qm-badge').textContent()).toBe('Indexado');
    expect(await intelligence.locator('.qm-docs-subheading').textContent()).toBe('Estrutura do documento');
    const outline = intelligence.locator('.qm-docs-outline-label');
    expect(await outline.allTextContents()).toEqual([
      'Cláusula 1 — Do objeto',
      'Cláusula 2 — Do prazo e da renovação',
      'Renovação automática',
      'Denúncia antecipada pelo locatário e multa proporcional ao tempo restante',
      'Cláusula 3 — Do aluguel e do reajuste',
      'Cláusula 4 — Da multa',
    ]);
    expect(await outline.nth(2).getAttribute('title')).toBe('2.1');
    const indents = await outline.evaluateAll((labels) => labels.map((label) => getComputedStyle(label).paddingLeft));
    expect(indents).toEqual(['0px', '0px', '12px', '12px', '0px', '0px']);
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);

    // An image: fitted to the column and loaded from its signed address; no outline, still askable.
    await row(page, 'procuração digitalizada').click();
    const image = viewer(page).getByRole('img', { name: 'Pré-visualização de procuração digitalizada.png' });
    await image.waitFor(POLL);
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), POLL).toBe(240);
    expect(await image.getAttribute('loading')).toBe('lazy');
    await expect.poll(() => intelligence.locator('.qm-docs-note').allTextContents(), POLL).toEqual([
      '1 trecho indexado. O agente responde citando o documento e o trecho.',
      'O arquivo não trouxe estrutura reconhecível (títulos, cláusulas) — a recuperação acontece por trechos.',
    ]);

    // Text has no preview here; the original opens in the system browser through the program.
    await row(page, 'anotações da reunião').click();
    await expect.poll(() => viewer(page).locator('.qm-docs-preview, .qm-docs-note').first().textContent(), POLL).toBe(
      'Este tipo de arquivo não tem pré-visualização aqui — o original abre no navegador do sistema.',
    );
    await viewer(page).getByRole('button', { name: 'Abrir no navegador do sistema' }).click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').map((c) => c.payload), POLL).toEqual([
      { url: `${API_ORIGIN}/storage/download/doc-notas` },
    ]);
    await viewer(page).getByRole('button', { name: 'Baixar o original' }).click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').length, POLL).toBe(2);

    // The shortcut puts the document in the composer's draft and takes the user there.
    await row(page, 'Contrato de locação').click();
    await viewer(page).getByRole('button', { name: 'Perguntar ao Quilla sobre este documento' }).click();
    await page.locator('.qm-shell[data-route="home"]').waitFor(POLL);
    const composer = page.locator('.qm-home textarea');
    await expect.poll(() => composer.inputValue(), POLL).toBe('Sobre o documento “Contrato de locação comercial.pdf”: ');
    expect(await composer.evaluate((area) => area === document.activeElement)).toBe(true);
    await scenario.close();
  });

  it('refuses a signed address that is not safe to load or open, and says so', async () => {
    const scenario = await openDocuments({
      arrange: () =>
        harness.service.answer('requestDownloadCredential', () => ({ downloadUrl: 'javascript:alert(document.domain)' })),
    });
    const { page } = scenario;
    await expect.poll(() => viewer(page).locator('.qm-docs-note').first().textContent(), POLL).toBe(
      'Não foi possível carregar o arquivo agora. O botão de download continua disponível.',
    );
    expect(await viewer(page).locator('.qm-docs-preview').count()).toBe(0);
    await viewer(page).getByRole('button', { name: 'Baixar o original' }).click();
    await expect.poll(() => page.locator('.qm-docs-error').textContent(), POLL).toBe('Não foi possível abrir o documento agora.');
    expect(scenario.bridge.callsOf('open_external')).toEqual([]);
    await scenario.close();
  });
});

describe('names with direction controls', () => {
  it('draws a name with a right-to-left override in the order it is written, with the override shown', async () => {
    // The override would draw "contrato\u202Efdp.exe" as "contratoexe.pdf" beside the PDF tile its content type gives.
    const disguised = 'contrato\u202Efdp.exe';
    const shown = 'contrato<U+202E>fdp.exe';
    const scenario = await openDocuments({
      seed: false,
      arrange: () =>
        seedCaseDocuments(harness.service.state, [
          {
            document: {
              id: 'doc-disguised',
              filename: disguised,
              contentType: 'application/pdf',
              sizeBytes: 2048,
              indexStatus: 'indexed',
              failureCode: null,
              acquiredAt: null,
              createdAt: new Date().toISOString(),
            },
            original: { bytes: samplePdf('Contrato', ['Clausula 1']), contentType: 'application/pdf' },
            structure: { chunks: 1, pages: null, outline: [] },
          },
        ]),
    });
    const { page } = scenario;
    const listed = page.locator('.qm-docs-row[data-document="doc-disguised"]');
    const name = listed.locator('.qm-docs-filename');
    await name.waitFor(POLL);
    const heading = viewer(page).locator('.qm-docs-viewer-name');
    await expect.poll(() => heading.count(), POLL).toBe(1);
    expect(await listed.locator('.qm-docs-kind').textContent()).toBe('PDF');

    // What a person reads, row and viewer header alike: the name as written, its override shown, not ".pdf".
    expect(await drawnText(name)).toBe(shown);
    expect(await drawnText(heading)).toBe(shown);
    const select = listed.locator('.qm-docs-select');
    const texts = [
      await name.textContent(),
      await heading.textContent(),
      await heading.getAttribute('title'),
      await select.getAttribute('title'),
      await select.getAttribute('aria-label'),
      await listed.locator('.qm-docs-more').getAttribute('aria-label'),
      await viewer(page).getByRole('figure').getAttribute('aria-label'),
    ];
    expect(texts.filter((text) => text === null || DIRECTION_CONTROL.test(text))).toEqual([]);
    expect(texts.every((text) => text?.includes(shown))).toBe(true);

    // The shortcut's draft names the document as drawn: the composer would draw an override in it too.
    await viewer(page).getByRole('button', { name: 'Perguntar ao Quilla sobre este documento' }).click();
    const composer = page.locator('.qm-home textarea');
    await expect.poll(() => composer.inputValue(), POLL).toBe(`Sobre o documento “${shown}”: `);
    await scenario.close();
  });
});

describe('the PDF preview', () => {
  it('pages through a PDF drawn in the page, and says so when its original cannot be fetched or read', async () => {
    const at = new Date().toISOString();
    const pdf = (id: string, filename: string) =>
      ({ id, filename, contentType: 'application/pdf', sizeBytes: 40_000, indexStatus: 'registered', failureCode: null, acquiredAt: null, createdAt: at }) as const;
    const scenario = await openMainPage(harness, {
      arrange: () => {
        seedCaseDocuments(harness.service.state, [
          { document: pdf('doc-tres', 'Contestação.pdf'), original: { bytes: makePdf(3), contentType: 'application/pdf' } },
          { document: pdf('doc-lento', 'Parecer.pdf'), original: { bytes: makePdf(1), contentType: 'application/pdf' } },
          { document: pdf('doc-quebrado', 'Recibo.pdf'), original: { bytes: new TextEncoder().encode('não é um PDF'), contentType: 'application/pdf' } },
          // No original in the storage: its signed address answers 404.
          { document: pdf('doc-sumido', 'Ata.pdf') },
        ]);
        // The storage never answers for this one.
        harness.service.on('GET /storage/download/doc-lento', { status: 200, text: '', delayMs: Infinity });
      },
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    // The PDF library and its worker are fetched with the first PDF shown, not with the page (the screens' own
    // scripts, the small loader among them, may arrive earlier in the background).
    const pdfFetches = () =>
      page.evaluate(
        () => performance.getEntriesByType('resource').filter((entry) => /\/assets\/pdf[-.]/.test(entry.name)).length,
      );
    expect(await pdfFetches()).toBe(0);
    await page.locator('.qm-nav-item[data-view="documents"]').click();

    const preview = viewer(page).getByRole('figure', { name: 'Pré-visualização de Contestação.pdf' });
    const pager = preview.locator('.qm-docs-pdf-pager');
    const previous = preview.getByRole('button', { name: 'Página anterior' });
    const next = preview.getByRole('button', { name: 'Próxima página' });
    const shownPage = () => preview.locator('img').getAttribute('alt');
    await expect.poll(shownPage, POLL).toBe('Página 1 de Contestação.pdf');
    expect(await pdfFetches()).toBeGreaterThan(0);
    expect(await pager.textContent()).toBe('Página 1 de 3');
    expect(await previous.isDisabled()).toBe(true);
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);
    for (const n of [2, 3]) {
      await next.click();
      await expect.poll(shownPage, POLL).toBe(`Página ${n} de Contestação.pdf`);
      expect(await pager.textContent()).toBe(`Página ${n} de 3`);
    }
    expect(await next.isDisabled()).toBe(true);
    await previous.click();
    await expect.poll(shownPage, POLL).toBe('Página 2 de Contestação.pdf');
    // Each page is a 720-pixel-wide drawing of an A4 page, shown whole in the frame.
    const size = await preview.locator('img').evaluate((img: HTMLImageElement) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
    expect(size).toEqual([720, 1019]);

    const note = () => viewer(page).locator('.qm-docs-preview, .qm-docs-note').first().textContent();
    for (const [name, text] of [
      ['Parecer.pdf', 'Abrindo o PDF…'],
      ['Recibo.pdf', 'Não foi possível mostrar este PDF aqui. O original abre no navegador do sistema.'],
      ['Ata.pdf', 'Não foi possível carregar o arquivo agora. O botão de download continua disponível.'],
    ] as const) {
      await row(page, name).click();
      await expect.poll(note, POLL).toBe(text);
    }
    // Back to a PDF already seen: it opens again from its first page.
    await row(page, 'Contestação.pdf').click();
    await expect.poll(shownPage, POLL).toBe('Página 1 de Contestação.pdf');
    await scenario.close();
  });
});

describe('indexing', () => {
  it('shows a document in the queue, a failed one with its reason, and sends it to be indexed again', async () => {
    const scenario = await openDocuments();
    const { page } = scenario;
    await row(page, 'Petição inicial').waitFor(POLL);

    await row(page, 'Petição inicial').click();
    const intelligence = viewer(page).locator('.qm-docs-intelligence');
    await expect.poll(() => intelligence.locator('.qm-docs-note').textContent(), POLL).toBe(
      'O documento está na fila de indexação. Assim que terminar, ele passa a responder às perguntas com citação.',
    );
    expect(await intelligence.locator('.qm-badge').textContent()).toBe('Indexando');
    expect(await row(page, 'Petição inicial').locator('.qm-docs-line').textContent()).toBe('Indexando…');
    expect(await viewer(page).locator('.qm-docs-tag').textContent()).toBe('DOC');

    const failed = row(page, 'Laudo de vistoria');
    expect(await failed.locator('.qm-docs-line').textContent()).toBe('Nenhum texto extraído do arquivo');
    expect(await failed.locator('.qm-badge').textContent()).toBe('Requer atenção');
    await failed.click();
    await expect.poll(() => intelligence.locator('.qm-docs-note').textContent(), POLL).toBe(
      'A indexação não terminou, então este documento ainda não responde a perguntas. Use “Indexar de novo” na lista para tentar outra vez.',
    );
    expect(await intelligence.getByRole('button', { name: 'Perguntar ao Quilla sobre este documento' }).count()).toBe(0);

    // The row's action button shows under the pointer; its menu offers reindexing only for a failed document.
    const actions = failed.getByRole('button', { name: 'Ações de Laudo de vistoria.pdf' });
    await failed.hover();
    expect(await actions.evaluate((b) => getComputedStyle(b).opacity)).toBe('1');
    await actions.click();
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Abrir o original', 'Indexar de novo']);
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    await row(page, 'Contrato de locação').hover();
    await row(page, 'Contrato de locação').getByRole('button', { name: /^Ações de/ }).click();
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Abrir o original']);
    await page.keyboard.press('Escape');

    await failed.hover();
    await actions.click();
    await page.getByRole('menuitem', { name: 'Indexar de novo' }).click();
    await expect.poll(() => failed.locator('.qm-badge').textContent(), POLL).toBe('Indexando');
    expect(harness.service.requestsOf('reindexDocument').map((r) => r.path)).toEqual([
      '/cases/00000000-0000-4000-8000-000000000003/documents/doc-laudo/reindex',
    ]);

    // Indexing finishes on the service; the screen shows it the next time it loads the list.
    finishIndexing(harness.service.state, 'doc-peticao', {
      status: 'indexed',
      structure: { chunks: 9, pages: { from: 1, to: 4 }, outline: [{ path: '1', label: 'Dos fatos', children: [] }] },
    });
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-nav-item[data-view="documents"]').click();
    await row(page, 'Petição inicial').click();
    await expect.poll(() => intelligence.locator('.qm-docs-note').first().textContent(), POLL).toBe(
      '9 trechos indexados · páginas 1–4. O agente responde citando o documento e o trecho.',
    );
    expect(await row(page, 'Petição inicial').locator('.qm-badge').textContent()).toBe('Indexado');
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);
    await scenario.close();
  });
});

describe('uploads', () => {
  /** Files as a drop would carry them, built inside the page. */
  const dropped = (page: Page, files: { name: string; size: number; type: string }[]): Promise<JSHandle<DataTransfer>> =>
    page.evaluateHandle((list) => {
      const transfer = new DataTransfer();
      for (const { name, size, type } of list) transfer.items.add(new File([new Uint8Array(size).fill(37)], name, { type }));
      return transfer;
    }, files);

  it('takes files dropped on the list, shows each upload with its progress first, and selects the new document', async () => {
    const credential = gate();
    const confirmation = gate();
    const scenario = await openDocuments({
      arrange: () => {
        const { handlers } = harness.service.state;
        harness.service.answer('requestUploadCredential', async (request) => {
          await credential.held;
          return handlers.requestUploadCredential(request);
        });
        harness.service.answer('confirmDocument', async (request) => {
          await confirmation.held;
          return handlers.confirmDocument(request);
        });
      },
    });
    const { page } = scenario;
    await expect.poll(() => rowNames(page), POLL).toHaveLength(6);
    // Whatever the search and filter, uploads stay above the list.
    await page.getByRole('searchbox', { name: 'Buscar em documentos' }).fill('nada que exista');
    await chooseFromMenu(page, 'Filtros', 'Indexados');

    // Keeps the page's storage transfers at hand, to report their progress as an unrouted request would.
    await page.evaluate(() => {
      const kept: XMLHttpRequest[] = [];
      (window as unknown as { transfers: XMLHttpRequest[] }).transfers = kept;
      const send = XMLHttpRequest.prototype.send;
      XMLHttpRequest.prototype.send = function (this: XMLHttpRequest, body) {
        kept.push(this);
        send.call(this, body);
      };
    });
    const reportProgress = (loaded: number) =>
      page.evaluate((bytes) => {
        const transfer = (window as unknown as { transfers: XMLHttpRequest[] }).transfers[0];
        transfer?.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable: true, loaded: bytes, total: 3_000_000 }));
      }, loaded);

    const list = page.locator('.qm-docs-list');
    const zone = page.locator('.qm-docs-drop');
    const transfer = await dropped(page, [
      { name: 'Contrato social.pdf', size: 3_000_000, type: 'application/pdf' },
      { name: 'instalador.exe', size: 2_000, type: 'application/x-msdownload' },
    ]);
    await list.dispatchEvent('dragenter', { dataTransfer: transfer });
    await list.dispatchEvent('dragover', { dataTransfer: transfer });
    expect(await zone.getAttribute('class')).toContain('is-active');
    await list.dispatchEvent('dragleave', { dataTransfer: transfer });
    expect(await zone.getAttribute('class')).not.toContain('is-active');
    await list.dispatchEvent('dragenter', { dataTransfer: transfer });
    await list.dispatchEvent('drop', { dataTransfer: transfer });
    expect(await zone.getAttribute('class')).not.toContain('is-active');

    const uploadRows = page.locator('.qm-docs-row.is-upload');
    await expect.poll(() => uploadRows.count(), POLL).toBe(2);
    const sending = uploadRows.filter({ hasText: 'Contrato social.pdf' });
    const refused = uploadRows.filter({ hasText: 'instalador.exe' });
    // The page sends what was dropped; the upload refuses a type it does not take, in the row.
    await expect.poll(() => refused.locator('.qm-docs-line').textContent(), POLL).toBe(
      'O tipo ".exe" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.',
    );
    expect(await refused.locator('.qm-badge').textContent()).toBe('Requer atenção');
    expect(await sending.locator('.qm-docs-line').textContent()).toBe('Enviando 0%');
    expect(await sending.locator('.qm-docs-spinner').count()).toBe(1);
    expect(await sending.locator('.qm-badge').textContent()).toBe('Enviando');
    expect(await sending.locator('.qm-docs-date').textContent()).toBe('agora');
    expect(await sending.locator('.qm-docs-size').textContent()).toBe('2.9 MB');
    expect(await rowNames(page)).toEqual([]);
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);

    // The bytes go to the storage with exactly the credential's headers (the fake refuses anything else), then the
    // upload waits for its confirmation, still shown as sending.
    credential.release();
    await expect.poll(() => harness.service.requestsOf('confirmDocument').length, POLL).toBe(1);
    const put = harness.service.requests.find((r) => r.method === 'PUT' && r.path.startsWith('/storage/upload/'));
    expect(put?.body.length).toBe(3_000_000);
    expect(put?.headers['content-type']).toBe('application/pdf');
    expect(await sending.locator('.qm-badge').textContent()).toBe('Enviando');
    for (const [loaded, shown] of [
      [1_110_000, 'Enviando 37%'],
      [2_999_000, 'Enviando 100%'],
    ] as const) {
      await reportProgress(loaded);
      await expect.poll(() => sending.locator('.qm-docs-line').textContent(), POLL).toBe(shown);
    }

    confirmation.release();
    await expect.poll(() => sending.count(), POLL).toBe(0);
    // The new document is listed and selected; the refused upload stays until discarded.
    await page.getByRole('button', { name: 'Limpar a busca' }).click();
    await chooseFromMenu(page, 'Filtros', 'Todos os status');
    await expect.poll(() => viewer(page).locator('.qm-docs-viewer-name').textContent(), POLL).toBe('Contrato social.pdf');
    expect(await row(page, 'Contrato social.pdf').getAttribute('class')).toContain('is-selected');
    expect(await uploadRows.count()).toBe(1);
    await page.getByRole('button', { name: 'Descartar instalador.exe' }).click();
    expect(await uploadRows.count()).toBe(0);
    await scenario.close();
  });

  it('lists an upload confirmed in a state the page does not know, under that name and a neutral badge', async () => {
    const unknown = <D extends { indexStatus: string; contentType: string }>(document: D) =>
      document.indexStatus === 'registered' ? { ...document, indexStatus: 'awaiting_ocr_review', contentType: null } : document;
    const scenario = await openDocuments({
      seed: false,
      arrange: () =>
        harness.service
          .sendsAs('confirmDocument', ({ document }) => ({ document: unknown(document) }))
          .sendsAs('listDocuments', ({ documents }) => ({ documents: documents.map(unknown) })),
    });
    const { page } = scenario;
    await page.locator('.qm-docs-empty').waitFor(POLL);
    const chooser = page.waitForEvent('filechooser');
    await page.locator('.qm-docs-header').getByRole('button', { name: 'Enviar documento' }).click();
    await (await chooser).setFiles({ name: 'Procuração.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });

    await expect.poll(() => rowNames(page), POLL).toEqual(['Procuração.pdf']);
    expect(await page.locator('.qm-docs-row.is-upload').count()).toBe(0);
    const listed = row(page, 'Procuração.pdf');
    const status = listed.locator('.qm-docs-status');
    expect(await status.locator('.qm-badge').textContent()).toBe('awaiting_ocr_review');
    expect(await status.locator('.qm-badge').getAttribute('class')).toBe('qm-badge is-neutral');
    // A long word stays within its column, whole in the tooltip.
    expect(await status.getAttribute('title')).toBe('awaiting_ocr_review');
    const [cell, badge] = await Promise.all([status.boundingBox(), status.locator('.qm-badge').boundingBox()]);
    expect(badge && cell && badge.x + badge.width <= cell.x + cell.width).toBe(true);
    expect(await listed.locator('.qm-docs-line').textContent()).toBe('Indexando…');
    // The viewer names it as the list does.
    await expect.poll(() => viewer(page).locator('.qm-docs-intelligence .qm-badge').textContent(), POLL).toBe('awaiting_ocr_review');
    // A state of its own: listed under every status, and under none of the named ones.
    await chooseFromMenu(page, 'Filtros', 'Indexando');
    await expect.poll(() => rowNames(page), POLL).toEqual([]);
    expect(await seriousViolations(page, '.qm-docs')).toEqual([]);
    await scenario.close();
  });

  it('takes files from the picker of each of the three buttons, and the same file twice', async () => {
    const scenario = await openDocuments({ seed: false });
    const { page } = scenario;
    await page.locator('.qm-docs-empty').waitFor(POLL);
    const picker = page.locator('input[data-picker="documents"]');
    expect(await picker.getAttribute('accept')).toBe('.pdf,.docx,.txt,.png,.jpg,.jpeg');
    expect(await picker.getAttribute('multiple')).not.toBeNull();
    const file = { name: 'Notificação.pdf', mimeType: 'application/pdf', buffer: Buffer.from(samplePdf('Notificacao', ['Prezado senhor'])) };

    const triggers = [
      page.locator('.qm-docs-header').getByRole('button', { name: 'Enviar documento' }),
      page.getByRole('button', { name: 'Enviar um documento' }),
      page.getByRole('button', { name: 'selecione arquivos' }),
    ];
    for (const [index, trigger] of triggers.entries()) {
      const chooser = page.waitForEvent('filechooser');
      await trigger.click();
      await (await chooser).setFiles(file);
      await expect.poll(() => rowNames(page), POLL).toHaveLength(index + 1);
      // The picker is emptied, so choosing the same file again is a change too.
      expect(await picker.evaluate((input: HTMLInputElement) => input.files?.length)).toBe(0);
    }
    expect(await rowNames(page)).toEqual(['Notificação.pdf', 'Notificação.pdf', 'Notificação.pdf']);
    await expect.poll(() => viewer(page).locator('.qm-docs-preview.is-pdf').getAttribute('aria-label'), POLL).toBe(
      'Pré-visualização de Notificação.pdf',
    );
    await scenario.close();
  });
});

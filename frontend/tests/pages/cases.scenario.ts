// The cases screen in Chromium against the fake service: each case's next deadline and its bucket, the list
// settings (filters, sort, search, paging) and their page reset, the import by OAB with its rate-limit wait, the
// addition by CNJ, archive and restore in place, the case detail, and the accessibility check.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { caseRecord, deadline, validCnj, wrongCheckCnj } from './harness/fake-legal';
import { MAIN_USER, openMainPage, pauseClockSoon } from './harness/flows';
import { seriousViolations } from './harness/accessibility';
import type { OperationRequest } from './harness/fake-service-state';
import { heldOnce, holdReadAfterWrite, openAndHandled } from './harness/late-answers';
import { harnessForFile, openView } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const withRegistration = () => {
  const profile = suite.harness.service.state.profiles.get(MAIN_USER.uid);
  if (profile) Object.assign(profile, { oabNumber: '123456', oabState: 'SP' });
};

const cards = (page: Page) => page.locator('.qm-case-card');
const titles = (page: Page) => page.locator('.qm-case-title strong').allTextContents();
const facts = (page: Page, id: string) => page.locator(`.qm-case-card[data-case="${id}"] .qm-case-facts`).textContent();
const sectionLabel = (page: Page) => page.locator('.qm-page[data-view="cases"] .qm-section-label').textContent();

async function openCases(arrange: () => void, options: { clock?: boolean } = {}) {
  const scenario = await openMainPage(suite.harness, {
    clock: options.clock,
    // The first-run import after onboarding has happened already: the cases are the scenario's own.
    storage: { [`quillmora.onboarding.cases-imported.${MAIN_USER.uid}`]: '1' },
    arrange: () => {
      withRegistration();
      arrange();
    },
  });
  await openView(scenario.page, 'cases');
  await scenario.page.locator('.qm-case-card, .qm-empty').first().waitFor(POLL);
  return scenario;
}

describe('next deadline of each case', () => {
  it('picks the earliest live deadline and files the case in its bucket', async () => {
    // case, its deadlines, the facts line's ending, the bucket filter that lists it
    const table: {
      id: string;
      deadlines: Parameters<typeof deadline>[0][];
      ending: string;
      bucket: string | null;
    }[] = [
      {
        id: 'overdue-first',
        deadlines: [
          { id: 'a2', caseId: 'overdue-first', daysRemaining: 3 },
          { id: 'a1', caseId: 'overdue-first', daysRemaining: -2 },
        ],
        ending: ' · Prazo: venceu há 2 dia(s)',
        bucket: 'Vencidos',
      },
      {
        id: 'only-discarded',
        deadlines: [{ id: 'b1', caseId: 'only-discarded', daysRemaining: 1, state: 'descartado' }],
        ending: ' · 2 guardadas',
        bucket: 'Sem prazo',
      },
      { id: 'ten-days', deadlines: [{ id: 'c1', caseId: 'ten-days', daysRemaining: 10 }], ending: ' · Prazo: faltam 10 dia(s)', bucket: null },
      { id: 'today', deadlines: [{ id: 'd1', caseId: 'today', daysRemaining: 0 }], ending: ' · Prazo: vence hoje', bucket: 'Vencem hoje' },
      { id: 'in-seven', deadlines: [{ id: 'e1', caseId: 'in-seven', daysRemaining: 7 }], ending: ' · Prazo: faltam 7 dia(s)', bucket: 'Próximos 7 dias' },
      {
        // Same due date: the earlier detection wins, whatever the order of the list.
        id: 'tie',
        deadlines: [
          { id: 'f2', caseId: 'tie', daysRemaining: 4, dueDate: '2025-03-24', createdAt: '2025-03-03T00:00:00Z' },
          { id: 'f1', caseId: 'tie', daysRemaining: 2, dueDate: '2025-03-24', createdAt: '2025-03-02T00:00:00Z' },
        ],
        ending: ' · Prazo: faltam 2 dia(s)',
        bucket: 'Próximos 7 dias',
      },
      {
        id: 'no-due-date',
        deadlines: [{ id: 'g1', caseId: 'no-due-date', daysRemaining: 3, dueDate: null }],
        ending: ' · 2 guardadas',
        bucket: 'Sem prazo',
      },
      { id: 'none', deadlines: [], ending: ' · 2 guardadas', bucket: 'Sem prazo' },
    ];
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = table.map((row, index) => caseRecord({ id: row.id }, index));
      suite.harness.service.state.deadlines = table.flatMap((row) => row.deadlines.map(deadline));
    });
    const { page } = scenario;
    for (const row of table) {
      await expect.poll(() => facts(page, row.id), POLL).toMatch(new RegExp(`${row.ending.replace(/[.()]/g, '\\$&')}$`));
    }
    const filter = page.getByLabel('Filtrar por prazo');
    for (const bucket of ['Vencidos', 'Vencem hoje', 'Próximos 7 dias', 'Sem prazo']) {
      await filter.selectOption({ label: bucket });
      const expected = table.filter((row) => row.bucket === bucket).map((row) => `Caso ${row.id}`);
      await expect.poll(() => titles(page), POLL).toEqual(expect.arrayContaining(expected));
      expect((await titles(page)).length).toBe(expected.length);
    }
    // "Prazo mais próximo": earliest due date first, cases without one last.
    await filter.selectOption({ label: 'Todos os prazos' });
    await page.getByLabel('Ordenar por').selectOption({ label: 'Prazo mais próximo' });
    const ordered = await titles(page);
    expect(ordered.slice(0, 2)).toEqual(['Caso overdue-first', 'Caso today']);
    expect(ordered.slice(-3).sort()).toEqual(['Caso no-due-date', 'Caso none', 'Caso only-discarded']);
    await scenario.close();
  });
});

describe('list settings', () => {
  it('pages by 20, goes back to page 1 on every change, searches numbers only with a digit, and keeps the sort', async () => {
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = Array.from({ length: 21 }, (_, i) =>
        caseRecord({ id: `k${i}`, title: `Processo ${String.fromCharCode(65 + i)}`, createdAt: `2025-01-${String(i + 1).padStart(2, '0')}T00:00:00Z` }, i),
      );
      // One case whose CNJ holds the run 12345 and whose title does not.
      suite.harness.service.state.cases[20] = caseRecord({ id: 'k20', title: 'Ação de despejo', cnj: '00123450020248260100' }, 20);
      suite.harness.service.state.deadlines = [];
    });
    const { page } = scenario;
    await expect.poll(() => cards(page).count(), POLL).toBe(20);
    expect(await sectionLabel(page)).toBe('21 casos no Quillmora');
    const pager = page.getByRole('navigation', { name: 'Paginação dos casos' });
    expect(await pager.locator('span').textContent()).toBe('Página 1 de 2');
    expect(await pager.getByRole('button', { name: 'Anterior' }).isDisabled()).toBe(true);

    const secondPage = async () => {
      await pager.getByRole('button', { name: 'Próxima' }).click();
      await expect.poll(() => pager.locator('span').textContent(), POLL).toBe('Página 2 de 2');
      expect(await cards(page).count()).toBe(1);
    };
    const backOnFirst = async () => expect.poll(() => pager.locator('span').textContent(), POLL).toBe('Página 1 de 2');
    const search = page.getByLabel('Buscar casos por nome ou número do processo');

    // Each change of a setting returns to page 1 (the list still spans two pages after it).
    await secondPage();
    await page.getByLabel('Ordenar por').selectOption({ label: 'Nome: A–Z' });
    await backOnFirst();
    expect((await titles(page))[0]).toBe('Ação de despejo');
    await secondPage();
    await page.getByRole('tab', { name: /Ativos/ }).click();
    await backOnFirst();
    await secondPage();
    await page.getByLabel('Filtrar por prazo').selectOption({ label: 'Sem prazo' });
    await backOnFirst();
    await secondPage();
    await search.fill(' ');
    await backOnFirst();

    // Digits with a dash match the CNJ run; letters alone never match by number.
    await search.fill('1234-5');
    await expect.poll(() => titles(page), POLL).toEqual(['Ação de despejo']);
    expect(await sectionLabel(page)).toBe('1 de 21 casos no Quillmora');
    await search.fill('xyz');
    await page.getByText('Nenhum processo encontrado').waitFor(POLL);

    // Clearing puts the filters back and keeps the order; the settings outlive a visit elsewhere.
    await page.locator('.qm-empty').getByRole('button', { name: 'Limpar filtros' }).click();
    await expect.poll(() => cards(page).count(), POLL).toBe(20);
    expect(await page.getByLabel('Ordenar por').inputValue()).toBe('name-asc');
    expect(await page.getByRole('tab', { name: /Todos/ }).getAttribute('aria-selected')).toBe('true');
    await page.getByLabel('Ordenar por').selectOption({ label: 'Nome: Z–A' });
    await search.fill('processo');
    await openView(page, 'processes');
    await openView(page, 'cases');
    await expect.poll(() => titles(page), POLL).toHaveLength(20);
    expect(await search.inputValue()).toBe('processo');
    expect((await titles(page))[0]).toBe('Processo T');
    await scenario.close();
  });
});

describe('import by bar registration', () => {
  const failure = (status: number, code: string, message = 'Falhou.') => ({ status, body: { code, message } });

  it('waits 30 seconds only after "provider_rate_limited", and shows the table text for other refusals', async () => {
    const scenario = await openCases(() => {}, { clock: true });
    const { page } = scenario;
    const button = page.locator('.qm-cases-source button');
    await expect.poll(() => button.textContent(), POLL).toBe('Atualizar Processos');

    suite.harness.service.answer('importCasesFromOab', failure(500, 'provider_rate_limited'));
    await pauseClockSoon(page);
    await button.click();
    await expect.poll(() => button.textContent(), POLL).toBe('Aguarde 30 s');
    expect(await button.isDisabled()).toBe(true);
    expect(await page.locator('.qm-legal-warning').textContent()).toBe(
      'A fonte limitou as consultas agora. Aguarde 30 s para tentar de novo.',
    );
    await page.clock.runFor(1000);
    await expect.poll(() => button.textContent(), POLL).toBe('Aguarde 29 s');
    // A press while waiting sends nothing.
    await button.click({ force: true });
    await page.clock.runFor(28_000);
    await expect.poll(() => button.textContent(), POLL).toBe('Aguarde 1 s');
    await page.clock.runFor(1000);
    await expect.poll(() => button.textContent(), POLL).toBe('Atualizar Processos');
    expect(suite.harness.service.requestsOf('importCasesFromOab')).toHaveLength(1);
    expect(suite.harness.service.requestsOf('importCasesFromOab')[0]?.body).toBe('{}');

    const refusals: [ReturnType<typeof failure>, string][] = [
      [failure(429, 'too_many'), 'O limite de consultas do provedor foi atingido. Aguarde a contagem e tente de novo.'],
      [failure(404, 'not_found'), 'A API em uso ainda não tem a importação de casos — ela chega com a próxima implantação da API.'],
      [failure(400, 'bad', 'OAB sem processos ativos.'), 'OAB sem processos ativos.'],
      [failure(500, 'invalid_subject_query'), 'OAB inválida. Informe o número e a UF — por exemplo, 123456/SP.'],
      [failure(502, 'x'), 'A fonte de processos está indisponível agora. Tente novamente mais tarde.'],
      [failure(500, 'boom'), 'Não foi possível importar os processos. Verifique a API e a rede.'],
    ];
    for (const [reply, text] of refusals) {
      suite.harness.service.answer('importCasesFromOab', reply);
      await button.click();
      await expect.poll(() => page.locator('.qm-legal-alert').textContent(), POLL).toBe(text);
      expect(await button.textContent()).toBe('Atualizar Processos');
      expect(await button.isDisabled()).toBe(false);
    }

    // Success reloads the list and reports both counts with their plurals.
    suite.harness.service.answer('importCasesFromOab', { status: 200, body: { result: { imported: 1, updated: 2, truncated: true } } });
    const listsBefore = suite.harness.service.requestsOf('listCases').length;
    await button.click();
    await expect.poll(() => page.locator('.qm-legal-success').textContent(), POLL).toBe(
      'Atualização concluída — 1 novo caso, 2 já estavam no Quillmora.',
    );
    expect(await page.locator('.qm-legal-warning').textContent()).toContain('A fonte tem mais processos');
    await expect.poll(() => suite.harness.service.requestsOf('listCases').length, POLL).toBe(listsBefore + 1);
    await scenario.close();
  });

  it('without oabState disables the import and says why', async () => {
    const scenario = await openCases(() => {
      const profile = suite.harness.service.state.profiles.get(MAIN_USER.uid);
      if (profile) profile.oabState = null;
      suite.harness.service.state.cases = [];
    });
    const { page } = scenario;
    expect(await page.locator('.qm-cases-source p').textContent()).toMatch(/^Nenhuma inscrição na OAB foi encontrada/);
    expect(await page.locator('.qm-cases-source button').isDisabled()).toBe(true);
    expect(await page.locator('.qm-empty p').textContent()).toMatch(/^Conclua o onboarding com o seu número/);
    await scenario.close();
  });
});

describe('add by CNJ', () => {
  it('refuses wrong check digits in the page and sends a valid number as its 20 digits', async () => {
    const scenario = await openCases(() => {});
    const { page } = scenario;
    const input = page.getByLabel('Número do processo (CNJ) para adicionar um caso');
    const submit = page.getByRole('button', { name: 'Adicionar caso' });

    for (const typed of ['0000000-00.0000.0.00.0000', wrongCheckCnj(77), '1234567']) {
      await input.fill(typed);
      await submit.click();
      await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe(
        'Número CNJ inválido. Confira os 20 dígitos do processo.',
      );
    }
    expect(suite.harness.service.requestsOf('importCaseByCnj')).toHaveLength(0);

    const digits = validCnj(77);
    const punctuated = `${digits.slice(0, 7)}-${digits.slice(7, 9)}.${digits.slice(9, 13)}.${digits.slice(13, 14)}.${digits.slice(14, 16)}.${digits.slice(16)}`;
    await input.fill(`  ${punctuated} `);
    await submit.click();
    await expect.poll(() => page.locator('.qm-legal-success').textContent(), POLL).toBe(
      `Caso adicionado — o processo entrou com as partes e as movimentações que a fonte trouxe. ${punctuated}`,
    );
    expect(JSON.parse(suite.harness.service.requestsOf('importCaseByCnj')[0]?.body ?? '{}')).toEqual({ cnj: digits });
    expect(await input.inputValue()).toBe('');
    await expect.poll(() => cards(page).count(), POLL).toBe(2);

    // Back on the screen, a case added while the screen's first read is on its way stays when that read answers last.
    const list = heldOnce((request: OperationRequest<'listCases'>) => suite.harness.service.state.handlers.listCases(request));
    suite.harness.service.answer('listCases', list.route);
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await page.locator('.qm-page[data-view="cases"]').waitFor({ state: 'detached', ...POLL });
    const first = list.hold();
    await openView(page, 'cases');
    const added = cards(page).filter({ hasText: validCnj(78).slice(0, 7) });
    await input.fill(validCnj(78));
    await submit.click();
    await added.waitFor(POLL);
    await openAndHandled(page, first, '/cases');
    expect(await added.count()).toBe(1);

    suite.harness.service.answer('importCaseByCnj', { status: 404, body: { code: 'process_not_found', message: 'x' } });
    await input.fill(digits);
    await submit.click();
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe('Processo não encontrado na fonte de dados.');
    expect(await input.inputValue()).toBe(digits);
    await scenario.close();
  });
});

describe('archive and restore', () => {
  it('replaces the case in place, moves it between the tab counts and reloads nothing', async () => {
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = [
        caseRecord({ id: 'one', title: 'Primeiro' }, 0),
        caseRecord({ id: 'two', title: 'Segundo' }, 1),
        caseRecord({ id: 'old', title: 'Antigo', archivedAt: '2025-02-01T00:00:00Z' }, 2),
      ];
    });
    const { page } = scenario;
    const tabCount = (name: string) => page.getByRole('tab', { name: new RegExp(name) }).locator('.qm-tab-count').textContent();
    await page.getByRole('tab', { name: /Ativos/ }).click();
    await expect.poll(() => titles(page), POLL).toHaveLength(2);
    const listsBefore = suite.harness.service.requestsOf('listCases').length;

    await page.getByRole('button', { name: 'Arquivar caso Primeiro' }).click();
    await expect.poll(() => titles(page), POLL).toEqual(['Segundo']);
    expect([await tabCount('Ativos'), await tabCount('Arquivados')]).toEqual(['1', '2']);

    await page.getByRole('tab', { name: /Arquivados/ }).click();
    await expect.poll(() => titles(page), POLL).toHaveLength(2);
    expect(await page.locator('.qm-case-card[data-case="one"] .qm-badge').textContent()).toBe('Arquivado');
    await page.getByRole('button', { name: 'Restaurar caso Antigo' }).click();
    await expect.poll(() => titles(page), POLL).toEqual(['Primeiro']);
    expect(suite.harness.service.requestsOf('listCases').length).toBe(listsBefore);

    suite.harness.service.answer('archiveCase', { status: 500, body: { code: 'boom', message: 'x' } });
    await page.getByRole('tab', { name: /Todos/ }).click();
    await page.getByRole('button', { name: 'Arquivar caso Segundo' }).click();
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe(
      'Não foi possível alterar o status do caso. Verifique a API e a rede.',
    );
    await scenario.close();
  });
});

describe('archive while the list is read again', () => {
  it('keeps an archiving and a restoration confirmed while a list read begun before them is on its way', async () => {
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = [
        caseRecord({ id: 'one', title: 'Primeiro' }, 0),
        caseRecord({ id: 'old', title: 'Antigo', archivedAt: '2025-02-01T00:00:00Z' }, 1),
      ];
    }, { clock: true });
    const { page } = scenario;
    // The held answer stays within the request's time limit however slow the machine.
    await pauseClockSoon(page);
    // The read that follows an addition answers after the archiving and the restoration made meanwhile.
    const afterAddition = holdReadAfterWrite(suite.harness.service, 'listCases', 'importCaseByCnj');
    await page.getByLabel('Número do processo (CNJ) para adicionar um caso').fill(validCnj(91));
    await page.getByRole('button', { name: 'Adicionar caso' }).click();
    await page.locator('.qm-legal-success').waitFor(POLL);
    await page.getByRole('button', { name: 'Arquivar caso Primeiro' }).click();
    await page.getByRole('button', { name: 'Restaurar caso Primeiro' }).waitFor(POLL);
    await page.getByRole('button', { name: 'Restaurar caso Antigo' }).click();
    await page.getByRole('button', { name: 'Arquivar caso Antigo' }).waitFor(POLL);
    await openAndHandled(page, afterAddition(), '/cases');
    expect(await page.getByRole('button', { name: 'Restaurar caso Primeiro' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Arquivar caso Antigo' }).count()).toBe(1);
    // What the read brought still shows: the added case.
    await expect.poll(() => cards(page).count(), POLL).toBe(3);
    await scenario.close();
  });
});

describe('case detail', () => {
  it('opens the stored parties and movements once, shows a failure in the card, and passes the accessibility check', async () => {
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = [caseRecord({ id: 'p', title: 'Com processo' }, 0), caseRecord({ id: 'n', title: 'Sem processo', process: false }, 1)];
      suite.harness.service.state.deadlines = [deadline({ id: 'd', caseId: 'p', daysRemaining: -3 })];
    });
    const { page } = scenario;
    expect(await page.locator('.qm-case-card[data-case="n"] .qm-case-toggle').isDisabled()).toBe(true);
    expect(await facts(page, 'n')).toBe('Última movimentação: —');
    expect(await facts(page, 'p')).toBe(
      'Última movimentação: 01/03/2025 · 12 movimentações · 2 partes · 2 guardadas · Prazo: venceu há 3 dia(s)',
    );
    expect(await page.locator('.qm-case-card[data-case="p"] .qm-case-court').textContent()).toBe(
      'TJSP — 2ª Vara Cível do Foro Central · SP',
    );

    const head = page.locator('.qm-case-card[data-case="p"] .qm-case-toggle');
    await head.click();
    const body = page.locator('.qm-case-card[data-case="p"] .qm-case-body');
    await body.locator('.qm-legal-detail').waitFor(POLL);
    const entries = (await body.locator('.qm-legal-entry').allInnerTexts()).map((text) => text.replace(/\n+/g, '\n'));
    expect(entries[0]).toBe('Maria da Silva · 123.456.789-00 · Pessoa física\nAutora (Polo ativo) — representado por Ana Souza, Bruno Lima');
    expect(entries[1]).toBe('Banco Exemplo S.A. · Pessoa jurídica\nPapel não informado pela fonte');
    expect(entries[2]).toBe('01/03/2025 · Despacho · DJE\nIntime-se a parte autora.');
    expect(entries[3]).toBe('10/02/2025');
    expect(await body.locator('.qm-legal-note').textContent()).toBe(
      'Guardadas: 2 de 12 que a fonte declara — a primeira consulta traz as mais recentes, não a história inteira.',
    );
    expect(await seriousViolations(page, '.qm-page[data-view="cases"]')).toEqual([]);

    // Closing and opening again fetches nothing new.
    await head.click();
    await head.click();
    await body.locator('.qm-legal-detail').waitFor(POLL);
    expect(suite.harness.service.requestsOf('getCaseDetail')).toHaveLength(1);
    scenario.consoleErrors.length = 0;

    // A 401 on the detail stays in the card: the session goes on.
    suite.harness.service.state.cases[0] = caseRecord({ id: 'p2', title: 'Outro' }, 2);
    suite.harness.service.answer('getCaseDetail', { status: 401, body: { code: 'unauthenticated', message: 'x' } });
    await page.getByRole('button', { name: 'Arquivar caso Sem processo' }).click();
    await page.getByLabel('Número do processo (CNJ) para adicionar um caso').fill(validCnj(5));
    await page.getByRole('button', { name: 'Adicionar caso' }).click();
    const other = page.locator('.qm-case-card[data-case="p2"] .qm-case-toggle');
    await other.click();
    await expect.poll(() => page.locator('.qm-case-card[data-case="p2"] .qm-case-body').textContent(), POLL).toBe(
      'Não foi possível abrir o detalhe do processo. Verifique a API e a rede.',
    );
    expect(await page.locator('.qm-shell').count()).toBe(1);
    await scenario.close();
  });
});

describe('a case the service sends without a process', () => {
  it('is listed, and archiving and restoring it succeed', async () => {
    // A case with no stored process may come without the member at all.
    const withoutNone = <C extends { process: unknown }>(record: C) =>
      record.process === null ? Object.fromEntries(Object.entries(record).filter(([key]) => key !== 'process')) : record;
    const scenario = await openCases(() => {
      suite.harness.service.state.cases = [
        caseRecord({ id: 'full', title: 'Com processo' }, 0),
        caseRecord({ id: 'bare', title: 'Sem processo', process: false }, 1),
      ];
      suite.harness.service
        .sendsAs('listCases', ({ cases }) => ({ cases: cases.map(withoutNone) }))
        .sendsAs('archiveCase', (answer) => ({ case: withoutNone(answer.case) }))
        .sendsAs('restoreCase', (answer) => ({ case: withoutNone(answer.case) }));
    });
    const { page } = scenario;
    await expect.poll(() => titles(page), POLL).toEqual(['Sem processo', 'Com processo']);
    expect(await facts(page, 'bare')).toBe('Última movimentação: —');
    expect(await page.locator('.qm-case-card[data-case="bare"] .qm-case-toggle').isDisabled()).toBe(true);

    await page.getByRole('button', { name: 'Arquivar caso Sem processo' }).click();
    await page.getByRole('button', { name: 'Restaurar caso Sem processo' }).waitFor(POLL);
    expect(await page.locator('.qm-case-card[data-case="bare"] .qm-badge').textContent()).toBe('Arquivado');
    await page.getByRole('button', { name: 'Restaurar caso Sem processo' }).click();
    await page.getByRole('button', { name: 'Arquivar caso Sem processo' }).waitFor(POLL);
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(suite.harness.service.state.cases.find((c) => c.id === 'bare')?.archivedAt).toBeNull();
    await scenario.close();
  });
});

// The processes and clients screens in Chromium against the fake service: the CNJ lookup (check digits refused in
// the page, the number sent as typed, the context panel's last process kept on a failure), the process card, the
// party listing with its plurals and empty states, and the accessibility check of both.
import { describe, expect, it } from 'vitest';
import { processRecord, validCnj, wrongCheckCnj } from './harness/fake-legal';
import { openMainPage } from './harness/flows';
import { seriousViolations } from './harness/accessibility';
import { gate, openAndHandled } from './harness/late-answers';
import { harnessForFile, openView } from './harness/legal-checks';

const POLL = { timeout: 20_000 };
const suite = harnessForFile();

const punctuated = (d: string) =>
  `${d.slice(0, 7)}-${d.slice(7, 9)}.${d.slice(9, 13)}.${d.slice(13, 14)}.${d.slice(14, 16)}.${d.slice(16)}`;

describe('process lookup', () => {
  it('refuses bad check digits in the page, sends a valid number as typed, and keeps the last process on a failure', async () => {
    const known = validCnj(4242);
    const scenario = await openMainPage(suite.harness, {
      arrange: () => suite.harness.service.state.processes.set(known, processRecord(known)),
    });
    const { page } = scenario;
    await openView(page, 'processes');
    const input = page.getByLabel('Número CNJ do processo');
    const submit = page.getByRole('button', { name: 'Consultar' });
    const alert = page.getByRole('alert');

    await input.fill('   ');
    expect(await submit.isDisabled()).toBe(true);
    for (const typed of [wrongCheckCnj(4242), known.slice(0, 19)]) {
      await input.fill(typed);
      await submit.click();
      await expect.poll(() => alert.textContent(), POLL).toBe('Número CNJ inválido. Confira os 20 dígitos do processo.');
    }
    expect(suite.harness.service.requestsOf('lookupProcess')).toHaveLength(0);

    await input.fill(` ${punctuated(known)}  `);
    await submit.click();
    const card = page.locator('article.qm-card');
    await card.waitFor(POLL);
    expect(JSON.parse(suite.harness.service.requestsOf('lookupProcess')[0]?.body ?? '{}')).toEqual({ cnj: punctuated(known) });
    expect(await card.locator('.qm-process-cnj').textContent()).toBe(punctuated(known));
    expect(await card.locator('.qm-process-facts').innerText()).toMatch(/Última movimentação: 01\/03\/2025\s+Movimentações: 42/);
    const parties = (await card.locator('.qm-legal-entry').allInnerTexts()).map((text) => text.replace(/\n+/g, '\n'));
    expect(parties.slice(0, 3)).toEqual([
      'Maria da Silva\n123.456.789-00 · Autora (polo ativo) · Reconvinda (polo passivo)\nAdvogados: Ana Souza',
      'Banco Exemplo S.A.\nRéu (polo passivo)',
      'Ministério Público',
    ]);
    expect(parties[3]).toBe('01/03/2025\nDespacho\nDesigno audiência de conciliação.\nFonte: DJE');
    expect(parties[4]).toBe('—');
    expect(await seriousViolations(page, '.qm-page[data-view="processes"]')).toEqual([]);
    // The context panel shows the process looked up (its number in display form).
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await expect.poll(() => page.locator('.qm-context').textContent(), POLL).toContain(punctuated(known));
    await openView(page, 'processes');

    // Failures clear the card and show the table's text; the context panel keeps the earlier process.
    const failures: [Parameters<typeof suite.harness.service.answer>[1], string][] = [
      [{ status: 404, body: { code: 'process_not_found', message: 'x' } }, 'Processo não encontrado na fonte de dados.'],
      [{ status: 500, body: { code: 'provider_rate_limited', message: 'x' } }, 'Muitas consultas em sequência. Aguarde um momento e tente de novo.'],
      [{ status: 502, body: { code: 'x', message: 'x' } }, 'A fonte de processos está indisponível agora. Tente novamente mais tarde.'],
    ];
    await input.fill(known);
    await submit.click();
    await card.waitFor(POLL);
    for (const [reply, text] of failures) {
      suite.harness.service.answer('lookupProcess', reply as never);
      await submit.click();
      await expect.poll(() => alert.textContent(), POLL).toBe(text);
      expect(await card.count()).toBe(0);
    }
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await expect.poll(() => page.locator('.qm-context').textContent(), POLL).toContain(punctuated(known));
    await scenario.close();
  });

  it('says the service could not be reached when the lookup times out', async () => {
    const known = validCnj(7);
    const scenario = await openMainPage(suite.harness, { clock: true });
    const { page } = scenario;
    await openView(page, 'processes');
    suite.harness.service.answer('lookupProcess', { status: 200, delayMs: Infinity });
    await page.getByLabel('Número CNJ do processo').fill(known);
    await page.getByRole('button', { name: 'Consultar' }).click();
    await expect.poll(() => page.getByRole('button', { name: 'Consultando…' }).isDisabled(), POLL).toBe(true);
    // Pressing Enter again while a lookup runs sends nothing more.
    await page.getByRole('button', { name: 'Consultando…' }).click({ force: true });
    await page.clock.fastForward(10 * 60_000);
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe(
      'Não foi possível falar com o serviço. Verifique a API e a rede.',
    );
    expect(suite.harness.service.requestsOf('lookupProcess')).toHaveLength(1);
    await scenario.close();
  });
});

describe('clients', () => {
  it('lists the parties with their cases, words the singulars, and retries only when asked', async () => {
    const cnj = validCnj(31);
    const scenario = await openMainPage(suite.harness, {
      arrange: () => {
        suite.harness.service.answer('listCaseParties', {
          status: 200,
          body: {
            parties: [
              {
                name: 'Maria da Silva',
                cases: [
                  { caseId: 'a', cnj, title: null, pole: 'ATIVO' },
                  { caseId: 'a', cnj, title: null, pole: 'PASSIVO' },
                  { caseId: 'b', cnj, title: 'Silva vs. Banco', pole: 'TERCEIRO' },
                  { caseId: 'c', cnj, title: 'Sem polo', pole: null },
                ],
              },
            ],
            casesRead: 1,
          },
        });
      },
    });
    const { page } = scenario;
    await openView(page, 'clients');
    await page.locator('.qm-legal-entry').waitFor(POLL);
    expect(await page.locator('.qm-page[data-view="clients"] .qm-case-court').textContent()).toBe(
      '1 parte em 1 processo importado — os nomes são os títulos que o tribunal sumarizou.',
    );
    expect(await page.locator('.qm-client-case').allTextContents()).toEqual([
      `Polo ativo Processo ${punctuated(cnj)} · ${punctuated(cnj)}`,
      `Polo passivo Processo ${punctuated(cnj)} · ${punctuated(cnj)}`,
      `TERCEIRO Silva vs. Banco · ${punctuated(cnj)}`,
      `Sem polo · ${punctuated(cnj)}`,
    ]);
    expect(await seriousViolations(page, '.qm-page[data-view="clients"]')).toEqual([]);

    // A failure offers the retry; nothing is asked again until it is pressed.
    suite.harness.service.answer('listCaseParties', { status: 500, body: { code: 'boom', message: 'x' } });
    await page.locator('.qm-nav-item[data-view="home"]').click();
    await openView(page, 'clients');
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe(
      'Não foi possível carregar as partes. Verifique a API e a rede.',
    );
    // Pressed twice, the first retry failing only after the second brought the list: the list stays, no alert.
    const asked = suite.harness.service.requestsOf('listCaseParties').length;
    const firstRetry = gate();
    suite.harness.service.answer('listCaseParties', async () => {
      if (suite.harness.service.requestsOf('listCaseParties').length > asked + 1) return { parties: [], casesRead: 3 };
      await firstRetry.passed;
      return { status: 500, body: { code: 'boom', message: 'x' } };
    });
    const retry = page.getByRole('button', { name: 'Tentar de novo' });
    await retry.click();
    await expect.poll(() => suite.harness.service.requestsOf('listCaseParties').length, POLL).toBe(asked + 1);
    await retry.click();
    await page.getByText('Nenhuma parte ainda').waitFor(POLL);
    await openAndHandled(page, firstRetry, '/cases/parties');
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await page.locator('.qm-empty p').textContent()).toMatch(/^Os processos importados não trouxeram nomes de partes/);
    expect(suite.harness.service.requestsOf('listCaseParties').length).toBe(asked + 2);
    await scenario.close();
  });
});

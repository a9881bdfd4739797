// The certificate card in Chromium against the fakes: registration as a multipart form whose password is never kept,
// the validity summary, a row's detail with its authentications, the two-factor setup (courts answered out of order,
// the key sent as typed), the not-found rule, and court records from request to a saved document.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { daysFromToday } from './harness/fake-office';
import type { OperationRequest } from './harness/fake-service-state';
import { openMainPage, type MainPageOptions, pauseClockSoon } from './harness/flows';
import { PagesHarness } from './harness/index';
import { gate, heldOnce, openAndHandled } from './harness/late-answers';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

async function openCertificates(options: MainPageOptions = {}) {
  const scenario = await openMainPage(harness, options);
  await scenario.page.locator('.qm-shell').waitFor(POLL);
  await scenario.page.locator('.qm-nav-item[data-view="settings"]').click();
  const card = scenario.page.locator('.qm-settings-card', {
    has: scenario.page.getByRole('heading', { name: 'Certificado digital', exact: true }),
  });
  await card.locator('.qm-cert-summary').waitFor(POLL);
  return { scenario, page: scenario.page, card };
}

const summaryOf = async (card: ReturnType<Page['locator']>) => card.locator('.qm-cert-summary').textContent();

describe('certificate card', () => {
  it('registers a certificate as a multipart form and never keeps the password', async () => {
    const { scenario, card } = await openCertificates();
    expect(await summaryOf(card)).toBe('NenhumNenhum certificado registrado ainda.');
    const password = card.getByLabel('Senha do certificado');
    const register = card.getByRole('button', { name: 'Registrar certificado' });
    await card.getByLabel('Arquivo do certificado (.pfx ou .p12, até 2 MB)').setInputFiles({
      name: 'ana.pfx',
      mimeType: 'application/x-pkcs12',
      buffer: Buffer.from('PFX-DA-ANA-SOUZA'),
    });
    expect(await register.isDisabled()).toBe(true);

    // The provider refuses first: its words are translated and the password stays typed for the next attempt.
    harness.service.answer('uploadCertificate', {
      status: 422,
      body: { code: 'validation_error', message: 'the Escavador API rejected the file' },
    });
    await password.fill('senha-do-pfx');
    await register.click();
    await expect.poll(() => card.getByRole('alert').first().textContent(), POLL).toBe(
      'O Escavador recusou o certificado. Confira o arquivo e a senha e tente de novo.',
    );
    expect(await password.inputValue()).toBe('senha-do-pfx');

    harness.service.reset();
    harness.service.state.certificates = [];
    await register.click();
    await expect.poll(() => card.getByRole('status').first().textContent(), POLL).toBe(
      'Certificado "Titular de PFX-DA-ANA-S" registrado com sucesso.',
    );
    const sent = harness.service.requestsOf('uploadCertificate')[0];
    expect(sent?.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(sent?.body).toContain('name="certificado"; filename="ana.pfx"');
    expect(sent?.body).toContain('name="senha"\r\n\r\nsenha-do-pfx');
    expect(await password.inputValue()).toBe('');
    await expect.poll(() => card.locator('.qm-cert-row').count(), POLL).toBe(1);
    expect(await card.locator('.qm-settings-card-head .qm-badge').first().textContent()).toBe('1 registrado');
    expect(scenario.consoleMessages.join('\n')).not.toContain('senha-do-pfx');
    expect(await seriousViolations(scenario.page, '.qm-settings-column')).toEqual([]);
    await scenario.close();
  });

  it('sums up validity by the worst certificate and the earliest date', async () => {
    const { scenario, card } = await openCertificates({
      arrange: () => {
        harness.service.state.certificates = [
          { id: 'a', nome: 'A', cpf: null, expira_em: daysFromToday(31), autenticacoes: [] },
          { id: 'b', nome: 'B', cpf: '1', expira_em: daysFromToday(0, 23), autenticacoes: [] },
          { id: 'c', nome: null, cpf: null, expira_em: null, autenticacoes: [] },
        ];
      },
    });
    await expect.poll(() => card.locator('.qm-cert-row').count(), POLL).toBe(3);
    expect(await summaryOf(card)).toMatch(/^ExpirandoO certificado expira em \d\d\/\d\d\/\d{4} — faltam 0 dias\. Renove-o no emissor e registre o novo\.$/);
    expect(await card.locator('.qm-cert-row .qm-badge').allTextContents()).toEqual(['Expira em 0 dias']);
    expect(await card.locator('.qm-cert-row').nth(2).textContent()).toContain('Validade não informada');
    expect(await card.locator('.qm-cert-row').nth(2).textContent()).toContain('Certificado sem nome');
    await scenario.close();
  });

  it('sets up two-factor authentication: only the last court chosen counts, the key goes out as typed', async () => {
    const { scenario, page, card } = await openCertificates({
      arrange: () => {
        harness.service.state.certificates = [
          {
            id: 'cert-1',
            nome: 'ANA',
            cpf: '123',
            expira_em: daysFromToday(200),
            autenticacoes: [{ id: 'auth-esaj', tribunal: 'TJSP', sistema: 'ESAJ', criado_em: '2025-02-10', atualizado_em: null }],
          },
        ];
      },
    });
    let releaseFirst = () => {};
    const firstHeld = new Promise<void>((resolve) => (releaseFirst = resolve));
    harness.service
      .answer('listTribunais', { status: 200, body: { items: [{ sigla: 'TJSP', nome: 'Tribunal de Justiça de São Paulo' }, { sigla: 'TRF3', nome: null }] } })
      .answer('listSistemas', async ({ query }) => {
        if (query.get('tribunal') === 'TJSP') {
          await firstHeld;
          return { items: [{ sistema_nome: 'ESAJ' }] };
        }
        return { items: [{ sistema_nome: 'PJE' }, { sistema_nome: 'EPROC' }] };
      });
    await card.getByRole('button', { name: /ANA/ }).click();
    await card.getByText('TJSP · ESAJ — desde 10/02/2025').waitFor(POLL);

    const court = card.getByLabel('Tribunal da autenticação');
    await expect.poll(() => court.isDisabled(), POLL).toBe(false);
    await court.selectOption('TJSP');
    await court.selectOption('TRF3');
    await card.getByLabel('Sistema PJE').waitFor(POLL);
    releaseFirst();
    await expect.poll(() => harness.service.requestsOf('listSistemas').length, POLL).toBe(2);
    expect(new URLSearchParams(harness.service.requestsOf('listSistemas')[1]?.query).get('utiliza_2fa')).toBe('true');
    await card.getByLabel('Sistema EPROC').check();
    await card.getByLabel('Sistema PJE').check();
    expect(await card.getByLabel('Sistema ESAJ').count()).toBe(0);

    const key = card.getByLabel('Chave 2FA (Base32 do QR de MFA)');
    const configure = card.getByRole('button', { name: 'Configurar autenticação' });
    await key.fill('jbsw y3dp ehpk 3pxp');
    await configure.click();
    expect(await card.getByRole('alert').first().textContent()).toBe(
      'A chave 2FA deve estar em Base32: letras A–Z e números 2–7, com 16 a 64 caracteres.',
    );
    expect(harness.service.requestsOf('upsertAuthentications')).toHaveLength(0);
    await key.fill('JBSW Y3DP EHPK 3PXP');
    // Refused by the provider first: the key stays typed; taken the second time, the field is emptied.
    harness.service.answer('upsertAuthentications', { status: 502, body: { code: 'provider_unavailable', message: 'x' } });
    await configure.click();
    await expect.poll(() => card.getByRole('alert').first().textContent(), POLL).toBe(
      'O serviço de certificados está indisponível agora. Tente novamente mais tarde.',
    );
    expect(await key.inputValue()).toBe('JBSW Y3DP EHPK 3PXP');
    harness.service.answer('upsertAuthentications', (request) => harness.service.state.handlers.upsertAuthentications(request));
    await configure.click();
    await expect.poll(() => card.getByRole('status').first().textContent(), POLL).toBe('Autenticação configurada para TRF3.');
    expect(harness.service.requestsOf('upsertAuthentications')[1]?.body).toBe(
      '{"tribunal":"TRF3","sistemas":["EPROC","PJE"],"secret_2fa":"JBSW Y3DP EHPK 3PXP"}',
    );
    expect(await key.inputValue()).toBe('');
    await card.getByText('TRF3 · PJE', { exact: false }).first().waitFor(POLL);
    expect(scenario.consoleMessages.join('\n')).not.toContain('Y3DP');

    // Removing an authentication takes two steps.
    const first = card.locator('.qm-cert-detail li', { hasText: 'TJSP · ESAJ' });
    await first.getByRole('button', { name: 'Remover' }).click();
    await first.getByRole('button', { name: 'Confirmar remoção' }).click();
    await expect.poll(() => harness.service.requestsOf('removeAuthentication').length, POLL).toBe(1);
    await expect.poll(() => card.getByText('TJSP · ESAJ').count(), POLL).toBe(0);
    expect(harness.service.requestsOf('removeAuthentication')[0]?.path).toBe('/certificates/cert-1/authentications/auth-esaj');
    expect(await page.locator('.qm-settings-card').count()).toBe(10);
    await scenario.close();
  });

  it('closes a row whose certificate is gone and reads the list again', async () => {
    const { scenario, card } = await openCertificates({
      arrange: () => {
        harness.service.state.certificates = [{ id: 'gone', nome: 'ANA', cpf: null, expira_em: null, autenticacoes: [] }];
      },
    });
    await card.locator('.qm-cert-row').waitFor(POLL);
    const readsBefore = harness.service.requestsOf('listCertificates').length;
    harness.service.answer('getCertificate', { status: 404, body: { code: 'certificate_not_found', message: 'x' } });
    harness.service.state.certificates = [];
    await card.getByRole('button', { name: /ANA/ }).click();
    await expect.poll(() => card.getByRole('alert').first().textContent(), POLL).toBe(
      'Certificado não encontrado — a lista será atualizada.',
    );
    // In a development build the screen's first read may go out twice, the second one late: the list emptied on the
    // service shows that a read went out after the refusal.
    await expect.poll(() => harness.service.requestsOf('listCertificates').length, POLL).toBeGreaterThan(readsBefore);
    await expect.poll(() => summaryOf(card), POLL).toBe('NenhumNenhum certificado registrado ainda.');
    // The row has left with the list read again; the card still says why.
    expect(await card.getByRole('alert').first().textContent()).toBe('Certificado não encontrado — a lista será atualizada.');
    await scenario.close();
  });

  it('requests court records, checks the status by hand and saves a document under its file name', async () => {
    const { scenario, page, card } = await openCertificates();
    const cnj = card.getByLabel('CNJ do processo para autos');
    harness.service.answer('requestAutos', { status: 402, body: { code: 'insufficient_credits', message: 'x' } });
    await cnj.fill(' 0001234-56.2024.8.26.0100 ');
    await card.getByRole('button', { name: 'Solicitar autos' }).click();
    await expect.poll(() => card.getByRole('alert').first().textContent(), POLL).toBe(
      'Sem saldo de créditos na API do Escavador. Recarregue os créditos e tente de novo.',
    );

    harness.service.reset();
    await card.getByRole('button', { name: 'Solicitar autos' }).click();
    await expect.poll(() => card.locator('.qm-cert-status').textContent(), POLL).toMatch(
      /^PendenteSolicitação registrada\. · Última verificação: \d\d:\d\d:\d\dVerificar status$/,
    );
    expect(harness.service.requestsOf('requestAutos')[0]?.path).toBe('/certificates/autos/0001234-56.2024.8.26.0100/solicitar');
    await card.getByRole('button', { name: 'Verificar status' }).click();
    await card.getByText('Petição inicial').waitFor(POLL);
    expect(await card.locator('.qm-cert-status .qm-badge').textContent()).toBe('Sucesso');

    const download = page.waitForEvent('download');
    await card.getByRole('button', { name: 'Baixar' }).click();
    expect((await download).suggestedFilename()).toBe('Petição inicial.pdf');
    await scenario.close();
  });

  it('lists, opens and removes certificates and authentications, and saves court records, whose ids are numbers', async () => {
    const cnj = '0001234-56.2024.8.26.0100';
    const service = harness.service;
    const { scenario, page, card } = await openCertificates({
      arrange: () => {
        service.state.certificates = [
          {
            id: '3',
            nome: 'ANA SOUZA',
            cpf: null,
            expira_em: null,
            autenticacoes: [{ id: '7', tribunal: 'TJSP', sistema: 'ESAJ', criado_em: null, atualizado_em: null }],
          },
        ];
        service.state.autos.set(cnj, { status: 'SUCESSO', documents: [{ id: '7', nome: '', bytes: new TextEncoder().encode('%PDF-1.4') }] });
        service
          .answer('requestAutos', { status: 200, body: { status: 'SUCESSO', mensagem: null } })
          .sendsAs('listCertificates', ({ items }) => ({ items: items.map((c) => ({ ...c, id: Number(c.id) })) }))
          .sendsAs('getCertificate', (detail) => ({ ...detail, autenticacoes: detail.autenticacoes.map((a) => ({ ...a, id: Number(a.id) })) }))
          .sendsAs('listAutosDocuments', ({ items }) => ({ items: items.map((d) => ({ id: Number(d.id), nome: null })) }));
      },
    });
    await expect.poll(() => card.locator('.qm-cert-row').count(), POLL).toBe(1);
    await card.getByRole('button', { name: /ANA SOUZA/ }).click();
    const authentication = card.locator('.qm-cert-detail li', { hasText: 'TJSP · ESAJ' });
    await authentication.getByRole('button', { name: 'Remover' }).click();
    await authentication.getByRole('button', { name: 'Confirmar remoção' }).click();
    await card.getByText('Nenhuma autenticação de tribunal configurada ainda.').waitFor(POLL);
    expect(service.requestsOf('removeAuthentication').map((r) => r.path)).toEqual(['/certificates/3/authentications/7']);

    await card.getByLabel('CNJ do processo para autos').fill(cnj);
    await card.getByRole('button', { name: 'Solicitar autos' }).click();
    await card.getByText('Documento 7').waitFor(POLL);
    expect(await card.getByText('Nenhum documento no autos.').count()).toBe(0);
    const download = page.waitForEvent('download');
    await card.getByRole('button', { name: 'Baixar' }).click();
    expect((await download).suggestedFilename()).toBe('documento-autos-7.pdf');
    expect(service.requestsOf('downloadAutosDocument').map((r) => r.path)).toEqual([`/certificates/autos/${cnj}/documentos/7`]);
    await scenario.close();
  });

  it('lists only the documents of the number last requested, whatever answers last', async () => {
    const A = '0001234-56.2024.8.26.0100';
    const B = '0009999-01.2023.8.26.0001';
    const service = harness.service;
    const documents = heldOnce((request: OperationRequest<'listAutosDocuments'>) => service.state.handlers.listAutosDocuments(request));
    const { scenario, page, card } = await openCertificates({
      clock: true,
      arrange: () => {
        for (const [number, id, nome] of [[A, 'doc-a', 'Autos de A'], [B, 'doc-b', 'Autos de B']] as const) {
          service.state.autos.set(number, { status: 'SUCESSO', documents: [{ id, nome, bytes: new TextEncoder().encode(`%PDF ${nome}`) }] });
        }
        service.answer('requestAutos', ({ params }) => ({ status: service.state.autos.get(params.cnj)?.status ?? 'PENDENTE', mensagem: null }));
        service.answer('listAutosDocuments', documents.route);
      },
    });
    // The held answers stay within the requests' time limits however slow the machine.
    await pauseClockSoon(page);
    const cnj = card.getByLabel('CNJ do processo para autos');
    const request = async (number: string) => {
      await cnj.fill(number);
      await card.getByRole('button', { name: 'Solicitar autos' }).click();
    };

    // A's documents answer after B's.
    const heldA = documents.hold();
    await request(A);
    await card.getByText('Carregando documentos…').waitFor(POLL);
    await request(B);
    await card.getByText('Autos de B').waitFor(POLL);
    await openAndHandled(page, heldA, service.requestsOf('listAutosDocuments')[0]?.path ?? '');
    expect(await card.locator('.qm-settings-list li').allTextContents()).toEqual(['Autos de BBaixar']);

    // A document of A found gone while B is requested: B's list is not replaced by A's.
    await request(A);
    await card.getByText('Autos de A').waitFor(POLL);
    const download = gate();
    service.answer('downloadAutosDocument', async () => {
      await download.passed;
      return { status: 404, body: { code: 'certificate_not_found', message: 'x' } };
    });
    await card.getByRole('button', { name: 'Baixar' }).click();
    await request(B);
    await card.getByText('Autos de B').waitFor(POLL);
    await openAndHandled(page, download, service.requestsOf('downloadAutosDocument')[0]?.path ?? '');
    await card.getByText('Documento não encontrado no autos — a lista será atualizada.').waitFor(POLL);
    expect(await card.locator('.qm-settings-list li').allTextContents()).toEqual(['Autos de BBaixar']);
    expect(service.requestsOf('listAutosDocuments').map((r) => r.path.includes(B))).toEqual([false, true, false, true]);
    await scenario.close();
  });
});

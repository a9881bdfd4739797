// The settings screen in Chromium against the fakes: the API address card's save rule, the photo's size limit at
// the byte, the e-mail card's permissions and form, and which cards end the session on a 401.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { connectedAccount, job } from './harness/fake-office';
import { openMainPage, type MainPageOptions } from './harness/flows';
import { PagesHarness } from './harness/index';
import { gate, holdEveryRead, holdReadAfterWrite, openAndHandled } from './harness/late-answers';

const POLL = { timeout: 20_000 };
const BUILD_TIME_ADDRESS = 'http://api.quillmora.test';
const OVERRIDE_KEY = 'quillmora.api_base_url_override';
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

async function openSettings(options: MainPageOptions = {}) {
  const scenario = await openMainPage(harness, options);
  await scenario.page.locator('.qm-shell').waitFor(POLL);
  await scenario.page.locator('.qm-nav-item[data-view="settings"]').click();
  await scenario.page.locator('.qm-settings-column').waitFor(POLL);
  return scenario;
}

const card = (scenario: { page: import('playwright-core').Page }, title: string) =>
  scenario.page.locator('.qm-settings-card', { has: scenario.page.getByRole('heading', { name: title, exact: true }) });

describe('settings screen', () => {
  it('shows the ten cards in order and passes the accessibility check', async () => {
    const scenario = await openSettings({ arrange: () => (harness.service.state.email = connectedAccount('contato@souza.adv.br', 'smtp_imap')) });
    const { page } = scenario;
    await card(scenario, 'Agente jurídico').getByLabel('Modelo da resposta').waitFor(POLL);
    await card(scenario, 'E-mail do escritório').getByText('contato@souza.adv.br').waitFor(POLL);
    expect(await page.locator('.qm-settings-card .qm-section-label').allTextContents()).toEqual([
      'Conexão da API',
      'Agente jurídico',
      'Seu perfil',
      'Escritório',
      'Certificado digital',
      'Contas Conectadas',
      'E-mail do escritório',
      'Calendário do escritório',
      'Ações agendadas',
      'Diagnóstico',
    ]);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);
    await scenario.close();
  });

  it('saves the API address only when it differs from the one in force, without trailing slashes', async () => {
    const scenario = await openSettings();
    const { page } = scenario;
    const api = card(scenario, 'Conexão da API');
    const field = api.getByLabel('Endereço da API');
    const save = api.getByRole('button', { name: 'Salvar conexão' });
    expect(await api.locator('.qm-badge').textContent()).toBe('Padrão da instalação');

    // No override: the installation's own address is no change.
    await field.fill(`${BUILD_TIME_ADDRESS}/`);
    expect(await save.isDisabled()).toBe(true);

    // Tested and saved without the slashes.
    await field.fill('http://127.0.0.1:9/api//');
    await api.getByRole('button', { name: 'Testar' }).click();
    await expect.poll(() => api.getByRole('alert').textContent(), POLL).toMatch(/^Sem resposta da API: /);
    await save.click();
    expect(await page.evaluate((key) => localStorage.getItem(key), OVERRIDE_KEY)).toBe('http://127.0.0.1:9/api');
    expect(await api.getByRole('status').textContent()).toBe('Conexão atualizada. As próximas requisições usam este endereço.');
    expect(await api.locator('.qm-badge').textContent()).toBe('Override deste dispositivo');
    expect(await save.isDisabled()).toBe(true);

    // An address the pages would not use is refused rather than stored and ignored.
    await field.fill('api sem esquema');
    await save.click();
    expect(await api.getByRole('alert').textContent()).toBe('Endereço recusado: use https:// (http:// só para este computador).');
    expect(await page.evaluate((key) => localStorage.getItem(key), OVERRIDE_KEY)).toBe('http://127.0.0.1:9/api');

    // With an override, the installation's address removes it.
    await field.fill(BUILD_TIME_ADDRESS);
    await save.click();
    expect(await page.evaluate((key) => localStorage.getItem(key), OVERRIDE_KEY)).toBeNull();
    expect(await api.getByRole('status').textContent()).toBe('Conexão restaurada para o padrão da instalação.');
    expect(await api.locator('.qm-badge').textContent()).toBe('Padrão da instalação');

    // The health check of the working address answers through the fake.
    await field.fill(`${BUILD_TIME_ADDRESS}///`);
    await api.getByRole('button', { name: 'Testar' }).click();
    await expect.poll(() => api.getByRole('status').textContent(), POLL).toMatch(/^A API respondeu em \d+ ms\.$/);
    await scenario.close();
  });

  it('takes a photo of exactly 5 MiB and refuses one byte more before any request', async () => {
    const scenario = await openSettings();
    const profile = card(scenario, 'Seu perfil');
    await profile.getByRole('button', { name: 'Enviar foto' }).waitFor(POLL);
    const chooser = profile.getByLabel('Foto (JPG ou PNG, até 5 MB)');
    const limit = 5 * 1024 * 1024;

    await chooser.setInputFiles({ name: 'grande.png', mimeType: 'image/png', buffer: Buffer.alloc(limit + 1) });
    expect(await profile.getByRole('alert').textContent()).toBe('A foto passa de 5 MB.');
    await chooser.setInputFiles({ name: 'foto.gif', mimeType: 'image/gif', buffer: Buffer.alloc(10) });
    expect(await profile.getByRole('alert').textContent()).toBe('A foto deve ser uma imagem JPG ou PNG.');
    expect(harness.service.requestsOf('requestAvatarCredential')).toHaveLength(0);

    await chooser.setInputFiles({ name: 'foto.png', mimeType: 'image/png', buffer: Buffer.alloc(limit) });
    await expect.poll(() => profile.locator('.qm-settings-alert, .qm-settings-notice').textContent(), POLL).toBe('Foto atualizada.');
    expect(JSON.parse(harness.service.requestsOf('requestAvatarCredential')[0]?.body ?? '{}')).toEqual({
      content_type: 'image/png',
      size_bytes: limit,
    });
    expect([...harness.service.state.storage.values()][0]?.bytes.length).toBe(limit);
    expect(await profile.getByRole('img', { name: 'Sua foto' }).count()).toBe(1);
    expect(await profile.getByRole('button', { name: 'Trocar foto' }).count()).toBe(1);
    await scenario.close();
  }, 120_000);

  it('offers to save the e-mail permissions only while a switch differs; connects with TLS and keeps a refused password typed', async () => {
    const scenario = await openSettings({
      arrange: () => (harness.service.state.email = connectedAccount('contato@souza.adv.br', 'smtp_imap')),
    });
    const email = card(scenario, 'E-mail do escritório');
    const save = email.getByRole('button', { name: 'Salvar permissões' });
    const send = email.getByRole('switch', { name: /^Enviar e-mails/ });
    await save.waitFor(POLL);
    expect(await save.isDisabled()).toBe(true);
    await send.check({ force: true });
    expect(await save.isDisabled()).toBe(false);
    await send.uncheck({ force: true });
    expect(await save.isDisabled()).toBe(true);
    await send.check({ force: true });
    await save.click();
    await expect.poll(() => email.getByRole('status').textContent(), POLL).toBe('Permissões do agente atualizadas.');
    expect(JSON.parse(harness.service.requestsOf('updateEmailPermissions')[0]?.body ?? '{}')).toEqual({
      agent_can_read: true,
      agent_can_send: true,
    });

    // Two steps to disconnect; the form comes back.
    await email.getByRole('button', { name: 'Desconectar' }).click();
    await email.getByRole('button', { name: 'Confirmar desconexão' }).click();
    await expect.poll(() => email.getByRole('status').textContent(), POLL).toBe('Conta desconectada.');

    await email.getByLabel('Endereço da conta').fill(' socia@souza.adv.br ');
    await email.getByLabel('Servidor IMAP').fill('imap.souza.adv.br');
    await email.getByLabel('Servidor SMTP').fill('smtp.souza.adv.br');
    await email.getByLabel('Porta SMTP').fill('65536');
    await email.getByLabel('Senha da conta').fill(' s3nh@ ');
    await email.getByRole('button', { name: 'Conectar conta' }).click();
    expect(await email.getByRole('alert').textContent()).toBe('As portas devem ser números entre 1 e 65535.');
    await email.getByLabel('Porta SMTP').fill('587');
    // The service refuses once: the typed password stays in the field, so only the server needs correcting.
    harness.service.answer('connectEmailAccount', { status: 502, body: { code: 'provider_unavailable', message: 'x' } });
    await email.getByRole('button', { name: 'Conectar conta' }).click();
    await expect.poll(() => email.getByRole('alert').textContent(), POLL).toBe(
      'O e-mail do escritório está indisponível agora. Tente novamente mais tarde.',
    );
    expect(await email.getByLabel('Senha da conta').inputValue()).toBe(' s3nh@ ');
    expect(JSON.parse(harness.service.requestsOf('connectEmailAccount')[0]?.body ?? '{}')).toEqual({
      email: 'socia@souza.adv.br',
      imap: { host: 'imap.souza.adv.br', port: 993, tls: true },
      smtp: { host: 'smtp.souza.adv.br', port: 587, tls: true },
      password: ' s3nh@ ',
      agent_can_read: true,
      agent_can_send: true,
    });
    expect(scenario.consoleMessages.join('\n')).not.toContain('s3nh@');
    await scenario.close();
  });

  it('keeps the e-mail account a connection brought when the first reads of the page answer after it', async () => {
    const opening = gate();
    const scenario = await openSettings({
      arrange: () =>
        harness.service.answer('getEmailAccount', async (request) => {
          const body = structuredClone(harness.service.state.handlers.getEmailAccount(request));
          await opening.passed;
          return body;
        }),
    });
    const email = card(scenario, 'E-mail do escritório');
    await email.getByLabel('Endereço da conta').fill('socia@souza.adv.br');
    await email.getByLabel('Servidor IMAP').fill('imap.souza.adv.br');
    await email.getByLabel('Servidor SMTP').fill('smtp.souza.adv.br');
    await email.getByLabel('Senha da conta').fill('s3nh@');
    await email.getByRole('button', { name: 'Conectar conta' }).click();
    const connected = email.getByText('Conectada', { exact: true });
    await connected.waitFor(POLL);
    await openAndHandled(scenario.page, opening, '/office/email', harness.service.requestsOf('getEmailAccount').length);
    expect(await connected.count()).toBe(1);
    expect(await email.getByText('socia@souza.adv.br', { exact: true }).count()).toBe(1);
    await scenario.close();
  });

  it('connects a personal account only under the custody consent, and clears the consent on disconnecting', async () => {
    const scenario = await openSettings({
      bridge: { open_external: { value: null } },
      arrange: () => {
        harness.service.state.personalCalendar = {
          email: 'ana@gmail.com',
          provider: 'google',
          agent_can_read: true,
          agent_can_send: false,
          connected_at: null,
        };
      },
    });
    const accounts = card(scenario, 'Contas Conectadas');
    const email = accounts.locator('fieldset', { hasText: 'E-mail pessoal' });
    const connect = email.getByRole('button', { name: 'Conectar Google' });
    await connect.waitFor(POLL);
    expect(await connect.isDisabled()).toBe(true);
    expect(await email.getByText('Marque o aceite para conectar.').count()).toBe(1);
    await email.getByRole('switch', { name: 'Aceito a custódia dos e-mails da conta pessoal' }).check({ force: true });
    await connect.click();
    await expect.poll(() => accounts.getByRole('status').textContent(), POLL).toBe(
      'Complete a autorização na janela do navegador — a conta aparece aqui quando o Quilla confirmar.',
    );
    expect(scenario.bridge.callsOf('open_external').map((call) => call.payload)).toEqual([
      { url: 'https://accounts.google.example/authorize?scope=mail&personal=1' },
    ]);

    const calendar = accounts.locator('fieldset', { hasText: 'Agenda pessoal' });
    expect(await calendar.textContent()).toContain('Google · leitura pelo agente: sim · escrita: não');
    await calendar.getByRole('button', { name: 'Desconectar' }).click();
    expect(await calendar.textContent()).toContain(
      'Ao desconectar, o Quilla para de ler esta conta. As cópias já custodiadas dos eventos ficam retidas no servidor até a decisão de expurgo da governança (LGPD).',
    );
    await calendar.getByRole('button', { name: 'Confirmar desconexão' }).click();
    await expect.poll(() => accounts.getByRole('status').textContent(), POLL).toBe('Sua agenda pessoal foi desconectada.');
    expect(await calendar.getByRole('switch', { name: 'Aceito a custódia dos eventos da agenda pessoal' }).isChecked()).toBe(false);
    expect(await calendar.getByRole('button', { name: 'Conectar Google' }).isDisabled()).toBe(true);
    await scenario.close();
  });

  it('keeps the newest read of the personal accounts when the read after a disconnection answers last', async () => {
    const personal = (email: string) => ({ email, provider: 'google', agent_can_read: true, agent_can_send: false, connected_at: null });
    const scenario = await openSettings({ arrange: () => (harness.service.state.personalCalendar = personal('ana@gmail.com')) });
    const accounts = card(scenario, 'Contas Conectadas');
    const calendar = accounts.locator('fieldset', { hasText: 'Agenda pessoal' });
    await calendar.getByText('ana@gmail.com').waitFor(POLL);
    // The read that follows the disconnection is held back; the account comes back under another address meanwhile.
    const first = holdReadAfterWrite(harness.service, 'getCalendarAccount', 'disconnectPersonalCalendarAccount');
    const read = harness.service.requestsOf('getCalendarAccount').length;
    await calendar.getByRole('button', { name: 'Desconectar' }).click();
    await calendar.getByRole('button', { name: 'Confirmar desconexão' }).click();
    await expect.poll(() => harness.service.requestsOf('getCalendarAccount').length, POLL).toBe(read + 1);
    harness.service.state.personalCalendar = personal('ana.nova@gmail.com');
    await accounts.getByRole('button', { name: 'Recarregar' }).click();
    const newer = calendar.getByText('ana.nova@gmail.com');
    await newer.waitFor(POLL);
    await openAndHandled(scenario.page, first(), '/office/calendar');
    expect(await newer.count()).toBe(1);
    await scenario.close();
  });

  it('shows the stored CNPJ and CEP with punctuation, writes digits only, and renames the organization', async () => {
    const scenario = await openSettings({
      arrange: () => {
        harness.service.state.officeProfile = {
          ...harness.service.state.officeProfile,
          cnpj: '12345678000195',
          cep: '0131010',
          contactEmails: ['contato@souza.adv.br'],
        };
      },
    });
    const office = card(scenario, 'Escritório');
    await expect.poll(() => office.getByLabel('CNPJ').inputValue(), POLL).toBe('12.345.678/0001-95');
    expect(await office.getByLabel('CEP').inputValue()).toBe('0131010');
    expect(await office.getByLabel('Nome do escritório').inputValue()).toBe(harness.service.state.organization.name);
    await office.getByLabel('Nome do escritório').fill('  Souza Advocacia  ');
    await office.getByLabel('E-mails de contato (separados por vírgula)').fill('a@souza.adv.br, ,b@souza.adv.br,');
    await office.getByRole('button', { name: 'Salvar escritório' }).click();
    await expect.poll(() => office.getByRole('status').textContent(), POLL).toBe('Dados do escritório salvos.');
    expect(JSON.parse(harness.service.requestsOf('updateCurrentOrganization')[0]?.body ?? '{}')).toEqual({ name: 'Souza Advocacia' });
    expect(JSON.parse(harness.service.requestsOf('writeOfficeProfile')[0]?.body ?? '{}')).toMatchObject({
      cnpj: '12345678000195',
      cep: '0131010',
      contact_emails: ['a@souza.adv.br', 'b@souza.adv.br'],
    });
    expect(await office.getByLabel('Nome do escritório').inputValue()).toBe('Souza Advocacia');
    // The shell reads the organization again without being waited for.
    await expect.poll(() => scenario.page.locator('.qm-topbar-place').textContent(), POLL).toMatch(/^Souza Advocacia\//);
    await scenario.close();
  });

  it.each([
    {
      title: 'Seu perfil',
      read: 'readProfile',
      path: '/profile',
      save: 'Salvar perfil',
      failure: 'Não foi possível carregar seu perfil agora — os campos começam vazios.',
      typed: ['Nome completo', 'Ana B. Souza'],
      stored: ['Nome profissional (como o app trata você)', 'Dra. Ana Souza'],
      written: () => harness.service.state.profileWrites.map((w) => [w.full_name, w.professional_name]),
    },
    {
      title: 'Escritório',
      read: 'readOfficeProfile',
      path: '/office-profile',
      save: 'Salvar escritório',
      failure: 'Não foi possível carregar os dados agora — os campos começam vazios.',
      typed: ['Telefone', '(11) 4000-0000'],
      stored: ['Razão social', 'Souza Advocacia Ltda.'],
      written: () => harness.service.requestsOf('writeOfficeProfile').map((r) => JSON.parse(r.body ?? '{}')).map((w) => [w.phone, w.razao_social]),
    },
  ] as const)('$title saves only after a read, keeping what was typed while it was on its way', async (row) => {
    const scenario = await openMainPage(harness, {
      arrange: () => (harness.service.state.officeProfile = { ...harness.service.state.officeProfile, razaoSocial: 'Souza Advocacia Ltda.' }),
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    // The card's first read fails: nothing stored may be written over with the empty fields.
    harness.service.answer(row.read, { status: 500, body: { code: 'internal', message: 'x' } });
    await page.locator('.qm-nav-item[data-view="settings"]').click();
    const form = card(scenario, row.title);
    await form.getByText(row.failure).waitFor(POLL);
    const save = form.getByRole('button', { name: row.save });
    expect(await save.isDisabled()).toBe(true);
    expect(row.written()).toEqual([]);

    // Read again; the lawyer types in one field while that read is on its way.
    const before = harness.service.requestsOf(row.read).length;
    const held = holdEveryRead(harness.service, row.read);
    await form.getByRole('button', { name: 'Tentar de novo' }).click();
    await expect.poll(() => harness.service.requestsOf(row.read).length, POLL).toBe(before + 1);
    await form.getByLabel(row.typed[0]).fill(row.typed[1]);
    await openAndHandled(page, held, row.path);
    expect(await form.getByLabel(row.typed[0]).inputValue()).toBe(row.typed[1]);
    expect(await form.getByLabel(row.stored[0]).inputValue()).toBe(row.stored[1]);
    expect(await form.getByText(row.failure).count()).toBe(0);
    const writesBefore = row.written().length;
    await save.click();
    await expect.poll(() => row.written().slice(writesBefore), POLL).toEqual([[row.typed[1], row.stored[1]]]);
    await scenario.close();
  });

  it('opens the calendar authorization in a new window in a browser, and saves the permissions it changed', async () => {
    const scenario = await openSettings({
      bridge: null,
      arrange: () => (harness.service.state.calendar = connectedAccount('agenda@souza.adv.br', 'microsoft')),
    });
    const calendar = card(scenario, 'Calendário do escritório');
    await calendar.getByText('Microsoft · conectada em 03/03/2025', { exact: false }).waitFor(POLL);
    await calendar.getByRole('switch', { name: /^Criar eventos/ }).check({ force: true });
    await calendar.getByRole('button', { name: 'Salvar permissões' }).click();
    await expect.poll(() => calendar.getByRole('status').textContent(), POLL).toBe('Permissões do agente atualizadas.');
    expect(harness.service.state.calendar.agent_can_send).toBe(true);

    await scenario.context.route('https://accounts.google.example/**', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html', body: '<title>Google</title>' }),
    );
    const popup = scenario.context.waitForEvent('page');
    await calendar.getByRole('button', { name: 'Google' }).click();
    const opened = await popup;
    await expect.poll(() => opened.url(), POLL).toContain('accounts.google.example/authorize?scope=calendar');
    // No way back to the page from the new window.
    expect(await opened.evaluate(() => window.opener)).toBeNull();
    await scenario.close();
  });

  it('keeps a new scheduled action when the list read after an earlier pause answers last', async () => {
    const scenario = await openSettings({
      arrange: () => {
        harness.service.state.jobs = [job('job-1')];
        harness.service.state.startConversation('case-1', 'Prazos do cliente');
      },
    });
    const jobs = card(scenario, 'Ações agendadas');
    await jobs.getByRole('button', { name: 'Pausar' }).waitFor(POLL);
    const first = holdReadAfterWrite(harness.service, 'listJobs', 'pauseJob');
    const read = harness.service.requestsOf('listJobs').length;
    await jobs.getByRole('button', { name: 'Pausar' }).click();
    await expect.poll(() => harness.service.requestsOf('listJobs').length, POLL).toBe(read + 1);
    await jobs.getByLabel('Pergunta agendada').fill('Liste os prazos da semana.');
    await jobs.getByLabel(/^Horário/).fill('0 8 * * 1');
    await jobs.getByRole('button', { name: 'Agendar ação' }).click();
    // The row in the list, not the question still in the form while it is being scheduled: once the row is in, the
    // creation (also sent to /jobs) has answered, so the one /jobs answer left to come is the held one.
    const added = jobs.getByRole('listitem').filter({ hasText: 'Liste os prazos da semana.' });
    await added.waitFor(POLL);
    await openAndHandled(scenario.page, first(), '/jobs');
    expect(await added.count()).toBe(1);
    await scenario.close();
  });

  it('offers untitled conversations as destinations under the name they have everywhere', async () => {
    const scenario = await openSettings({
      arrange: () => {
        const { state } = harness.service;
        for (const title of [null, '\u202E', 'Prazos do \u202Ecliente']) {
          const stored = state.conversations.get(state.startConversation('case-1', 'Pergunta').id);
          if (stored) stored.title = title;
        }
      },
    });
    const destination = card(scenario, 'Ações agendadas').getByLabel('Conversa de destino');
    await expect.poll(() => destination.locator('option').count(), POLL).toBe(3);
    const listed = harness.service.state.conversationSummaries();
    expect(await destination.locator('option').allTextContents()).toEqual(
      listed.map((c) => (c.title === 'Prazos do \u202Ecliente' ? 'Prazos do cliente' : 'Conversa sem título')),
    );
    expect(await destination.inputValue()).toBe(listed[0]?.id);
    await scenario.close();
  });

  it('reads a new office as the service sends it: no profile, no personal accounts, no addresses, no host', async () => {
    // Nothing connected: the accounts come without an address and the views without their personal member.
    const bare = <A extends { email: string }>(account: A) => ({ ...account, email: null });
    const scenario = await openSettings({
      arrange: () =>
        harness.service
          .answer('readOfficeProfile', { status: 200, body: { profile: null } })
          .answer('getAgentDiagnostics', {
            status: 200,
            body: { models: ['modelo-padrao'], legalMcp: { configured: true, reachable: true, urlHost: null }, escavador: { configured: false } },
          })
          .sendsAs('getEmailAccount', ({ email }) => ({ email: bare(email) }))
          .sendsAs('getCalendarAccount', ({ calendar }) => ({ calendar: bare(calendar) })),
    });
    const { page } = scenario;
    const office = card(scenario, 'Escritório');
    await expect.poll(() => office.getByLabel('Nome do escritório').inputValue(), POLL).toBe('Escritório Teste');
    expect(await office.getByLabel('Razão social').inputValue()).toBe('');
    expect(await office.getByRole('button', { name: 'Salvar escritório' }).isEnabled()).toBe(true);

    await card(scenario, 'E-mail do escritório').getByLabel('Endereço da conta').waitFor(POLL);
    await card(scenario, 'Calendário do escritório').getByRole('button', { name: 'Conectar com Google' }).waitFor(POLL);
    const accounts = card(scenario, 'Contas Conectadas');
    await accounts.getByText('Conta do escritório — e-mail: não conectada (gerencie no card de e-mail abaixo)').waitFor(POLL);
    expect(await accounts.getByRole('button', { name: 'Conectar Google' }).count()).toBe(2);

    await card(scenario, 'Agente jurídico').getByLabel('Modelo da resposta').waitFor(POLL);
    const diagnostics = card(scenario, 'Diagnóstico');
    await expect
      .poll(() => diagnostics.locator('li', { hasText: 'Agente (vevod-ive)' }).locator('.qm-mono').textContent(), POLL)
      .toBe('operacional');
    for (const failure of [
      'Não foi possível carregar os dados agora — os campos começam vazios.',
      'Não foi possível carregar a conexão de e-mail.',
      'Não foi possível carregar a conexão de calendário.',
      'Não foi possível carregar as contas conectadas.',
      'Não foi possível carregar as configurações do agente.',
      'Não foi possível ler o estado dos serviços.',
    ]) {
      expect(await page.getByText(failure).count()).toBe(0);
    }
    await scenario.close();
  });

  it('ends the session on a 401 only in the cards that apply it', async () => {
    // The profile and office cards show a refused session like any failure; the shell stays.
    const kept = await openSettings({
      arrange: () => harness.service.answer('readOfficeProfile', { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } }),
    });
    await expect
      .poll(() => card(kept, 'Escritório').getByRole('alert').textContent(), POLL)
      .toBe('Não foi possível carregar os dados agora — os campos começam vazios.');
    expect(await kept.page.locator('.qm-shell').count()).toBe(1);
    await kept.close();

    for (const operation of ['getSettings', 'listJobs', 'getAgentDiagnostics', 'getEmailAccount'] as const) {
      const ended = await openMainPage(harness);
      await ended.page.locator('.qm-shell').waitFor(POLL);
      harness.service.answer(operation, { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } });
      await ended.page.locator('.qm-nav-item[data-view="settings"]').click();
      await ended.page.locator('#no-session-heading').waitFor(POLL);
      await ended.close();
    }
  }, 240_000);
});

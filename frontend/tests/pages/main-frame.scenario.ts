// The main page's frame in Chromium against the fakes: the start-up gate in its order, the shell, the command
// palette's search, the shortcuts, the notifications popover and the activity view.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { openMainPage, pauseClockSoon } from './harness/flows';
import { PagesHarness } from './harness/index';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

describe('start-up gate', () => {
  it('restores, then opens the first-run wizard for a user without a profile, then the shell', async () => {
    let releaseOrganization = () => {};
    const organizationHeld = new Promise<void>((resolve) => (releaseOrganization = resolve));
    const scenario = await openMainPage(harness, {
      profile: 'none',
      arrange: () =>
        harness.service.answer('readCurrentOrganization', async () => {
          await organizationHeld;
          return { id: 'row-1', name: 'Souza Advocacia', organizationId: 'org-1', createdBy: null };
        }),
    });
    const { page } = scenario;
    // The sign-in page's version check meets the fake's 404 before; from here on nothing may go wrong.
    const errorsBefore = scenario.consoleErrors.length;
    await expect.poll(() => page.locator('.qm-gate[role="status"]').textContent(), POLL).toBe('Restaurando a sessão…');
    expect(await page.locator('.qm-shell').count()).toBe(0);
    releaseOrganization();

    await expect.poll(() => page.locator('#wizard-heading').textContent(), POLL).toBe('Vamos começar por você.');
    // The field has the focus at once; an empty name is refused on the card.
    expect(await page.evaluate(() => document.activeElement?.getAttribute('name'))).toBe('name');
    await page.getByRole('button', { name: 'Continuar' }).click();
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe('Informe o seu nome completo para continuar.');
    await page.getByLabel('Nome completo').fill('  Ana Beatriz Souza ');
    await page.getByRole('button', { name: 'Continuar' }).click();

    await page.locator('.qm-shell').waitFor(POLL);
    expect(harness.service.state.profileWrites.at(-1)).toEqual({ full_name: 'Ana Beatriz Souza', completed: true });
    expect(await page.locator('.qm-topbar-place').textContent()).toBe('Souza Advocacia/Início');
    expect(await page.locator('.qm-topbar-user').textContent()).toBe('Ana Beatriz Souza');
    expect(scenario.consoleErrors.slice(errorsBefore)).toEqual([]);

    // Signing out in the desktop program takes the window back to the sign-in page.
    await page.getByRole('button', { name: 'Sair da sessão' }).click();
    await page.waitForURL((url) => url.pathname === '/login.html', POLL);
    await scenario.close();
  });

  it.each([
    ['answered 204 with no body', { status: 204 }],
    ['answered with an empty object', { status: 200, body: {} }],
  ] as const)('opens the wizard for a user whose profile read is %s, and lets the profile card save', async (_, reply) => {
    const scenario = await openMainPage(harness, { profile: 'none', arrange: () => harness.service.answer('readProfile', reply) });
    const { page } = scenario;
    await expect.poll(() => page.locator('#wizard-heading').textContent(), POLL).toBe('Vamos começar por você.');
    await page.getByLabel('Nome completo').fill('Ana Beatriz Souza');
    await page.getByRole('button', { name: 'Continuar' }).click();
    await page.locator('.qm-shell').waitFor(POLL);

    // The profile card reads the same answer: empty fields, and a profile that can be created from here.
    await page.locator('.qm-nav-item[data-view="settings"]').click();
    const profile = page.locator('.qm-settings-card', { has: page.getByRole('heading', { name: 'Seu perfil', exact: true }) });
    const save = profile.getByRole('button', { name: 'Salvar perfil' });
    await expect.poll(() => save.isEnabled(), POLL).toBe(true);
    expect(await profile.getByLabel('Nome completo').inputValue()).toBe('');
    await profile.getByLabel('Nome profissional (como o app trata você)').fill('Dra. Ana Souza');
    await save.click();
    await expect.poll(() => profile.getByRole('status').textContent(), POLL).toBe('Perfil salvo.');
    expect(harness.service.state.profileWrites.at(-1)).toEqual({ full_name: '', professional_name: 'Dra. Ana Souza', contact_email: '' });
    await scenario.close();
  });

  it('shows the no-session card: without a session, and marked expired after a 401', async () => {
    const none = await harness.scenario({ bridge: { 'plugin:app|version': { value: '0.2.33' } } });
    await none.goto('index.html');
    await none.page.locator('#no-session-heading').waitFor(POLL);
    expect(await none.page.locator('#no-session-heading').textContent()).toBe('Sem sessão ativa');
    expect(await none.page.locator('.qm-gate-card p').first().textContent()).toBe(
      'Nenhuma sessão ativa foi encontrada. O Quillmora abre somente com uma sessão autenticada.',
    );
    await none.page.getByRole('button', { name: 'Entrar novamente' }).click();
    await none.page.waitForURL((url) => url.pathname === '/login.html');
    await none.close();

    // In a browser the card offers the developer's ways in instead of the button.
    const browser = await harness.scenario({ bridge: null });
    await browser.goto('index.html');
    await browser.page.locator('#no-session-heading').waitFor(POLL);
    expect(await browser.page.getByRole('button', { name: 'Entrar novamente' }).count()).toBe(0);
    expect(await browser.page.locator('.qm-gate-note').textContent()).toBe(
      'Desenvolvimento: entre pela página de acesso do servidor de desenvolvimento local (login.html) ou ative a ' +
        'entrada de desenvolvimento na construção das páginas.',
    );
    await browser.close();

    const expired = await openMainPage(harness);
    await expired.page.locator('.qm-shell').waitFor(POLL);
    harness.service.answer('listActivity', { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } });
    await expired.page.locator('.qm-nav-item[data-view="activity"]').click();
    await expired.page.locator('#no-session-heading').waitFor(POLL);
    expect(await expired.page.locator('#no-session-heading').textContent()).toBe('Sessão expirada');
    expect(await expired.page.locator('.qm-gate-card p').first().textContent()).toBe(
      'A sua sessão expirou ou ficou inválida. Entre novamente para continuar usando o Quillmora.',
    );
    await expired.close();
  });
});

describe('shell', () => {
  it('lays out the sidebar with the three most recent conversations and marks the current place', async () => {
    const scenario = await openMainPage(harness, {
      arrange: () => {
        for (let i = 1; i <= 5; i += 1) {
          harness.service.state.conversations.set(`c-${i}`, {
            id: `c-${i}`,
            title: `Conversa ${i}`,
            caseId: '00000000-0000-4000-8000-000000000003',
            createdAt: `2025-03-0${i}T10:00:00Z`,
            updatedAt: `2025-03-0${i}T10:00:00Z`,
            messages: [],
          });
        }
      },
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    // The shell may paint before the start-up step asks for the conversations; it asks exactly once.
    await expect.poll(async () => (await harness.service.requestsOf('listConversations')).length, POLL).toBe(1);
    const recent = page.locator('.qm-nav-group').first();
    await expect.poll(() => recent.locator('.qm-nav-title').textContent(), POLL).toBe('Recentes');
    const titles = await recent.locator('.qm-nav-item').allTextContents();
    const served = harness.service.state.conversationSummaries().map((c) => c.title);
    expect(titles).toEqual(served.slice(0, 3));

    const sidebar = await page.locator('.qm-sidebar').boundingBox();
    expect(sidebar?.width).toBe(232);
    expect(await page.locator('[aria-current="page"]').allTextContents()).toEqual(['Início']);
    expect(await page.locator('.qm-window-dots').count()).toBe(0);
    expect(await page.locator('.qm-context').count()).toBe(1);
    expect(await page.locator('.qm-brand-logo').getAttribute('alt')).toBe('Quillmora');

    await page.locator('.qm-nav-item[data-view="memory"]').click();
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Memória do escritório');
    expect(await page.locator('.qm-context').count()).toBe(0);
    await recent.locator('.qm-nav-item').nth(1).click();
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Conversa');
    expect(await page.locator('[aria-current="page"]').allTextContents()).toEqual([served[1], 'Conversas com IA']);
    await scenario.close();
  });

  it('shows the office profile saved in Configurações in the sidebar logo and the context panel at once', async () => {
    const scenario = await openMainPage(harness);
    const { page } = scenario;
    await page.locator('.qm-context').waitFor(POLL);
    await expect.poll(() => harness.service.requestsOf('readOfficeProfile').length, POLL).toBe(1);
    expect(await page.locator('.qm-brand-logo').getAttribute('alt')).toBe('Quillmora');
    expect(await page.locator('.qm-context-line').count()).toBe(0);

    await page.locator('.qm-nav-item[data-view="settings"]').click();
    const office = page.locator('.qm-settings-card', { has: page.getByRole('heading', { name: 'Escritório', exact: true }) });
    await office.getByRole('button', { name: 'Enviar logo' }).waitFor(POLL);
    await office.getByLabel('Logo (JPG ou PNG, até 5 MB)').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.alloc(64) });
    await page.getByRole('img', { name: 'Logo do escritório' }).first().waitFor(POLL);
    expect(await page.locator('.qm-sidebar .qm-brand-logo').getAttribute('alt')).toBe('Logo do escritório');
    await office.getByLabel('Site').fill('https://souza.adv.br');
    await office.getByRole('button', { name: 'Salvar escritório' }).click();
    await office.getByText('Dados do escritório salvos.').waitFor(POLL);

    await page.locator('.qm-nav-item[data-view="home"]').click();
    await expect.poll(() => page.locator('.qm-context-line').allTextContents(), POLL).toEqual(['https://souza.adv.br']);
    expect(await page.locator('.qm-sidebar .qm-brand-logo').getAttribute('alt')).toBe('Logo do escritório');
    await scenario.close();
  });

  it('opens and closes the palette, runs new conversation and toggles the overlay from the keyboard', async () => {
    const scenario = await openMainPage(harness);
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    await page.locator('.qm-nav-item[data-view="cases"]').click();

    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Busca global' }).waitFor(POLL);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Comando ou busca');
    await page.keyboard.press('Control+K');
    expect(await page.getByRole('dialog', { name: 'Busca global' }).count()).toBe(0);

    await page.keyboard.press('Control+n');
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Início');

    // Alt+Space goes by the physical key; Escape closes the overlay only while it is open.
    await page.keyboard.press('Alt+Space');
    await page.getByRole('dialog', { name: 'Assistente Quilla' }).waitFor(POLL);
    await page.keyboard.press('Escape');
    expect(await page.getByRole('dialog', { name: 'Assistente Quilla' }).count()).toBe(0);
    const prevented = await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true, cancelable: true });
      window.dispatchEvent(event);
      const escape = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      window.dispatchEvent(escape);
      return [event.defaultPrevented, escape.defaultPrevented];
    });
    expect(prevented).toEqual([true, false]);

    // The notifications popover closes on a press outside it.
    await page.getByRole('button', { name: 'Notificações' }).click();
    const popover = page.getByRole('dialog', { name: 'Notificações' });
    expect(await popover.locator('p').textContent()).toBe(
      'Nenhuma notificação — os avisos de prazos e movimentações chegam com os próximos marcos do piloto.',
    );
    await page.locator('.qm-main').click({ position: { x: 40, y: 40 } });
    expect(await popover.count()).toBe(0);
    await scenario.close();
  });

  it('searches the account once per quiet query, drops stale answers and moves by keyboard', async () => {
    const scenario = await openMainPage(harness, { clock: true });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    harness.service.answer('searchContext', (request) => {
      const q = request.query.get('q');
      if (q === 'silvx') return { status: 200, body: { results: [{ type: 'case', title: 'Velho', snippet: '' }] }, delayMs: 1500 };
      if (q === 'falha') return { status: 500, body: { code: 'boom', message: 'x' } };
      if (q === 'vazio') return { results: [] };
      return {
        results: [
          { type: 'memory', title: 'Acordos', snippet: 'O cliente prefere acordos.' },
          { type: 'case', title: 'Silva vs. Banco Exemplo', snippet: '0001234-71.2024.8.26.0100' },
          { type: 'deadline', title: 'Ignorado', snippet: '' },
        ],
      };
    });
    const searches = () => harness.service.requestsOf('searchContext').map((r) => new URLSearchParams(r.query).get('q'));
    await page.keyboard.press('Control+k');
    const input = page.getByRole('combobox', { name: 'Comando ou busca' });
    await pauseClockSoon(page);

    // Two characters: fixed items only, never a search.
    await input.fill('ag');
    expect(await page.getByRole('option').allTextContents()).toEqual(['Agenda']);
    await input.fill('abc');
    await input.fill('sil');
    await page.clock.runFor(249);
    expect(searches()).toEqual([]);
    await page.clock.runFor(2);
    await expect.poll(searches, POLL).toEqual(['sil']);
    await expect.poll(() => page.getByRole('listbox').getByRole('group').evaluateAll((gs) => gs.map((g) => g.getAttribute('aria-label'))), POLL).toEqual([
      'Caso',
      'Memória',
    ]);
    expect(await page.getByRole('option').allTextContents()).toEqual([
      'Silva vs. Banco Exemplo0001234-71.2024.8.26.0100',
      'AcordosO cliente prefere acordos.',
    ]);

    // Arrow keys clamp at both ends; Enter runs the selected item and closes the palette.
    await input.press('ArrowUp');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    expect(await page.locator('[role="option"][aria-selected="true"]').textContent()).toBe('AcordosO cliente prefere acordos.');

    await input.fill('vazio');
    await page.clock.runFor(251);
    await expect.poll(() => page.locator('.qm-palette-empty').textContent(), POLL).toBe('Nada encontrado para “vazio”.');

    // A slow answer to an older query never replaces a newer one.
    await input.fill('silvx');
    expect(await page.locator('.qm-palette-empty').textContent()).toBe('Buscando na sua conta…');
    await page.clock.runFor(251);
    await expect.poll(searches, POLL).toEqual(['sil', 'vazio', 'silvx']);
    await input.fill('falha');
    await page.clock.runFor(251);
    await expect.poll(() => page.locator('.qm-palette-empty').textContent(), POLL).toBe(
      'Não foi possível buscar na sua conta agora. Tente novamente.',
    );
    await new Promise((resolve) => setTimeout(resolve, 1800));
    expect(await page.locator('.qm-palette-empty').textContent()).toBe(
      'Não foi possível buscar na sua conta agora. Tente novamente.',
    );
    expect(await page.getByRole('option').count()).toBe(0);

    await input.fill('sil');
    await page.clock.runFor(251);
    await expect.poll(() => page.getByRole('option').count(), POLL).toBe(2);
    await input.press('ArrowDown');
    await input.press('Enter');
    expect(await page.getByRole('dialog', { name: 'Busca global' }).count()).toBe(0);
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Memória do escritório');
    await scenario.close();
  });
});

describe('screens loaded on first use', () => {
  it('keeps the shell when a screen cannot be loaded, and opens it on a retry', async () => {
    let refuse = true;
    const scenario = await openMainPage(harness, {
      arrange: (opening) =>
        opening.page.route('**/assets/clients-*.js', (route) => (refuse ? route.abort() : route.fallback())),
    });
    const { page } = scenario;
    await page.locator('.qm-nav-item[data-view="clients"]').click();
    await expect.poll(() => page.locator('.qm-main .qm-empty h2').textContent(), POLL).toBe(
      'Não foi possível abrir esta tela.',
    );
    expect(await page.locator('.qm-topbar-label').textContent()).toBe('Clientes');
    await page.locator('.qm-nav-item[data-view="processes"]').click();
    await page.getByRole('heading', { name: 'Processos', level: 1 }).waitFor(POLL);

    refuse = false;
    await page.locator('.qm-nav-item[data-view="clients"]').click();
    await page.getByRole('button', { name: 'Tentar de novo' }).click();
    await page.getByRole('heading', { name: 'Clientes', level: 1 }).waitFor(POLL);
    await scenario.close();
  });
});

describe('activity view', () => {
  it('lists the events with their labels, offers a retry after a failure and shows the empty state', async () => {
    const scenario = await openMainPage(harness, {
      arrange: () =>
        harness.service.answer('listActivity', { status: 503, body: { code: 'down', message: 'fora do ar' } }),
    });
    const { page } = scenario;
    await page.locator('.qm-shell').waitFor(POLL);
    await page.locator('.qm-nav-item[data-view="activity"]').click();
    await expect.poll(() => page.locator('.qm-error-line').textContent(), POLL).toBe(
      'Não foi possível carregar a atividade. Verifique a API e a rede.',
    );
    harness.service.answer('listActivity', (_request) => ({
      events: [
        { event: 'deadline_confirmed', detail: { cnj: '00012347120248260100' }, createdAt: 'agora há pouco' },
        { event: 'document_registered', detail: { filename: 'peticao.pdf' }, createdAt: '2025-03-10T12:00:00Z' },
      ],
    }));
    await page.getByRole('button', { name: 'Tentar de novo' }).click();
    await expect.poll(() => page.locator('.qm-activity-line').allTextContents(), POLL).toEqual([
      'Prazo confirmado — CNJ 00012347120248260100',
      'Documento registrado — peticao.pdf',
    ]);
    expect(await page.locator('.qm-activity-item .qm-muted').first().textContent()).toBe('agora há pouco');

    harness.service.answer('listActivity', { status: 200, body: { events: [] } });
    await page.locator('.qm-nav-item[data-view="call"]').click();
    expect(await page.locator('.qm-empty h2').textContent()).toBe('Call Intelligence chega com o próximo marco do piloto');
    await page.locator('.qm-nav-item[data-view="activity"]').click();
    await expect.poll(() => page.locator('.qm-empty h2').textContent(), POLL).toBe('Nada aconteceu ainda');
    await scenario.close();
  });
});

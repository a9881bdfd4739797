// The sign-in page against the fake service, the fake Firebase Auth and the fake shell.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { API_ORIGIN, PagesHarness, TEST_FIREBASE, type CommandReply, type ServiceReply } from './harness';
import { APP_VERSION, MAIN_WINDOW_BRIDGE, signInThroughLoginPage } from './harness/flows';
import { pageTurns } from './harness/late-answers';

let harness: PagesHarness;
beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(() => harness?.stop());

const EMAIL = 'ana@escritorio.adv.br';
const PASSWORD = 'segredo-forte';
const status = (page: Page) => page.locator('#status');
const visibleView = (page: Page) => page.locator('.access-view:not([hidden])');
/** The page has finished its start: the persisted user is known and the connection panel works. */
const started = (page: Page) => page.locator('#connection-test:not([disabled])').waitFor({ state: 'attached' });

async function expectStatus(page: Page, text: string, error: boolean): Promise<void> {
  await expect.poll(() => status(page).textContent()).toBe(text);
  expect(await status(page).getAttribute('class')).toContain(error ? 'access-error' : 'access-status');
  expect((await status(page).getAttribute('class'))?.includes('access-error')).toBe(error);
}

describe('e-mail sign-in', () => {
  it.each([
    ['not finished the onboarding, remembered', false, true, '/onboarding.html'],
    ['finished the onboarding, not remembered', true, false, '/index.html'],
  ] as const)('a user who has %s goes on to the right page', async (_, completed, remember, target) => {
    const s = await harness.scenario({
      bridge: MAIN_WINDOW_BRIDGE,
      storage: completed ? { 'quillmora.onboarding.completed.uid-ana': '1' } : {},
    });
    harness.auth.addAccount(EMAIL, PASSWORD, 'uid-ana');
    await s.goto('login.html');
    expect(await s.page.title()).toBe('Quillmora — Acesso');
    await s.page.getByText(`Versão ${APP_VERSION} · build 3f9c2ab`).waitFor();
    await s.page.locator('#login-email').fill(`  ${EMAIL} `);
    await s.page.locator('#login-password').fill(PASSWORD);
    if (!remember) await s.page.getByLabel('Lembrar de mim').uncheck();
    await s.page.getByRole('button', { name: 'Entrar', exact: true }).click();
    await s.page.waitForURL(`**${target}`);
    expect(harness.auth.callsOf('signInWithPassword')[0]?.body).toMatchObject({ email: EMAIL, password: PASSWORD });
    // Not remembered: the user lives in this window's session storage only. Remembered: in a lasting store.
    const inSessionStorage = await s.page.evaluate(() =>
      Object.keys(sessionStorage).some((k) => k.startsWith('firebase:authUser:')),
    );
    expect(inSessionStorage).toBe(!remember);
    await s.close();
  });

  it('refuses incomplete forms in the page, before any Firebase call', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    await s.goto('login.html');
    await started(s.page);
    const rows: [string | null, Record<string, string>, string, string][] = [
      [null, { '#login-email': EMAIL, '#login-password': '' }, 'Entrar', 'Preencha o e-mail e a senha.'],
      [null, { '#login-email': '   ', '#login-password': PASSWORD }, 'Entrar', 'Preencha o e-mail e a senha.'],
      ['Criar conta', { '#signup-email': EMAIL, '#signup-password': '12345' }, 'Criar conta', 'Informe o e-mail e uma senha de pelo menos 6 caracteres.'],
      ['Esqueci minha senha', { '#reset-email': ' ' }, 'Enviar link de recuperação', 'Informe o e-mail da sua conta.'],
    ];
    for (const [link, fields, button, text] of rows) {
      await s.goto('login.html');
      await started(s.page);
      if (link) await s.page.getByRole('button', { name: link }).click();
      for (const [selector, value] of Object.entries(fields)) await s.page.locator(selector).fill(value);
      await visibleView(s.page).getByRole('button', { name: button, exact: true }).click();
      await expectStatus(s.page, text, true);
    }
    expect(harness.auth.calls).toEqual([]);
    // The eye button shows and hides the password it sits beside.
    await s.page.getByRole('button', { name: 'Voltar ao login' }).click();
    await s.page.getByRole('button', { name: 'Criar conta' }).click();
    const eye = visibleView(s.page).locator('[data-eye]');
    await eye.click();
    expect(await s.page.locator('#signup-password').getAttribute('type')).toBe('text');
    expect(await eye.getAttribute('aria-label')).toBe('Ocultar senha');
    await eye.click();
    expect(await s.page.locator('#signup-password').getAttribute('type')).toBe('password');
    expect(await eye.getAttribute('aria-label')).toBe('Mostrar senha');
    await s.close();
  });

  it('shows each Firebase failure by its code and leaves the form usable', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    harness.auth.addAccount(EMAIL, PASSWORD);
    await s.goto('login.html');
    await started(s.page);
    const rows = [
      ['sign-in', 'INVALID_PASSWORD', 'Não foi possível autenticar. Confira o e-mail e a senha.'],
      ['sign-in', 'TOO_MANY_ATTEMPTS_TRY_LATER', 'Muitas tentativas seguidas. Aguarde um pouco e tente de novo.'],
      ['sign-in', 'no network', 'Sem resposta do Firebase. Verifique a conexão e tente de novo.'],
      ['sign-in', 'OPERATION_NOT_ALLOWED', 'Não foi possível autenticar agora. Tente novamente.'],
      ['create', 'EMAIL_EXISTS', 'Já existe uma conta com este e-mail — volte e entre com ela.'],
      ['create', 'WEAK_PASSWORD : Password should be at least 6 characters', 'A senha precisa de pelo menos 6 caracteres.'],
      ['create', 'INVALID_EMAIL', 'Confira o e-mail informado.'],
      ['create', 'OPERATION_NOT_ALLOWED', 'Não foi possível criar a conta agora. Tente novamente.'],
      ['reset', 'EMAIL_NOT_FOUND', 'Não foi possível autenticar. Confira o e-mail e a senha.'],
      ['reset', 'OPERATION_NOT_ALLOWED', 'Não foi possível enviar o link agora. Tente novamente.'],
    ] as const;
    const operation = { 'sign-in': 'signInWithPassword', create: 'signUp', reset: 'sendOobCode' } as const;
    const view = { 'sign-in': 'Entrar', create: 'Criar conta', reset: 'Esqueci minha senha' } as const;
    const back = { 'sign-in': null, create: 'Entrar', reset: 'Voltar ao login' } as const;
    const submit = { 'sign-in': '#login-submit', create: '#signup-submit', reset: '#reset-submit' } as const;
    for (const [action, failure, text] of rows) {
      harness.authReachable = failure !== 'no network';
      if (failure !== 'no network') harness.auth.failNext(operation[action], failure);
      if (action !== 'sign-in') await s.page.getByRole('button', { name: view[action], exact: true }).click();
      if (action === 'sign-in') {
        await s.page.locator('#login-email').fill(EMAIL);
        await s.page.locator('#login-password').fill(PASSWORD);
      } else if (action === 'create') {
        await s.page.locator('#signup-email').fill('nova@escritorio.adv.br');
        await s.page.locator('#signup-password').fill(PASSWORD);
      } else {
        await s.page.locator('#reset-email').fill(EMAIL);
      }
      await s.page.locator(submit[action]).click();
      await expectStatus(s.page, text, true);
      expect(await s.page.locator(submit[action]).isEnabled()).toBe(true);
      expect(s.path()).toBe('/login.html');
      const backLink = back[action];
      if (backLink) await visibleView(s.page).getByRole('button', { name: backLink, exact: true }).click();
    }
    await s.close();
  });

  it('account creation signs the new user in and opens the onboarding', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    await s.goto('login.html');
    await s.page.getByRole('button', { name: 'Criar conta' }).click();
    await s.page.locator('#signup-email').fill('nova@escritorio.adv.br');
    await s.page.locator('#signup-password').fill('123456');
    await s.page.locator('#signup-submit').click();
    await s.page.waitForURL('**/onboarding.html');
    expect(harness.auth.accountByEmail('nova@escritorio.adv.br')).toBeDefined();
    await s.close();
  });

  /** Asks for a password reset on a page whose clock stands still, and waits for its confirmation. */
  async function resetAsked(typed: string) {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE, clock: true });
    harness.auth.addAccount(EMAIL, PASSWORD);
    await s.goto('login.html');
    await started(s.page);
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await s.page.getByRole('button', { name: 'Esqueci minha senha' }).click();
    await s.page.locator('#reset-email').fill(typed);
    await s.page.locator('#reset-submit').click();
    await expectStatus(s.page, `Enviamos o link de recuperação para ${EMAIL}. Confira a caixa de entrada.`, false);
    return s;
  }

  it('a password reset confirms the address and returns to the login view 4 s later', async () => {
    const s = await resetAsked(` ${EMAIL} `);
    expect(harness.auth.callsOf('sendOobCode')[0]?.body).toMatchObject({ requestType: 'PASSWORD_RESET', email: EMAIL });
    expect(await s.page.locator('#reset-submit').isDisabled()).toBe(true);
    expect(await visibleView(s.page).getAttribute('data-view')).toBe('reset');
    await s.page.clock.fastForward(4000);
    await expect.poll(() => visibleView(s.page).getAttribute('data-view')).toBe('login');
    expect(await status(s.page).textContent()).toBe('');
    await s.close();
  });

  it('leaves someone who went on to create an account there when the reset’s 4 s are up', async () => {
    const s = await resetAsked(EMAIL);
    await s.page.getByRole('button', { name: 'Voltar ao login' }).click();
    await s.page.getByRole('button', { name: 'Criar conta' }).click();
    await s.page.locator('#signup-email').fill(EMAIL);
    await s.page.clock.fastForward(4000);
    await pageTurns(s.page);
    expect(await visibleView(s.page).getAttribute('data-view')).toBe('signup');
    expect(await s.page.locator('#signup-email').inputValue()).toBe(EMAIL);
    // The reset can be asked for again.
    expect(await s.page.locator('#reset-submit').isDisabled()).toBe(false);
    await s.close();
  });
});

describe('Google through the loopback relay', () => {
  const googleToken = JSON.stringify({ sub: 'google-123', email: 'google.user@escritorio.adv.br' });
  const FAILED = 'A entrada com Google não completou no navegador. Use e-mail e senha — nada foi bloqueado.';

  it('fails with one line for every unsuccessful answer, then signs in with a Google ID token', async () => {
    let outcome: { reply: { value: unknown } | { error: unknown }; payload: unknown } = { reply: { value: 0 }, payload: {} };
    const s = await harness.scenario({
      bridge: {
        ...MAIN_WINDOW_BRIDGE,
        google_login_start: (_, context) => {
          if ('value' in outcome.reply) context.emitAfter('google-login', outcome.payload);
          return outcome.reply;
        },
      },
    });
    await s.goto('login.html');
    await started(s.page);
    const failures: [string, typeof outcome][] = [
      ['the relay reports a Firebase error', { reply: { value: 41234 }, payload: { error: 'auth/invalid-credential' } }],
      ['the payload carries neither token nor error', { reply: { value: 41234 }, payload: {} }],
      ['the command itself is refused', { reply: { error: 'could not open the system browser: no handler' }, payload: {} }],
      ['the token is not one Google issued', { reply: { value: 41234 }, payload: { idToken: 'not-a-google-token' } }],
    ];
    for (const [, attempt] of failures) {
      outcome = attempt;
      await visibleView(s.page).getByRole('button', { name: 'Continuar com Google' }).click();
      await expectStatus(s.page, FAILED, true);
      expect(await visibleView(s.page).getAttribute('data-view')).toBe('login');
    }
    expect(await s.page.locator('#login-submit').isEnabled()).toBe(true);
    // Each attempt listened before it started the relay, with the Firebase fields and a state of its own.
    const order = s.bridge.calls.map((c) => c.cmd).filter((c) => c === 'plugin:event|listen' || c === 'google_login_start');
    expect(order).toEqual(Array.from({ length: failures.length }, () => ['plugin:event|listen', 'google_login_start']).flat());
    const starts = s.bridge.callsOf('google_login_start').map((c) => c.payload as { config: string; state: string });
    expect(JSON.parse(starts[0]?.config ?? '')).toEqual({
      apiKey: TEST_FIREBASE.apiKey,
      authDomain: TEST_FIREBASE.authDomain,
      projectId: TEST_FIREBASE.projectId,
    });
    expect(starts.every((start) => /^[0-9a-f]{32}$/.test(start.state))).toBe(true);
    expect(new Set(starts.map((start) => start.state)).size).toBe(starts.length);

    outcome = { reply: { value: 41234 }, payload: { idToken: googleToken } };
    await s.page.getByRole('button', { name: 'Criar conta' }).click();
    await visibleView(s.page).getByRole('button', { name: 'Continuar com Google' }).click();
    await s.page.waitForURL('**/onboarding.html');
    expect(harness.auth.accountByEmail('google.user@escritorio.adv.br')?.provider).toBe('google.com');
    await s.close();
  });

  // The command never replying is the harder case: the limit must hold whatever the bridge does.
  it('gives up after 300 s without an answer, and a late answer changes nothing', async () => {
    const s = await harness.scenario({ bridge: { ...MAIN_WINDOW_BRIDGE, google_login_start: { hang: true } }, clock: true });
    await s.goto('login.html');
    await started(s.page);
    await s.page.clock.pauseAt(Date.now() + 60_000);
    await visibleView(s.page).getByRole('button', { name: 'Continuar com Google' }).click();
    await expectStatus(s.page, 'O Google abriu no seu navegador. Conclua por lá — esta janela espera.', false);
    await s.page.clock.fastForward(299_000);
    expect(await status(s.page).textContent()).toContain('esta janela espera');
    await s.page.clock.fastForward(1_500);
    await expectStatus(s.page, FAILED, true);
    await expect.poll(() => s.bridge.callsOf('plugin:event|unlisten').length).toBe(1);
    expect(await s.bridge.emit(s.page, 'google-login', { idToken: googleToken })).toBe(0);
    expect(harness.auth.callsOf('signInWithIdp')).toEqual([]);
    // A second attempt starts a new relay with a new state.
    await visibleView(s.page).getByRole('button', { name: 'Continuar com Google' }).click();
    await expect.poll(() => s.bridge.callsOf('google_login_start').length).toBe(2);
    const [first, second] = s.bridge.callsOf('google_login_start').map((c) => (c.payload as { state: string }).state);
    expect(first).not.toBe(second);
    await s.close();
  });
});

describe('saved session', () => {
  it('resumes, refuses an expired session, and lets another account sign in', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    const resume = async () => {
      await s.goto('login.html');
      await s.page.locator('#view-resume:not([hidden])').waitFor();
      expect(await s.page.locator('#resume-email').textContent()).toBe(EMAIL);
      expect(await s.page.locator('#resume-avatar').textContent()).toBe('A');
    };
    await signInThroughLoginPage(harness, s, EMAIL, PASSWORD);

    await resume();
    await s.page.getByRole('button', { name: 'Continuar', exact: true }).click();
    await s.page.waitForURL('**/onboarding.html');

    await resume();
    harness.auth.revokeRefreshTokens(harness.auth.accountByEmail(EMAIL)?.uid ?? '');
    await s.page.getByRole('button', { name: 'Continuar', exact: true }).click();
    await s.page.locator('#view-login:not([hidden])').waitFor();
    await expectStatus(s.page, 'A sessão salva expirou. Entre novamente com o seu e-mail.', true);

    await signInThroughLoginPage(harness, s, EMAIL, PASSWORD);
    await resume();
    await s.page.getByRole('button', { name: 'Entrar com outra conta' }).click();
    await s.page.locator('#view-login:not([hidden])').waitFor();
    await s.goto('login.html');
    await started(s.page);
    expect(await visibleView(s.page).getAttribute('data-view')).toBe('login');
    await s.close();
  });
});

describe('update card and version notice', () => {
  const version = (latestVersion: string, minVersion: string): ServiceReply => ({
    status: 200,
    body: { latestVersion, minVersion, downloadUrl: 'https://downloads.quillmora.example/Quillmora-0.3.0.exe' },
  });
  const longNotes = 'Correções. '.repeat(30);

  it("offers the updater's update, else the service's notice, else nothing", async () => {
    const rows: [string, CommandReply, ServiceReply, string | null, string | null][] = [
      ['an update from the updater', { value: { rid: 9, version: '0.3.0', body: longNotes } }, version('0.3.0', '0.3.0'), `Versão 0.3.0 — ${longNotes.slice(0, 200)}`, 'Atualizar e reiniciar'],
      ['an update without notes', { value: { rid: 9, version: '0.3.0', body: '' } }, version('0.2.0', '0.1.0'), 'Versão 0.3.0.', 'Atualizar e reiniciar'],
      ['no update, service minimum met', { value: null }, version('0.3.0', '0.2.0'), 'Versão 0.3.0 disponível. A atualização automática não respondeu — baixe pelo navegador se preferir.', 'Baixar no navegador'],
      ['updater failing, minimum above', { error: 'Command plugin:updater|check not implemented on this platform' }, version('0.3.0', '0.3.0'), 'A sua versão (0.2.33) não é mais compatível. Baixe a 0.3.0 para continuar usando o Quillmora.', 'Baixar no navegador'],
      ['already at the latest version', { value: null }, version('0.2.33', '0.2.0'), null, null],
      ['no download address in the answer', { value: null }, { status: 200, body: { latestVersion: '0.3.0', minVersion: '0.2.0' } }, null, null],
    ];
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    for (const [name, check, versionReply, detail, button] of rows) {
      s.bridge.on({ 'plugin:updater|check': check });
      harness.service.on('GET /version', versionReply);
      const before = harness.service.requestsTo('GET', '/version').length;
      await s.goto('login.html');
      await expect.poll(() => harness.service.requestsTo('GET', '/version').length, { message: name }).toBe(before + 1);
      await started(s.page);
      if (detail === null) {
        await s.page.waitForTimeout(150);
        expect(await s.page.locator('#update-card').isHidden(), name).toBe(true);
      } else {
        await expect.poll(() => s.page.locator('#update-detail').textContent(), { message: name }).toBe(detail);
        expect(await s.page.locator('#update-card').isVisible(), name).toBe(true);
        expect(await s.page.locator('#update-action').textContent(), name).toBe(button);
      }
    }
    const versionRequest = harness.service.requestsTo('GET', '/version')[0];
    expect(versionRequest?.headers.accept).toBe('application/json');
    expect(versionRequest?.headers.authorization).toBeUndefined();
    expect(await s.page.evaluate(() => localStorage.getItem('quillmora.app_version'))).toBe(APP_VERSION);
    await s.close();
  });

  it('installs the update and restarts, after a failed try that leaves the button usable', async () => {
    const s = await harness.scenario({
      bridge: {
        ...MAIN_WINDOW_BRIDGE,
        'plugin:updater|check': { value: { rid: 9, version: '0.3.0', body: 'Notas' } },
        'plugin:updater|download_and_install': { error: 'signature mismatch' },
        'plugin:process|restart': { hang: true },
      },
    });
    await s.goto('login.html');
    await s.page.getByRole('button', { name: 'Atualizar e reiniciar' }).click();
    await expectStatus(s.page, 'A atualização falhou. Baixe o instalador do release.', true);
    expect(await s.page.locator('#update-action').isEnabled()).toBe(true);
    expect(s.bridge.callsOf('plugin:process|restart')).toEqual([]);

    s.bridge.on({ 'plugin:updater|download_and_install': { value: null } });
    await s.page.getByRole('button', { name: 'Atualizar e reiniciar' }).click();
    await expect.poll(() => s.bridge.callsOf('plugin:process|restart').length).toBe(1);
    expect(await status(s.page).textContent()).toBe('Baixando a atualização…');
    expect(s.bridge.callsOf('plugin:updater|download_and_install')[1]?.payload).toMatchObject({ rid: 9 });
    await s.close();
  });

  it("opens the notice's download address in the browser, and says where it is when that is refused", async () => {
    const s = await harness.scenario({ bridge: { ...MAIN_WINDOW_BRIDGE, open_external: { error: 'open_external refused' } } });
    harness.service.on('GET /version', version('0.3.0', '0.2.0'));
    await s.goto('login.html');
    const download = s.page.getByRole('button', { name: 'Baixar no navegador' });
    await download.click();
    await expectStatus(s.page, 'Não foi possível abrir o navegador. O endereço está no painel de conexão abaixo.', true);
    s.bridge.on({ open_external: { value: null } });
    await download.click();
    await expect.poll(() => s.bridge.callsOf('open_external').length).toBe(2);
    expect(s.bridge.callsOf('open_external')[1]?.payload).toEqual({ url: 'https://downloads.quillmora.example/Quillmora-0.3.0.exe' });
    await s.close();
  });
});

describe('connection panel', () => {
  it('tests, saves and restores the service address', async () => {
    const s = await harness.scenario({
      bridge: MAIN_WINDOW_BRIDGE,
      storage: { 'quillmora.api_base_url_override': 'ftp://ignored.example' },
      clock: true,
    });
    await s.goto('login.html');
    const panel = s.page.locator('#connection');
    const panelStatus = s.page.locator('#connection-status');
    await panel.locator('summary').click();
    await started(s.page);
    // A stored override that is not http or https is ignored: the version request went to the build-time address.
    expect(await s.page.locator('#connection-address').inputValue()).toBe('');
    expect(await s.page.locator('#connection-address').getAttribute('placeholder')).toBe(API_ORIGIN);
    expect(harness.service.requestsTo('GET', '/version')).toHaveLength(1);
    await s.page.clock.pauseAt(Date.now() + 60_000);

    const cases: [string, string, ServiceReply | null, string, boolean][] = [
      ['Testar', '   ', null, 'Informe o endereço da API.', true],
      ['Testar', `${API_ORIGIN}//`, { status: 200, body: {} }, 'A API respondeu em', false],
      ['Testar', API_ORIGIN, { status: 503, body: {} }, 'Sem resposta da API: HTTP 503', true],
      // Not a full address: it would otherwise reach the page's own origin, which answers every path.
      ['Testar', 'api.quillmora.example', null, 'Sem resposta da API: Sem resposta: ', true],
      ['Salvar conexão', '', null, 'Informe o endereço da API.', true],
      // An address every page would ignore on reading is refused, rather than saved and silently unused.
      ['Salvar conexão', 'ftp://api.quillmora.example', null, 'Endereço recusado: use https:// (http:// só para este computador).', true],
      ['Salvar conexão', `${API_ORIGIN}/v2///`, null, 'Conexão salva. Tente entrar novamente.', false],
    ];
    for (const [button, address, health, text, error] of cases) {
      if (health) harness.service.on('GET /health', health);
      await s.page.locator('#connection-address').fill(address);
      await s.page.getByRole('button', { name: button, exact: true }).click();
      await expect.poll(() => panelStatus.textContent()).toContain(text);
      expect((await panelStatus.getAttribute('class'))?.includes('access-error')).toBe(error);
    }
    expect(await panelStatus.textContent()).toBe('Conexão salva. Tente entrar novamente.');
    expect(await s.page.evaluate(() => localStorage.getItem('quillmora.api_base_url_override'))).toBe(`${API_ORIGIN}/v2`);

    // No answer within 5 s: "Sem resposta".
    harness.service.on('GET /health', { status: 200, delayMs: Infinity });
    await s.page.locator('#connection-address').fill(API_ORIGIN);
    await s.page.getByRole('button', { name: 'Testar', exact: true }).click();
    await expect.poll(() => panelStatus.textContent()).toBe('Testando…');
    await s.page.clock.fastForward(5_100);
    await expect.poll(() => panelStatus.textContent()).toMatch(/^Sem resposta da API: Sem resposta: /);

    // Saving the build-time address, and "Restaurar padrão", both remove the override.
    for (const button of ['Salvar conexão', 'Restaurar padrão']) {
      await s.page.evaluate(() => localStorage.setItem('quillmora.api_base_url_override', 'https://x.example'));
      await s.page.locator('#connection-address').fill(API_ORIGIN);
      await s.page.getByRole('button', { name: button, exact: true }).click();
      await expect.poll(() => panelStatus.textContent()).toBe('Conexão restaurada para o padrão da instalação. Tente entrar.');
      expect(await s.page.evaluate(() => localStorage.getItem('quillmora.api_base_url_override'))).toBeNull();
    }
    expect(await s.page.locator('#connection-address').inputValue()).toBe('');
    await s.close();
  });

  it('shows the result of the newest test when an older one answers last', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE, clock: true });
    await s.goto('login.html');
    const panelStatus = s.page.locator('#connection-status');
    await s.page.locator('#connection summary').click();
    await started(s.page);
    await s.page.clock.pauseAt(Date.now() + 60_000);
    harness.service.on('GET /health', { status: 200, delayMs: Infinity });
    harness.service.on('GET /v2/health', { status: 200, body: {} });
    await s.page.locator('#connection-address').fill(API_ORIGIN);
    await s.page.getByRole('button', { name: 'Testar', exact: true }).click();
    await expect.poll(() => panelStatus.textContent()).toBe('Testando…');
    await s.page.locator('#connection-address').fill(`${API_ORIGIN}/v2`);
    await s.page.getByRole('button', { name: 'Testar', exact: true }).click();
    await expect.poll(() => panelStatus.textContent()).toMatch(/^A API respondeu em \d+ ms\. Salve para usar este endereço\.$/);
    // The first address's 5 s run out now.
    await s.page.clock.fastForward(5_100);
    await pageTurns(s.page);
    expect(await panelStatus.textContent()).toMatch(/^A API respondeu em /);
    expect((await panelStatus.getAttribute('class'))?.includes('access-error')).toBe(false);
    await s.close();
  });
});

// A release build made without the deployment's Firebase web configuration: the sign-in page and the gate panel
// say why nobody can sign in, never reload, and keep working for everything that needs no Firebase.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { API_ORIGIN, PagesHarness, type Scenario } from './harness';
import { MAIN_WINDOW_BRIDGE } from './harness/flows';

const UNAVAILABLE =
  'Esta instalação do Quillmora não tem uma configuração válida do Firebase, por isso não é possível entrar. ' +
  'Instale a versão oficial ou fale com o suporte.';

let harness: PagesHarness;
beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDirWithoutFirebase') });
});
afterAll(() => harness?.stop());

/**
 * Marks the document, so a later check sees whether the page was loaded again (a form submitted by the browser
 * reloads it, at the same path).
 */
async function markDocument(page: Page): Promise<void> {
  await page.evaluate(() => {
    (window as { __qmSameDocument?: boolean }).__qmSameDocument = true;
  });
}

async function expectSameDocument(s: Scenario, path: string): Promise<void> {
  expect(await s.page.evaluate(() => (window as { __qmSameDocument?: boolean }).__qmSameDocument)).toBe(true);
  expect(new URL(s.page.url()).search).toBe('');
  expect(s.path()).toBe(path);
}

/** Every load of the page put the same Firebase start failure on the console, naming the settings it lacked. */
function expectConsoleCause(s: Scenario): void {
  const causes = new Set(s.consoleErrors.filter((line) => line.includes('Firebase did not start')));
  expect(causes.size).toBe(1);
  expect([...causes][0]).toContain('VITE_QM_FIREBASE_API_KEY');
  expect(s.consoleErrors.filter((line) => line.startsWith('uncaught:'))).toEqual([]);
}

describe('sign-in page', () => {
  const status = (page: Page) => page.locator('#status');
  const visibleView = (page: Page) => page.locator('.access-view:not([hidden])');
  /** The page has finished its start: the connection panel is enabled last. */
  const started = (page: Page) => page.locator('#connection-test:not([disabled])').waitFor({ state: 'attached' });

  async function expectUnavailable(page: Page): Promise<void> {
    await expect.poll(() => status(page).textContent()).toBe(UNAVAILABLE);
    expect(await status(page).getAttribute('class')).toContain('access-error');
  }

  it('says why nobody can sign in, on arrival and on every way in, and stays on the page', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    await s.goto('login.html');
    await started(s.page);
    expect(await visibleView(s.page).getAttribute('data-view')).toBe('login');
    await expectUnavailable(s.page);

    // Links to the view (a view switch clears the line, so the attempt itself must bring the reason back), fields
    // to fill, the button that tries to get in.
    const toLogin = ['Esqueci minha senha', 'Voltar ao login'];
    const attempts: [string[], Record<string, string>, string][] = [
      [toLogin, { '#login-email': 'ana@escritorio.adv.br', '#login-password': 'segredo-forte' }, 'Entrar'],
      [toLogin, {}, 'Continuar com Google'],
      [['Criar conta'], { '#signup-email': 'nova@escritorio.adv.br', '#signup-password': 'segredo-forte' }, 'Criar conta'],
      [['Criar conta'], {}, 'Continuar com Google'],
      [['Esqueci minha senha'], { '#reset-email': 'ana@escritorio.adv.br' }, 'Enviar link de recuperação'],
    ];
    for (const [links, fields, button] of attempts) {
      await s.goto('login.html');
      await started(s.page);
      await expectUnavailable(s.page);
      await markDocument(s.page);
      for (const link of links) await s.page.getByRole('button', { name: link, exact: true }).click();
      expect(await status(s.page).textContent()).toBe('');
      for (const [selector, value] of Object.entries(fields)) await s.page.locator(selector).fill(value);
      const submit = visibleView(s.page).getByRole('button', { name: button, exact: true });
      await submit.click();
      await expectUnavailable(s.page);
      expect(await submit.isEnabled()).toBe(true);
      await expectSameDocument(s, '/login.html');
    }
    // No relay is started for a sign-in that could not be completed.
    expect(s.bridge.callsOf('google_login_start')).toEqual([]);
    expectConsoleCause(s);
    await s.close();
  });

  it('keeps the connection panel and the version notice working', async () => {
    const s = await harness.scenario({ bridge: MAIN_WINDOW_BRIDGE });
    harness.service.on('GET /version', {
      status: 200,
      body: { latestVersion: '0.3.0', minVersion: '0.2.0', downloadUrl: 'https://downloads.quillmora.example/q.exe' },
    });
    await s.goto('login.html');
    await started(s.page);
    await expect.poll(() => s.page.locator('#update-action').textContent()).toBe('Baixar no navegador');
    await s.page.locator('#connection summary').click();
    await s.page.locator('#connection-address').fill(API_ORIGIN);
    await s.page.getByRole('button', { name: 'Testar', exact: true }).click();
    await expect.poll(() => s.page.locator('#connection-status').textContent()).toMatch(/^A API respondeu em \d+ ms/);
    await s.close();
  });
});

describe('gate panel', () => {
  it('says why nobody can sign in, for both ways in, and stays on the page with its probes', async () => {
    const s = await harness.scenario({
      label: 'gate-panel',
      bridge: {
        gate_probe_catalog: { value: [] },
        gate_audio_dir: { value: '/home/ana/.local/share/quillmora/gate-audio' },
        computer_channel_start: { value: null },
        computer_channel_stop: { value: null },
      },
    });
    await s.goto('gate.html');
    const summary = s.page.locator('#session-summary');
    await expect.poll(() => s.page.locator('#organization-status').textContent()).toBe('Entre para ler o dado.');
    expect(await summary.textContent()).toBe('Sem sessão.');
    expect(await s.page.locator('#probe-status').textContent()).toBe(
      'Cinco sondagens prontas. Cada uma grava desfecho e evidência.',
    );
    await markDocument(s.page);

    for (const button of ['#sign-in', '#sign-in-anonymous']) {
      await s.page.locator('#email').fill('ana@escritorio.adv.br');
      await s.page.locator('#password').fill('segredo-forte');
      await s.page.locator(button).click();
      await expect.poll(() => summary.textContent()).toBe(UNAVAILABLE);
      expect(await summary.getAttribute('class')).toContain('is-error');
      expect(await s.page.locator(button).isEnabled()).toBe(true);
      await expectSameDocument(s, '/gate.html');
    }
    expect(s.bridge.callsOf('computer_channel_start')).toEqual([]);
    expectConsoleCause(s);
    await s.close();
  });
});

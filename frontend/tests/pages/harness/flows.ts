// Steps several scenarios share. They go through the pages as a user would, so they also hold the pages to it.
import type { Page } from 'playwright-core';
import type { PagesHarness, Scenario } from './index';
import { emptyProfile } from './fake-service-state';

export const APP_VERSION = '0.2.33';

/** The replies a main window needs to start: the program version, and no update offer. */
export const MAIN_WINDOW_BRIDGE = {
  'plugin:app|version': { value: APP_VERSION },
  'plugin:updater|check': { value: null },
} as const;

/**
 * Creates the account in the fake auth and signs in on the sign-in page, which then moves on. Resolves once the
 * window has left the sign-in page. The Firebase user is then persisted for every page of the scenario.
 */
export async function signInThroughLoginPage(
  harness: PagesHarness,
  scenario: Scenario,
  email = 'ana@escritorio.adv.br',
  password = 'segredo-forte',
): Promise<void> {
  if (!harness.auth.accountByEmail(email)) harness.auth.addAccount(email, password);
  const { page } = scenario;
  if (scenario.path() !== '/login.html') await scenario.goto('login.html');
  await page.locator('#login-email').fill(email);
  await page.locator('#login-password').fill(password);
  await page.getByRole('button', { name: 'Entrar', exact: true }).click();
  await page.waitForURL((url) => url.pathname !== '/login.html');
}

export const MAIN_USER = { email: 'ana@escritorio.adv.br', password: 'segredo-forte', uid: 'uid-ana' } as const;

export interface MainPageOptions {
  /** Seeds a completed profile (default), or none, which opens the first-run wizard. */
  profile?: 'completed' | 'none';
  /** Sets the fakes up before the page asks them anything. */
  arrange?: (scenario: Scenario) => unknown;
  clock?: boolean;
  bridge?: Record<string, unknown> | null;
  viewport?: { width: number; height: number };
  /** More local-storage values present before the first page loads. */
  storage?: Record<string, string>;
  timezoneId?: string;
}

/**
 * A main window signed in through the sign-in page as MAIN_USER, who finished the questionnaire; resolves once the
 * window shows the main page. With a completed profile the shell comes next.
 */
export async function openMainPage(harness: PagesHarness, options: MainPageOptions = {}): Promise<Scenario> {
  const scenario = await harness.scenario({
    bridge:
      options.bridge === null
        ? null
        : ({ ...MAIN_WINDOW_BRIDGE, meetings_model_provision: { value: null }, ...options.bridge } as never),
    clock: options.clock,
    viewport: options.viewport,
    timezoneId: options.timezoneId,
    storage: { [`quillmora.onboarding.completed.${MAIN_USER.uid}`]: '1', ...options.storage },
  });
  harness.auth.addAccount(MAIN_USER.email, MAIN_USER.password, MAIN_USER.uid);
  if ((options.profile ?? 'completed') === 'completed') {
    harness.service.state.profiles.set(MAIN_USER.uid, {
      ...emptyProfile(),
      fullName: 'Ana Beatriz Souza',
      professionalName: 'Dra. Ana Souza',
      completedAt: '2025-03-01T10:00:00Z',
    });
  }
  await options.arrange?.(scenario);
  await signInThroughLoginPage(harness, scenario, MAIN_USER.email, MAIN_USER.password);
  return scenario;
}

/**
 * Pauses the page's clock `aheadMs` after its present time. The clock runs on while the pause is asked for, and on a
 * busy machine it can pass a moment named in advance, which the clock refuses as a move into the past: the moment is
 * then taken again from the new present.
 */
export async function pauseClockSoon(page: Page, aheadMs = 1000): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + aheadMs);
      return;
    } catch (error) {
      if (attempt >= 5 || !/past/i.test(String(error))) throw error;
    }
  }
}

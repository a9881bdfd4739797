// Steps several scenarios share. They go through the pages as a user would, so they also hold the pages to it.
import type { PagesHarness, Scenario } from './index';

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

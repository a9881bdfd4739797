// The main page on the home screen, with the chat socket connected and the case open: where the conversation and
// composer scenarios start.
import { openMainPage, type MainPageOptions } from './flows';
import type { PagesHarness, Scenario } from './index';

const POLL = { timeout: 20_000 };

export async function openHomeScreen(harness: PagesHarness, options: MainPageOptions = {}): Promise<Scenario> {
  const scenario = await openMainPage(harness, { ...options, bridge: { open_external: { value: null }, ...options.bridge } });
  await scenario.page.locator('.qm-home .qm-composer').waitFor(POLL);
  await harness.service.chat.until(() => harness.service.chat.receivedOf('case:open').length > 0);
  return scenario;
}

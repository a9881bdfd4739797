// The main page's data layer in Chromium, with the real Firebase library against the fake auth: the chat socket
// reconnects with a fresh ID token after the old one expired, the 401 rule ends the session, and no token reaches
// the console or the page's storage.
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { MAIN_WINDOW_BRIDGE, signInThroughLoginPage } from './harness/flows';
import { PagesHarness, type Scenario } from './harness/index';

const EMAIL = 'ana@escritorio.adv.br';
const PASSWORD = 'segredo-forte';
const UID = 'uid-ana';
const POLL = { timeout: 20_000 };
const RECONNECTION = { timeout: 60_000 };

let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

/** A main window signed in through the sign-in page; `arrange` sets the fakes up before anything is asked of them. */
async function mainPage(options: { clock?: boolean; arrange?: () => void } = {}): Promise<Scenario> {
  const scenario = await harness.scenario({
    bridge: { ...MAIN_WINDOW_BRIDGE, meetings_model_provision: { value: null } },
    clock: options.clock,
    storage: { [`quillmora.onboarding.completed.${UID}`]: '1' },
  });
  harness.auth.addAccount(EMAIL, PASSWORD, UID);
  options.arrange?.();
  await signInThroughLoginPage(harness, scenario, EMAIL, PASSWORD);
  expect(scenario.path()).toBe('/index.html');
  return scenario;
}

const sessionStatus = (scenario: Scenario) => scenario.page.getAttribute('.qm-app', 'data-session');

describe('main page data layer', () => {
  it('reconnects the chat with a fresh token once the old one expired, re-opening the case, and leaks no token', async () => {
    const scenario = await mainPage({ clock: true });
    const chat = harness.service.chat;
    await expect.poll(() => sessionStatus(scenario), POLL).toBe('ready');
    await expect.poll(() => chat.receivedOf('case:open').length, POLL).toBe(1);
    // Once the profile is known, the program is asked to fetch the speech model.
    await expect.poll(() => scenario.bridge.callsOf('meetings_model_provision').length, POLL).toBeGreaterThan(0);
    // The case's documents are the last read of the start. Had it not reached the service before the tokens are
    // expired below, it would arrive refused with 401 and end the session by the page's rule, which is not what
    // this scenario is about: on a busy machine it was still on its way.
    await expect.poll(() => harness.service.requestsOf('listDocuments').map((r) => r.uid), POLL).toEqual([UID]);
    const first = chat.handshakes[0]?.auth.token;
    expect(chat.handshakes.map((h) => h.uid)).toEqual([UID]);

    // The service stops taking the token, the page's clock passes its expiry, and the connection drops.
    harness.auth.expireIdTokens(UID);
    await scenario.page.clock.fastForward('02:00:00');
    chat.dropConnections();

    // socket.io waits a second or more before trying again and backs off after a try that fails, which on a machine
    // running every scenario at once can take longer than the other checks' limit.
    await expect.poll(() => chat.receivedOf('case:open').length, RECONNECTION).toBe(2);
    const accepted = chat.handshakes.filter((h) => h.uid === UID);
    expect(accepted.at(-1)?.auth.token).not.toBe(first);
    expect(chat.handshakes.every((h) => h.uid === UID)).toBe(true);
    expect(harness.auth.callsOf('token').length).toBeGreaterThan(0);
    expect(await sessionStatus(scenario)).toBe('ready');

    const stored = await scenario.page.evaluate(() =>
      JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)]),
    );
    const written = scenario.consoleMessages.join('\n');
    const tokens = harness.auth.issuedTokens();
    expect(tokens.length).toBeGreaterThan(1);
    for (const token of tokens) {
      expect(stored).not.toContain(token);
      expect(written).not.toContain(token);
    }
    await scenario.close();
  }, 120_000);

  it('ends the session when the organization read is refused with 401, and never opens the chat', async () => {
    const scenario = await mainPage({
      arrange: () => harness.service.answer('readCurrentOrganization', { status: 401, body: { code: 'unauthenticated' } }),
    });
    await expect.poll(() => sessionStatus(scenario), POLL).toBe('expired');
    expect(harness.service.chat.handshakes).toEqual([]);
    // The profile is read beside the organization; its answer does not take the page past the refusal.
    await expect.poll(() => harness.service.requestsOf('readProfile').length, POLL).toBe(1);
    expect(await scenario.page.locator('.qm-shell').count()).toBe(0);
    expect(await sessionStatus(scenario)).toBe('expired');
    await scenario.close();
  });
});

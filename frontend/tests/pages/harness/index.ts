// Page-test harness: Debian's Chromium driven by playwright-core against a test build of the pages, with the fake
// service, the fake Firebase Auth and the fake bridge. One PagesHarness per test file (one browser, one set of
// fakes); one Scenario per flow (a fresh browser context: empty storage, its own bridge table and clock).
import { chromium, type Browser, type BrowserContext, type Page, type Route, type WebSocketRoute } from 'playwright-core';
import WebSocket from 'ws';
import { API_ORIGIN, AUTH_EMULATOR_ORIGIN, PAGES_ORIGIN } from './addresses';
import { FakeAuth } from './fake-auth';
import { FakeBridge, type BridgeTable } from './fake-bridge';
import { FakeService } from './fake-service';
import { servePagePath } from './pages-site';

export { API_ORIGIN, AUTH_EMULATOR_ORIGIN, PAGES_ORIGIN, TEST_FIREBASE, TEST_SOURCE_REVISION } from './addresses';
export { FakeAuth, type AuthOperation, type FakeAccount } from './fake-auth';
export { FakeBridge, type BridgeTable, type CommandContext, type CommandReply, type RecordedCall } from './fake-bridge';
export { FakeService, type RouteKey, type ServiceReply, type ServiceRequest, type ServiceRoute } from './fake-service';

export const CHROMIUM = process.env.QM_CHROMIUM ?? '/usr/bin/chromium';
/** With QM_CHROMIUM_HEADFUL=1 the browser opens its windows on $DISPLAY (scripts/with-desktop), as a lawyer's does. */
const HEADFUL = process.env.QM_CHROMIUM_HEADFUL === '1';
/** More switches for the browser, blank-separated (QM_CHROMIUM_ARGS="--window-size=1920,1200 --disable-gpu"). */
const EXTRA_ARGS = (process.env.QM_CHROMIUM_ARGS ?? '').split(/\s+/).filter(Boolean);
/** The viewport of every scenario that names none ("1920x1080"); 1280×860 by default. */
const VIEWPORT = /^(\d+)x(\d+)$/.exec(process.env.QM_CHROMIUM_VIEWPORT ?? '');

export interface ScenarioOptions {
  /** The fake shell's commands; null runs the page as in a plain browser (no bridge at all). */
  bridge?: BridgeTable | null;
  /** Window label the shell would inject ("main", "gate-panel", …). */
  label?: string;
  /** Local-storage values present before the first page loads. */
  storage?: Record<string, string>;
  /** Installs Playwright's fake clock before the first page loads, for the pages' timers. */
  clock?: boolean;
  viewport?: { width: number; height: number };
  /** The browser's time zone ("America/Sao_Paulo"); the machine's when absent. */
  timezoneId?: string;
}

export interface Scenario {
  context: BrowserContext;
  page: Page;
  /** Present unless the scenario runs without a host. */
  bridge: FakeBridge;
  /** Console errors and uncaught page errors, for a check that a flow stayed clean or logged its cause. */
  consoleErrors: string[];
  /** Every console message of any level, for checks of what a page must never write. */
  consoleMessages: string[];
  /** Loads a page of the build by its path ("login.html"). */
  goto(path: string): Promise<void>;
  /** The page path the window shows now ("/onboarding.html"). */
  path(): string;
  close(): Promise<void>;
}

async function forward(route: Route, target: string, fromOrigin: string): Promise<void> {
  const url = target + route.request().url().slice(fromOrigin.length);
  try {
    const response = await route.fetch({ url, maxRedirects: 0, timeout: 0 });
    await route.fulfill({ response });
  } catch {
    // The page gave up first (its own time limit) or the context closed; the request is already gone.
    await route.abort().catch(() => {});
  }
}

const closeCode = (code: number | undefined) => (code && code >= 1000 && code !== 1005 && code !== 1006 ? code : 1000);

/**
 * Carries a page's WebSocket to a real server, frame by frame, in both directions. The browser cannot reach the
 * routed test address itself, so the page's socket ends here and a Node socket goes on to the fake.
 */
function proxyWebSocket(route: WebSocketRoute, target: string): void {
  const upstream = new WebSocket(target);
  const waiting: (string | Buffer)[] = [];
  upstream.on('open', () => {
    for (const message of waiting.splice(0)) upstream.send(message);
  });
  route.onMessage((message) => {
    if (upstream.readyState === WebSocket.OPEN) upstream.send(message);
    else waiting.push(message);
  });
  upstream.on('message', (data, isBinary) => route.send(isBinary ? (data as Buffer) : data.toString()));
  route.onClose((code) => upstream.close(closeCode(code)));
  upstream.on('close', (code) => void route.close({ code: closeCode(code) }).catch(() => {}));
  upstream.on('error', () => void route.close({ code: 1011 }).catch(() => {}));
}

export class PagesHarness {
  readonly auth = new FakeAuth();
  readonly service = new FakeService(this.auth);
  /** When false, requests to the auth emulator fail as with no network (auth/network-request-failed). */
  authReachable = true;
  #scenarios = new Set<Scenario>();

  private constructor(
    readonly browser: Browser,
    readonly pagesDir: string,
  ) {}

  static async start({ pagesDir }: { pagesDir: string }): Promise<PagesHarness> {
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: !HEADFUL, args: EXTRA_ARGS });
    const harness = new PagesHarness(browser, pagesDir);
    await harness.auth.start();
    await harness.service.start();
    // Storage addresses in credentials must be ones the page can reach: the routed test address.
    harness.service.publicOrigin = API_ORIGIN;
    return harness;
  }

  async scenario(options: ScenarioOptions = {}): Promise<Scenario> {
    this.auth.reset();
    this.service.reset();
    this.authReachable = true;
    const context = await this.browser.newContext({
      viewport: options.viewport ?? (VIEWPORT ? { width: Number(VIEWPORT[1]), height: Number(VIEWPORT[2]) } : { width: 1280, height: 860 }),
      timezoneId: options.timezoneId,
    });
    await context.route(`${PAGES_ORIGIN}/**`, async (route) => {
      const served = await servePagePath(this.pagesDir, new URL(route.request().url()).pathname);
      if (!served) await route.fulfill({ status: 404, body: 'not found' });
      else await route.fulfill({ status: 200, body: served.body, contentType: served.contentType });
    });
    await context.route(`${API_ORIGIN}/**`, (route) => forward(route, this.service.origin, API_ORIGIN));
    // The chat socket: ws://api.quillmora.test/socket.io/… to the fake service's Socket.IO server.
    const socketOrigin = API_ORIGIN.replace(/^http/, 'ws');
    await context.routeWebSocket(`${socketOrigin}/**`, (route) =>
      proxyWebSocket(route, this.service.origin.replace(/^http/, 'ws') + route.url().slice(socketOrigin.length)),
    );
    await context.route(`${AUTH_EMULATOR_ORIGIN}/**`, (route) =>
      this.authReachable ? forward(route, this.auth.origin, AUTH_EMULATOR_ORIGIN) : route.abort('connectionrefused'),
    );
    const bridge = new FakeBridge(options.bridge ?? {}, options.label ?? 'main');
    if (options.bridge !== null) await bridge.attach(context);
    if (options.storage) {
      // Seeded once per tab: later loads in the same scenario must see what the pages wrote, not the seed again.
      await context.addInitScript((seed: Record<string, string>) => {
        if (sessionStorage.getItem('__qm_seeded')) return;
        sessionStorage.setItem('__qm_seeded', '1');
        for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
      }, options.storage);
    }
    const page = await context.newPage();
    const consoleErrors: string[] = [];
    const consoleMessages: string[] = [];
    page.on('console', (message) => {
      consoleMessages.push(message.text());
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => consoleErrors.push(`uncaught: ${error.message}`));
    if (options.clock) await page.clock.install();
    const scenario: Scenario = {
      context,
      page,
      bridge,
      consoleErrors,
      consoleMessages,
      goto: async (path) => {
        await page.goto(`${PAGES_ORIGIN}/${path.replace(/^\//, '')}`);
      },
      path: () => new URL(page.url()).pathname,
      close: async () => {
        this.#scenarios.delete(scenario);
        await context.close();
      },
    };
    this.#scenarios.add(scenario);
    return scenario;
  }

  async stop(): Promise<void> {
    for (const scenario of [...this.#scenarios]) await scenario.close();
    await this.browser.close();
    await this.auth.stop();
    await this.service.stop();
  }
}

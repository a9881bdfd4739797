// What the service-layer tests share: the fake auth and fake service on loopback, a session that signs in to the
// fake auth over its REST calls (the tokens are the fake's own, so the service's 401 and refresh paths are real),
// timers a test can read and fire, and a frame scheduler the test runs by hand.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import type { RequestTimers } from '../../shared/service-request';
import type { ChatAuth } from '../../shared/service-surface';
import { FakeAuth } from '../pages/harness/fake-auth';
import { FakeService } from '../pages/harness/fake-service';

export { MemoryStorage } from '../memory-storage';

export interface Fakes {
  auth: FakeAuth;
  service: FakeService;
  stop(): Promise<void>;
}

export async function startFakes(): Promise<Fakes> {
  const auth = await new FakeAuth().start();
  const service = await new FakeService(auth).start();
  return {
    auth,
    service,
    stop: async () => {
      await service.stop();
      await auth.stop();
    },
  };
}

/**
 * Starts the fakes for a test file, and before each test resets them and signs a user in. The fields are filled
 * by the hooks, so read them inside tests.
 */
export function useFakes(): { fakes: Fakes; session: TestSession } {
  const context = {} as { fakes: Fakes; session: TestSession };
  beforeAll(async () => {
    context.fakes = await startFakes();
  });
  afterAll(async () => {
    await context.fakes.stop();
  });
  beforeEach(async () => {
    context.fakes.service.reset();
    context.fakes.auth.reset();
    context.session = await TestSession.signedIn(context.fakes.auth);
  });
  return context;
}

/** A signed-in user of the fake auth, as the page's session would hold one. */
export class TestSession {
  idToken: string | null = null;
  refreshToken: string | null = null;
  /** Tokens handed to the chat socket, one per (re)connection. */
  readonly chatTokens: (string | null)[] = [];

  constructor(private readonly auth: FakeAuth) {}

  static async signedIn(auth: FakeAuth, email = 'ana@escritorio.adv.br', uid = 'uid-ana'): Promise<TestSession> {
    if (!auth.accountByEmail(email)) auth.addAccount(email, 'segredo-forte', uid);
    const session = new TestSession(auth);
    const answer = await post(`${auth.origin}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k`, {
      email,
      password: 'segredo-forte',
      returnSecureToken: true,
    });
    session.idToken = String(answer.idToken);
    session.refreshToken = String(answer.refreshToken);
    return session;
  }

  /** A new ID token from the refresh token, as the library gets one when the old is close to expiry. */
  async refresh(): Promise<void> {
    const response = await fetch(`${this.auth.origin}/securetoken.googleapis.com/v1/token?key=k`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ grant_type: 'refresh_token', refresh_token: this.refreshToken ?? '' }),
    });
    const answer = (await response.json()) as Record<string, unknown>;
    this.idToken = String(answer.id_token);
    this.refreshToken = String(answer.refresh_token);
  }

  async authorizationHeaders(): Promise<Record<string, string>> {
    if (!this.idToken) throw new Error('not_authenticated');
    return { Authorization: `Bearer ${this.idToken}` };
  }

  async chatAuthPayload(): Promise<ChatAuth> {
    this.chatTokens.push(this.idToken);
    return this.idToken ? { token: this.idToken } : { token: null };
  }
}

async function post(url: string, body: unknown): Promise<Record<string, unknown>> {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return (await response.json()) as Record<string, unknown>;
}

/** Timers that only record: a test reads the limit a request took and fires it when it wants the limit reached. */
export class RecordingTimers implements RequestTimers {
  readonly started: { ms: number; fire: () => void; cleared: boolean }[] = [];

  setTimeout(callback: () => void, ms: number): unknown {
    const entry = { ms, fire: callback, cleared: false };
    this.started.push(entry);
    return entry;
  }

  clearTimeout(handle: unknown): void {
    (handle as { cleared: boolean }).cleared = true;
  }

  /** Fires the running timer of `ms`. */
  fire(ms: number): void {
    const entry = this.started.find((t) => t.ms === ms && !t.cleared);
    if (!entry) throw new Error(`no running timer of ${ms} ms`);
    entry.cleared = true;
    entry.fire();
  }
}

/** Animation frames run by the test: nothing is applied until `run`. */
export class ManualFrames {
  #queue: (() => void)[] = [];

  request = (callback: () => void): void => {
    this.#queue.push(callback);
  };

  get pending(): number {
    return this.#queue.length;
  }

  run(): void {
    const queue = this.#queue.splice(0);
    for (const callback of queue) callback();
  }
}

/** Frames that run at once: every streamed token is applied as it arrives. */
export const immediateFrames = { request: (callback: () => void): void => callback() };

/** Waits until `check` holds, looking again every few milliseconds; the test's own time limit ends a wait that fails. */
export async function waitFor(check: () => boolean): Promise<void> {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 2));
}

// Keeps the computer channel to the service up while the gate panel has a signed-in session: the native side holds
// the WebSocket, this module decides when it is started, restarted and stopped. The native side numbers channels by
// generation, so every start or stop ends the older channel by itself; a channel replaced that way reports nothing
// (one replaced by a newer start not even the late failure of its connection attempt), which is why a restart here
// never triggers another one, and why every status heard is one of the channel started last.
import { inDesktopHost, invoke, listen, type EventMessage, type UnlistenFn } from './bridge';
import { CHANNEL_STATUS_EVENT, type ChannelStatus } from './bridge-contract';

export { CHANNEL_STATUS_EVENT, type ChannelStatus };

/** The service's channel endpoint, whatever path the service address itself has. */
export const CHANNEL_PATH = '/desktop/channel';
export const FIRST_RETRY_DELAY_MS = 1000;
export const MAX_RETRY_DELAY_MS = 15000;
/** Firebase refreshes and re-announces tokens in bursts; one restart follows the last of them. */
export const TOKEN_RESTART_DELAY_MS = 1000;

export interface ChannelDevIdentity {
  userId: string;
  organizationId: string | null;
}

/** What the keeper needs of the session module's `PageSession`. */
export interface ChannelSession {
  /** The current ID token; the empty text in developer mode; fails with "not_authenticated" when nobody is in. */
  channelToken(): Promise<string>;
  /** Token changes (sign-in, refresh, sign-out); the callback gets the user, or null once nobody is signed in. */
  onTokenChanged(callback: (user: unknown) => void): () => void;
  /** The developer ids in developer mode, else null. */
  channelDevIdentity(): ChannelDevIdentity | null | undefined;
}

export interface KeeperHost {
  readonly inDesktopHost: boolean;
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (message: EventMessage<ChannelStatus>) => void): Promise<UnlistenFn>;
}

export interface KeeperTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ChannelKeeperOptions {
  session: ChannelSession;
  /** Read on every start, so a changed address override applies to the next one. */
  apiBaseUrl: () => string;
  /** The user signed out somewhere (this window or another): the page drops its session. */
  onSignedOut?: () => void;
  host?: KeeperHost;
  timers?: KeeperTimers;
}

const bridgeHost: KeeperHost = {
  inDesktopHost,
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen<ChannelStatus>(event, handler),
};

// Looked up at each call rather than captured, so a test's clock replacement takes effect.
const globalTimers: KeeperTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

/**
 * The channel address for a service address: wss for https and ws for anything else, the same host and port, the
 * channel path alone. Query, fragment and any user info are dropped; the token travels in a header, never here.
 */
export function channelUrl(apiBaseUrl: string): string {
  const base = new URL(apiBaseUrl);
  const scheme = base.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${base.host}${CHANNEL_PATH}`;
}

function describe(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class ChannelKeeper {
  readonly #session: ChannelSession;
  readonly #apiBaseUrl: () => string;
  readonly #onSignedOut: (() => void) | undefined;
  readonly #host: KeeperHost;
  readonly #timers: KeeperTimers;

  #retryDelayMs = FIRST_RETRY_DELAY_MS;
  #pendingRestart: unknown = null;
  #pendingTokenRestart: unknown = null;
  #subscribed = false;
  #signedIn = false;
  /** Moves on at every stop, so a start still waiting for its token when the user leaves never goes out. */
  #epoch = 0;
  /** The token of the channel started last; a token notice that carries the same token is not a change. */
  #startedToken: string | null = null;
  /**
   * True once a stop went out and no start since. False at first: a panel reloaded without its unload handlers
   * running may have left a channel up, and its first stop must reach the native side.
   */
  #stopped = false;

  constructor(options: ChannelKeeperOptions) {
    this.#session = options.session;
    this.#apiBaseUrl = options.apiBaseUrl;
    this.#onSignedOut = options.onSignedOut;
    this.#host = options.host ?? bridgeHost;
    this.#timers = options.timers ?? globalTimers;
  }

  /** Delay of the next back-off restart. */
  get retryDelayMs(): number {
    return this.#retryDelayMs;
  }

  /** The page has a signed-in session: follow the channel and start it now. */
  startChannel(): void {
    this.#signedIn = true;
    this.#subscribe();
    void this.#connect(false);
  }

  /** The page has no session: the channel goes down and nothing restarts it. */
  stopChannel(): void {
    this.#signedIn = false;
    this.#epoch += 1;
    this.#cancel('restart');
    this.#cancel('token');
    this.#retryDelayMs = FIRST_RETRY_DELAY_MS;
    this.#startedToken = null;
    // Sign-out reaches this twice (the token notice, then the page applying "no session"); one stop is enough.
    if (!this.#host.inDesktopHost || this.#stopped) return;
    this.#stopped = true;
    const ignore = (): void => {};
    this.#host.invoke('computer_channel_stop').catch(ignore);
    this.#host.invoke('computer_browser_bridge_stop').catch(ignore);
  }

  /**
   * The page stopped trusting its session (the service refused it) without signing out: the running channel is left
   * alone, but once it closes nothing restarts it.
   */
  forgetSession(): void {
    this.#signedIn = false;
  }

  #subscribe(): void {
    if (this.#subscribed) return;
    this.#subscribed = true;
    // Both listeners last as long as the page: the shell drops its listeners when the page unloads.
    this.#session.onTokenChanged((user) => this.#tokenChanged(user));
    this.#host
      .listen(CHANNEL_STATUS_EVENT, (message) => this.#statusChanged(message.payload))
      .catch((error: unknown) => console.error('computer channel status listener failed', describe(error)));
  }

  #statusChanged(payload: ChannelStatus | null | undefined): void {
    // "superseded": the service handed this user's channel to another connection; fighting over it would only
    // make the two replace each other in turn, so the channel stays down until the next sign-in or token.
    switch (payload?.status) {
      case 'open':
        this.#retryDelayMs = FIRST_RETRY_DELAY_MS;
        break;
      case 'closed':
        this.#scheduleRetry();
        break;
    }
  }

  #tokenChanged(user: unknown): void {
    if (user === null || user === undefined) {
      // Signed out, here or in another window of the program: a channel must not outlive its user.
      this.stopChannel();
      this.#onSignedOut?.();
      return;
    }
    this.#cancel('token');
    this.#pendingTokenRestart = this.#timers.setTimeout(() => {
      this.#pendingTokenRestart = null;
      if (this.#signedIn) void this.#connect(true);
    }, TOKEN_RESTART_DELAY_MS);
  }

  #scheduleRetry(): void {
    if (this.#pendingRestart !== null || !this.#signedIn) return;
    const delay = this.#retryDelayMs;
    this.#retryDelayMs = Math.min(2 * delay, MAX_RETRY_DELAY_MS);
    this.#pendingRestart = this.#timers.setTimeout(() => {
      this.#pendingRestart = null;
      if (this.#signedIn) void this.#connect(false);
    }, delay);
  }

  #cancel(which: 'restart' | 'token'): void {
    const handle = which === 'restart' ? this.#pendingRestart : this.#pendingTokenRestart;
    if (handle !== null) this.#timers.clearTimeout(handle);
    if (which === 'restart') this.#pendingRestart = null;
    else this.#pendingTokenRestart = null;
  }

  async #connect(onlyForNewToken: boolean): Promise<void> {
    if (!this.#host.inDesktopHost) return;
    const epoch = this.#epoch;
    const current = (): boolean => epoch === this.#epoch && this.#signedIn;
    let token: string;
    try {
      const identity = this.#session.channelDevIdentity() ?? null;
      const url = channelUrl(this.#apiBaseUrl());
      token = await this.#session.channelToken();
      if (!current()) return;
      // Firebase also announces the token it already had (when a listener is added, after a sign-in): restarting
      // for that would only drop a healthy connection.
      if (onlyForNewToken && token === this.#startedToken) return;
      this.#stopped = false;
      await this.#host.invoke('computer_channel_start', {
        url,
        token,
        devUserId: identity?.userId ?? null,
        devOrganizationId: identity?.organizationId ?? null,
      });
    } catch (error) {
      // The error is a command text or the library's token error; neither carries the token itself.
      console.error('computer channel start failed', describe(error));
      if (epoch !== this.#epoch) return;
      this.#startedToken = null;
      this.#scheduleRetry();
      return;
    }
    if (epoch !== this.#epoch) return;
    this.#startedToken = token;
    try {
      await this.#host.invoke('computer_browser_bridge_start');
    } catch (error) {
      console.warn('browser bridge start failed', describe(error));
    }
  }
}

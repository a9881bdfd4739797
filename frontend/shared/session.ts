// The session module the sign-in, onboarding and gate pages share: where the service is (build-time address and
// the user's override), its health and version checks, the program version kept for request headers, and the
// signed-in user through Firebase Authentication. Every window of the program has the same origin, so the stored
// values and the persisted Firebase user read here are the ones every other page sees.
import { initializeApp, type FirebaseApp } from 'firebase/app';
import {
  GoogleAuthProvider,
  browserLocalPersistence,
  browserPopupRedirectResolver,
  browserSessionPersistence,
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getIdToken,
  getRedirectResult,
  indexedDBLocalPersistence,
  initializeAuth,
  onIdTokenChanged,
  sendPasswordResetEmail,
  setPersistence,
  signInAnonymously,
  signInWithCredential,
  signInWithEmailAndPassword,
  signInWithRedirect,
  signOut,
  type Auth,
  type User,
} from 'firebase/auth';
import { missingFirebaseSettings, settings, type DevAuth, type FirebaseWebConfig } from './build-settings';
import { NO_REDIRECTS } from './service-request';

export type { FirebaseWebConfig } from './build-settings';

export const PRODUCT_NAME = 'Quillmora';
export const API_BASE_URL_OVERRIDE_KEY = 'quillmora.api_base_url_override';
export const APP_VERSION_KEY = 'quillmora.app_version';

/** Rejection of every Firebase operation while the development bypass stands in for a user. */
export const DEV_MODE_ERROR = 'firebase_auth_unavailable_in_dev_mode';
/** Rejection of token and header requests when nobody is signed in. */
export const NOT_AUTHENTICATED = 'not_authenticated';
/** Rejection of every Firebase operation when Firebase could not start with the build's web configuration. */
export const FIREBASE_UNAVAILABLE = 'firebase_unavailable';

/** What the pages show when signing in meets FIREBASE_UNAVAILABLE: no attempt can succeed in this installation. */
export const FIREBASE_UNAVAILABLE_TEXT =
  'Esta instalação do Quillmora não tem uma configuração válida do Firebase, por isso não é possível entrar. ' +
  'Instale a versão oficial ou fale com o suporte.';

/** The line for a failed way in: the reason above when Firebase never started, else the page's own `otherwise`. */
export function signInFailureText(error: unknown, otherwise: string): string {
  return error instanceof Error && error.message === FIREBASE_UNAVAILABLE ? FIREBASE_UNAVAILABLE_TEXT : otherwise;
}

// ---- Configuration and the address override ------------------------------------------------------------------

export interface PageConfig {
  /** The override when one is stored and acceptable, else the build-time address; read anew on every use. */
  readonly apiBaseUrl: string;
  readonly buildTimeApiBaseUrl: string;
  readonly devAuth: DevAuth;
}

type ReadableStorage = Pick<Storage, 'getItem'>;
type WritableStorage = Pick<Storage, 'setItem' | 'removeItem'>;

/** The origin's local storage, or null where reaching it throws (storage disabled). */
export function storageOrNull(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

/** The window's session storage (it outlives a page, not the window), or null where reaching it throws. */
export function sessionStorageOrNull(): Storage | null {
  try {
    return sessionStorage;
  } catch {
    return null;
  }
}

const withoutTrailingSlashes = (text: string): string => text.trim().replace(/\/+$/, '');

/** localhost, 127.0.0.0/8 and ::1: addresses whose traffic never leaves this computer. */
export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return host === 'localhost' || host === '[::1]' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}

/**
 * Whether an address may carry the user's tokens. Plain http sends the bearer token in clear to whoever sits on
 * the path, so release builds take it only for this computer; development and test builds take any host.
 */
export function isAcceptableServiceUrl(url: URL, allowPlainHttpAnywhere: boolean = import.meta.env.DEV): boolean {
  if (url.protocol === 'https:') return true;
  if (url.protocol !== 'http:') return false;
  return allowPlainHttpAnywhere || isLoopbackHost(url.hostname);
}

/** Parses a typed or stored address: trimmed, trailing "/" removed; null unless an acceptable http(s) URL. */
export function normalizeServiceAddress(text: string, allowPlainHttpAnywhere?: boolean): string | null {
  const trimmed = withoutTrailingSlashes(text);
  if (!trimmed) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  if (!isAcceptableServiceUrl(url, allowPlainHttpAnywhere)) return null;
  return withoutTrailingSlashes(url.href);
}

export function readApiBaseUrlOverride(storage: ReadableStorage | null = storageOrNull()): string | null {
  let stored: string | null;
  try {
    stored = storage?.getItem(API_BASE_URL_OVERRIDE_KEY) ?? null;
  } catch {
    return null;
  }
  return stored === null ? null : normalizeServiceAddress(stored);
}

export function writeApiBaseUrlOverride(
  value: string | null,
  storage: WritableStorage | null = storageOrNull(),
): void {
  const text = value === null ? '' : withoutTrailingSlashes(value);
  try {
    if (text) storage?.setItem(API_BASE_URL_OVERRIDE_KEY, text);
    else storage?.removeItem(API_BASE_URL_OVERRIDE_KEY);
  } catch {
    // A storage that refuses writes leaves the previous address in force; nothing else depends on it.
  }
}

export function resolveApiBaseUrl(address: string): string {
  return readApiBaseUrlOverride() ?? address;
}

export function buildPageConfig(
  buildTimeApiBaseUrl: string = settings.apiBaseUrl,
  devAuth: DevAuth = settings.devAuth,
): PageConfig {
  const base = withoutTrailingSlashes(buildTimeApiBaseUrl);
  return {
    get apiBaseUrl() {
      return resolveApiBaseUrl(base);
    },
    buildTimeApiBaseUrl: base,
    devAuth,
  };
}

export const firebaseWebConfig: FirebaseWebConfig = settings.firebase;

// ---- Health and version --------------------------------------------------------------------------------------

export interface HealthResult {
  ok: boolean;
  latencyMs: number | null;
  detail: string;
}

export interface VersionInfo {
  latestVersion: string;
  minVersion: string;
  downloadUrl: string;
}

const describe = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * The absolute http(s) address of `path` on a service. Anything else is refused rather than fetched: a text that is
 * not a full address would resolve against the page's own origin, whose fallback answers every path, and another
 * scheme is no service; either would pass for a healthy service.
 */
function serviceUrl(address: string, path: string): URL {
  const url = new URL(`${withoutTrailingSlashes(address)}${path}`);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new TypeError(`endereço sem http:// ou https:// (${url.protocol})`);
  }
  return url;
}

/** GET with a time limit that aborts it. setTimeout rather than AbortSignal.timeout, so a faked clock governs it. */
async function getJsonAccepting(url: URL, limitMs: number): Promise<Response> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`tempo esgotado após ${limitMs} ms`)), limitMs);
  try {
    const response = await fetch(url, { headers: { Accept: 'application/json' }, signal: controller.signal });
    return response;
  } finally {
    clearTimeout(timer);
  }
}

export async function healthCheck(address: string, limitMs = 5000): Promise<HealthResult> {
  const started = performance.now();
  let response: Response;
  try {
    response = await getJsonAccepting(serviceUrl(address, '/health'), limitMs);
  } catch (error) {
    return { ok: false, latencyMs: null, detail: `Sem resposta: ${describe(error)}` };
  }
  const latencyMs = Math.round(performance.now() - started);
  return response.ok
    ? { ok: true, latencyMs, detail: 'A API respondeu.' }
    : { ok: false, latencyMs, detail: `HTTP ${response.status}` };
}

export async function fetchVersionInfo(address: string, limitMs = 5000): Promise<VersionInfo | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  try {
    const response = await fetch(serviceUrl(address, '/version'), {
      headers: { Accept: 'application/json' },
      signal: controller.signal,
      ...NO_REDIRECTS,
    });
    // A redirect is no answer of the service: its download address could be any origin's.
    if (!response.ok) return null;
    // The body is read under the same limit: a service that sends headers and then stalls is no answer either.
    const body: unknown = await response.json();
    if (typeof body !== 'object' || body === null || Array.isArray(body)) return null;
    const { latestVersion, minVersion, downloadUrl } = body as Record<string, unknown>;
    if (typeof latestVersion !== 'string' || typeof minVersion !== 'string' || typeof downloadUrl !== 'string') {
      return null;
    }
    return { latestVersion, minVersion, downloadUrl };
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** Compares the leading major.minor.patch numerically; a text that does not begin with them counts as 0.0.0. */
export function compareVersions(a: string, b: string): number {
  const parts = (text: string): number[] => {
    const match = /^(\d+)\.(\d+)\.(\d+)/.exec(text.trim());
    return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : [0, 0, 0];
  };
  const [x, y] = [parts(a), parts(b)];
  for (let i = 0; i < 3; i += 1) {
    const difference = (x[i] ?? 0) - (y[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

// ---- Program version -----------------------------------------------------------------------------------------

function readStoredAppVersion(): string | null {
  try {
    return storageOrNull()?.getItem(APP_VERSION_KEY)?.trim() || null;
  } catch {
    return null;
  }
}

let appVersion: string | null = readStoredAppVersion();

export function storeAppVersion(version: string | null): void {
  appVersion = version?.trim() || null;
  try {
    const storage = storageOrNull();
    if (appVersion) storage?.setItem(APP_VERSION_KEY, appVersion);
    else storage?.removeItem(APP_VERSION_KEY);
  } catch {
    // The header simply goes without the version.
  }
}

export function readAppVersion(): string | null {
  return appVersion ?? readStoredAppVersion();
}

// ---- Page helpers --------------------------------------------------------------------------------------------

/**
 * Keeps the browser from ever sending a form of the page. The pages handle their forms in script; a browser
 * submission would reload the page and wipe what it said, which is what a fault before a form's own handler ran
 * (or a handler that forgot to prevent it) would otherwise cause.
 */
export function keepFormsInPage(doc: Document = document): void {
  doc.addEventListener('submit', (event) => event.preventDefault(), { capture: true });
}

/** Moves the window to another page without a history entry: the program's pages have no back navigation. */
export function replacePage(url: string, location: Pick<Location, 'replace'> = window.location): void {
  location.replace(url);
}

/** "Versão 1.4.0 · build 3f9c2ab", or "Versão 1.4.0" when the build did not record its source revision. */
export function buildLabel(version: string, sourceRevision: string = settings.sourceRevision): string {
  const revision = sourceRevision.slice(0, 7);
  return revision ? `Versão ${version} · build ${revision}` : `Versão ${version}`;
}

/** First two ASCII letters of the e-mail's local part, upper-cased; the product's initial when there are none. */
export function initialsOfEmail(email: string | null | undefined): string {
  const local = (email ?? '').split('@')[0] ?? '';
  const letters = local.replace(/[^A-Za-z]/g, '').slice(0, 2).toUpperCase();
  return letters || PRODUCT_NAME.charAt(0);
}

// ---- The session ---------------------------------------------------------------------------------------------

export type SessionState =
  | { kind: 'firebase'; subject: string; email: string | null }
  | { kind: 'dev'; subject: string; email: null };

export interface DevIdentity {
  userId: string;
  organizationId: string | null;
}

export interface PageSessionOptions {
  firebase?: FirebaseWebConfig;
  /** Firebase Auth emulator or fake; honoured only by development and test builds. */
  authEmulatorUrl?: string | null;
}

interface FirebaseInstance {
  app: FirebaseApp;
  auth: Auth;
}

let firebaseInstance: FirebaseInstance | null = null;

/**
 * Firebase's app and authentication for the page, or why they could not start. A build without the deployment's
 * Firebase settings, or with values Firebase refuses, must leave the page running to say so, so nothing is thrown.
 */
function startFirebase(options: PageSessionOptions): FirebaseInstance | { failure: string } {
  const config = options.firebase ?? firebaseWebConfig;
  const missing = missingFirebaseSettings(config);
  if (missing.length > 0) return { failure: `the build set no ${missing.join(', ')}` };
  try {
    const app = initializeApp(config);
    // The pop-up/redirect helper is handed to the two redirect calls only: given here, WebKit-based web views
    // would load the provider's frame on every page, and only the Google redirect needs it.
    const auth = initializeAuth(app, {
      persistence: [indexedDBLocalPersistence, browserLocalPersistence, browserSessionPersistence],
    });
    if (import.meta.env.DEV) {
      const emulator = options.authEmulatorUrl === undefined ? settings.authEmulatorUrl : options.authEmulatorUrl;
      if (emulator) {
        // Must come before any other call on the instance; the marker lets the bundle check refuse such a build.
        connectAuthEmulator(auth, emulator, { disableWarnings: true });
        console.warn('QUILLMORA_AUTH_EMULATOR: Firebase Auth aponta para um emulador local');
      }
    }
    return { app, auth };
  } catch (error) {
    return { failure: describe(error) };
  }
}

const stateOf = (user: User): SessionState => ({ kind: 'firebase', subject: user.uid, email: user.email ?? null });

export class PageSession {
  readonly config: PageConfig;
  readonly app: FirebaseApp | null;
  readonly auth: Auth | null;
  /**
   * Why Firebase did not start on this page; null when it runs, and in developer mode, which does without it.
   * Without Firebase nobody is signed in and every Firebase operation fails with FIREBASE_UNAVAILABLE.
   */
  readonly firebaseStartFailure: string | null;

  constructor(config: PageConfig = buildPageConfig(), options: PageSessionOptions = {}) {
    this.config = config;
    this.app = null;
    this.auth = null;
    this.firebaseStartFailure = null;
    if (config.devAuth.enabled) return;
    // One Firebase instance per page: the library refuses a second default app or a second initialisation. A
    // failed start is not kept; another session object tries again, and with the same settings fails the same way.
    if (!firebaseInstance) {
      const started = startFirebase(options);
      if ('failure' in started) {
        console.error(`Firebase did not start: ${started.failure}`);
        this.firebaseStartFailure = started.failure;
        return;
      }
      firebaseInstance = started;
    }
    this.app = firebaseInstance.app;
    this.auth = firebaseInstance.auth;
  }

  #firebase(): Auth {
    if (this.auth) return this.auth;
    throw new Error(this.firebaseStartFailure === null ? DEV_MODE_ERROR : FIREBASE_UNAVAILABLE);
  }

  /** Waits for Firebase to report the persisted user (none when nobody is signed in). */
  async restore(): Promise<SessionState | null> {
    if (this.auth) {
      await this.auth.authStateReady();
    }
    return this.currentState();
  }

  // The library's current user, not a copy taken at restore: a sign-out in another window reaches this one through
  // the shared persistence, and a session that ended elsewhere must not keep handing out tokens here.
  #user(): User | null {
    return this.auth?.currentUser ?? null;
  }

  currentState(): SessionState | null {
    if (this.config.devAuth.enabled) return { kind: 'dev', subject: this.config.devAuth.userId, email: null };
    const user = this.#user();
    return user ? stateOf(user) : null;
  }

  async signOut(): Promise<void> {
    if (!this.auth) return;
    await signOut(this.auth);
  }

  async authorizationHeaders(): Promise<Record<string, string>> {
    const dev = this.config.devAuth;
    if (dev.enabled) {
      return dev.organizationId
        ? { 'X-Dev-User-Id': dev.userId, 'X-Dev-Organization-Id': dev.organizationId }
        : { 'X-Dev-User-Id': dev.userId };
    }
    const user = this.#user();
    if (!user) throw new Error(NOT_AUTHENTICATED);
    return { Authorization: `Bearer ${await getIdToken(user)}` };
  }

  async signInWithPassword(email: string, password: string): Promise<SessionState> {
    const credential = await signInWithEmailAndPassword(this.#firebase(), email, password);
    return stateOf(credential.user);
  }

  async createUserWithPassword(email: string, password: string): Promise<SessionState> {
    const credential = await createUserWithEmailAndPassword(this.#firebase(), email, password);
    return stateOf(credential.user);
  }

  async signInWithGoogle(): Promise<void> {
    const provider = new GoogleAuthProvider();
    provider.setCustomParameters({ prompt: 'select_account' });
    await signInWithRedirect(this.#firebase(), provider, browserPopupRedirectResolver);
  }

  /** The session after a completed redirect; null when there was none; the text "failed" when it failed. */
  async completeGoogleRedirect(): Promise<SessionState | null | 'failed'> {
    try {
      const result = await getRedirectResult(this.#firebase(), browserPopupRedirectResolver);
      return result ? stateOf(result.user) : null;
    } catch (error) {
      console.error('google redirect failed', error);
      return 'failed';
    }
  }

  /** Signs in with the Google OAuth ID token the sign-in relay received. */
  async signInWithGoogleCredential(googleIdToken: string): Promise<SessionState> {
    const credential = await signInWithCredential(this.#firebase(), GoogleAuthProvider.credential(googleIdToken));
    return stateOf(credential.user);
  }

  async sendPasswordReset(email: string): Promise<void> {
    await sendPasswordResetEmail(this.#firebase(), email);
  }

  async signInAnonymously(): Promise<SessionState> {
    const credential = await signInAnonymously(this.#firebase());
    return stateOf(credential.user);
  }

  /** Checked: the user stays signed in across restarts; unchecked: only while the window lives. */
  async applyRememberPreference(remember: boolean): Promise<void> {
    if (!this.auth) return;
    await setPersistence(this.auth, remember ? browserLocalPersistence : browserSessionPersistence);
  }

  /** A token fetched from the service now, not the cached one: proves the saved session is still accepted. */
  async freshIdToken(): Promise<string> {
    const user = this.#user();
    if (!user) throw new Error(NOT_AUTHENTICATED);
    return getIdToken(user, true);
  }

  emailInitials(): string {
    return initialsOfEmail(this.currentState()?.email);
  }

  async channelToken(): Promise<string> {
    if (this.config.devAuth.enabled) return '';
    const user = this.#user();
    if (!user) throw new Error(NOT_AUTHENTICATED);
    return getIdToken(user);
  }

  /**
   * Calls `callback` on every ID-token change (sign-in, sign-out, refresh) with the session it leaves, null after a
   * sign-out anywhere in the program. The library also reports the current state once right after subscribing.
   * Returns the unsubscribe function; in developer mode nothing ever changes and it does nothing.
   */
  onTokenChanged(callback: (state: SessionState | null) => void): () => void {
    if (!this.auth) return () => {};
    return onIdTokenChanged(this.auth, (user) => callback(user ? stateOf(user) : null));
  }

  channelDevIdentity(): DevIdentity | null {
    const dev = this.config.devAuth;
    return dev.enabled ? { userId: dev.userId, organizationId: dev.organizationId } : null;
  }
}

// A fake of the Firebase Authentication REST calls the web SDK makes when pointed at an emulator: e-mail sign-up
// and sign-in, anonymous sign-up, password-reset mail, Google credential sign-in, account lookup and token
// refresh. Tokens are JWT-shaped and unsigned, as the SDK only decodes them; the fake service accepts exactly the
// ID tokens issued here.
import { randomBytes } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { listenOnLoopback, readBody, sendJson, type RunningServer } from './http';

export interface FakeAccount {
  uid: string;
  email: string | null;
  password: string | null;
  provider: 'password' | 'google.com' | 'anonymous';
}

/** The REST operations, by the name the SDK's paths end with. */
export type AuthOperation = 'signUp' | 'signInWithPassword' | 'sendOobCode' | 'signInWithIdp' | 'lookup' | 'token';

export interface AuthCall {
  operation: AuthOperation;
  body: Record<string, unknown>;
}

const base64url = (value: unknown): string => Buffer.from(JSON.stringify(value)).toString('base64url');

export class FakeAuth {
  readonly projectId: string;
  readonly calls: AuthCall[] = [];
  /** Seconds until an issued ID token expires; a short one makes the SDK refresh. */
  tokenLifetimeSeconds = 3600;
  #accounts = new Map<string, FakeAccount>();
  #refreshTokens = new Map<string, string>(); // refresh token → uid
  #idTokens = new Map<string, { uid: string; exp: number }>();
  #failures = new Map<AuthOperation, string[]>();
  #server: RunningServer | null = null;

  constructor(projectId = 'quillmora-test') {
    this.projectId = projectId;
  }

  get origin(): string {
    if (!this.#server) throw new Error('the fake auth is not running');
    return this.#server.origin;
  }

  async start(): Promise<this> {
    this.#server = await listenOnLoopback((request, response) => this.#handle(request, response));
    return this;
  }

  async stop(): Promise<void> {
    await this.#server?.close();
    this.#server = null;
  }

  /** Forgets accounts, tokens, calls and planned failures: each scenario starts from nothing. */
  reset(): void {
    this.#accounts.clear();
    this.#refreshTokens.clear();
    this.#idTokens.clear();
    this.#failures.clear();
    this.calls.length = 0;
    this.tokenLifetimeSeconds = 3600;
  }

  /** An existing e-mail account; a fixed uid lets a scenario seed per-user stored values before the page loads. */
  addAccount(email: string, password: string, uid = `uid-${randomBytes(6).toString('hex')}`): FakeAccount {
    const account: FakeAccount = { uid, email, password, provider: 'password' };
    this.#accounts.set(account.uid, account);
    return account;
  }

  accountByEmail(email: string): FakeAccount | undefined {
    return [...this.#accounts.values()].find((account) => account.email === email);
  }

  /**
   * The next call of `operation` fails with the service's error `message` ("EMAIL_EXISTS", "TOO_MANY_ATTEMPTS_TRY_LATER",
   * "WEAK_PASSWORD : …"), which the SDK turns into its auth/* code. Several calls queue several failures.
   */
  failNext(operation: AuthOperation, message: string): void {
    this.#failures.set(operation, [...(this.#failures.get(operation) ?? []), message]);
  }

  /** Makes every refresh of this user's tokens fail, as after a password change or a revoked session. */
  revokeRefreshTokens(uid: string): void {
    for (const [token, owner] of this.#refreshTokens) if (owner === uid) this.#refreshTokens.delete(token);
  }

  /** Every ID and refresh token handed out since the last reset, for checks that none leaks. */
  issuedTokens(): string[] {
    return [...this.#idTokens.keys(), ...this.#refreshTokens.keys()];
  }

  /** Ends every ID token issued so far for `uid`, as their expiry would; refresh tokens keep working. */
  expireIdTokens(uid: string): void {
    for (const issued of this.#idTokens.values()) if (issued.uid === uid) issued.exp = 0;
  }

  /** The uid an ID token issued here names, when it has not expired. */
  verifyIdToken(token: string, nowSeconds = Math.floor(Date.now() / 1000)): string | null {
    const issued = this.#idTokens.get(token);
    return issued && issued.exp > nowSeconds ? issued.uid : null;
  }

  callsOf(operation: AuthOperation): AuthCall[] {
    return this.calls.filter((call) => call.operation === operation);
  }

  #issue(account: FakeAccount): Record<string, unknown> {
    const now = Math.floor(Date.now() / 1000);
    const exp = now + this.tokenLifetimeSeconds;
    const payload = {
      iss: `https://securetoken.google.com/${this.projectId}`,
      aud: this.projectId,
      auth_time: now,
      user_id: account.uid,
      sub: account.uid,
      iat: now,
      exp,
      email: account.email ?? undefined,
      firebase: { sign_in_provider: account.provider, identities: {} },
    };
    const idToken = `${base64url({ alg: 'none', typ: 'JWT' })}.${base64url(payload)}.${randomBytes(8).toString('base64url')}`;
    const refreshToken = `refresh-${randomBytes(12).toString('hex')}`;
    this.#idTokens.set(idToken, { uid: account.uid, exp });
    this.#refreshTokens.set(refreshToken, account.uid);
    return {
      localId: account.uid,
      email: account.email ?? undefined,
      idToken,
      refreshToken,
      expiresIn: String(this.tokenLifetimeSeconds),
      registered: true,
    };
  }

  #newAccount(email: string | null, password: string | null, provider: FakeAccount['provider']): FakeAccount {
    const account: FakeAccount = { uid: `uid-${randomBytes(6).toString('hex')}`, email, password, provider };
    this.#accounts.set(account.uid, account);
    return account;
  }

  async #handle(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? '/', 'http://fake');
    const operation = /(?:accounts:(\w+)|\/v1\/(token))$/.exec(url.pathname);
    const name = (operation?.[1] ?? operation?.[2]) as AuthOperation | undefined;
    const text = await readBody(request);
    const body: Record<string, unknown> =
      name === 'token' ? Object.fromEntries(new URLSearchParams(text)) : text ? JSON.parse(text) : {};
    if (!name) {
      sendJson(response, 404, { error: { code: 404, message: 'NOT_FOUND' } });
      return;
    }
    this.calls.push({ operation: name, body });
    const planned = this.#failures.get(name)?.shift();
    if (planned) {
      sendJson(response, 400, { error: { code: 400, message: planned } });
      return;
    }
    const fail = (message: string) => sendJson(response, 400, { error: { code: 400, message } });
    const email = typeof body.email === 'string' ? body.email : null;
    const password = typeof body.password === 'string' ? body.password : null;

    switch (name) {
      case 'signUp': {
        if (email === null) {
          sendJson(response, 200, this.#issue(this.#newAccount(null, null, 'anonymous')));
          return;
        }
        if (!email.includes('@')) return fail('INVALID_EMAIL');
        if (this.accountByEmail(email)) return fail('EMAIL_EXISTS');
        if ((password ?? '').length < 6) return fail('WEAK_PASSWORD : Password should be at least 6 characters');
        sendJson(response, 200, this.#issue(this.#newAccount(email, password, 'password')));
        return;
      }
      case 'signInWithPassword': {
        const account = email === null ? undefined : this.accountByEmail(email);
        if (!account) return fail('EMAIL_NOT_FOUND');
        if (account.password !== password) return fail('INVALID_PASSWORD');
        sendJson(response, 200, this.#issue(account));
        return;
      }
      case 'sendOobCode': {
        if (!email || !this.accountByEmail(email)) return fail('EMAIL_NOT_FOUND');
        sendJson(response, 200, { email });
        return;
      }
      case 'signInWithIdp': {
        // In emulator mode the Google ID token may be a JSON text naming the Google account.
        const idToken = new URLSearchParams(String(body.postBody ?? '')).get('id_token') ?? '';
        let claims: { sub?: string; email?: string } = {};
        try {
          claims = JSON.parse(idToken) as typeof claims;
        } catch {
          return fail('INVALID_IDP_RESPONSE : the Google ID token is not readable');
        }
        if (!claims.sub) return fail('INVALID_IDP_RESPONSE : the Google ID token names no account');
        const googleEmail = claims.email ?? null;
        const existing = googleEmail ? this.accountByEmail(googleEmail) : undefined;
        const account = existing ?? this.#newAccount(googleEmail, null, 'google.com');
        sendJson(response, 200, {
          ...this.#issue(account),
          providerId: 'google.com',
          federatedId: `https://accounts.google.com/${claims.sub}`,
          isNewUser: !existing,
        });
        return;
      }
      case 'lookup': {
        const uid = typeof body.idToken === 'string' ? this.verifyIdToken(body.idToken) : null;
        const account = uid ? this.#accounts.get(uid) : undefined;
        if (!account) return fail('INVALID_ID_TOKEN');
        sendJson(response, 200, {
          users: [
            {
              localId: account.uid,
              email: account.email ?? undefined,
              emailVerified: false,
              passwordHash: account.password ? 'fake-hash' : undefined,
              providerUserInfo:
                account.provider === 'anonymous'
                  ? []
                  : [{ providerId: account.provider, email: account.email ?? undefined, rawId: account.uid }],
              createdAt: '1700000000000',
              lastLoginAt: String(Date.now()),
            },
          ],
        });
        return;
      }
      case 'token': {
        const uid = this.#refreshTokens.get(String(body.refresh_token ?? ''));
        const account = uid ? this.#accounts.get(uid) : undefined;
        if (!account) return fail('TOKEN_EXPIRED');
        const issued = this.#issue(account);
        sendJson(response, 200, {
          access_token: issued.idToken,
          id_token: issued.idToken,
          expires_in: issued.expiresIn,
          refresh_token: issued.refreshToken,
          user_id: account.uid,
        });
        return;
      }
    }
  }
}

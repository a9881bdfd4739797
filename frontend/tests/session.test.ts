// @vitest-environment node
// The session module's own rules: the address override, health and version checks against a real loopback
// server, version comparison, the stored program version, initials, and the session in developer mode and with
// nobody signed in.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  API_BASE_URL_OVERRIDE_KEY,
  APP_VERSION_KEY,
  DEV_MODE_ERROR,
  NOT_AUTHENTICATED,
  PageSession,
  buildPageConfig,
  compareVersions,
  fetchVersionInfo,
  healthCheck,
  initialsOfEmail,
  normalizeServiceAddress,
  readApiBaseUrlOverride,
  readAppVersion,
  storeAppVersion,
  writeApiBaseUrlOverride,
} from '../shared/session';
import { MemoryStorage } from './memory-storage';
import { FIREBASE_WAYS_IN } from './session-ways-in';

const broken = {
  getItem(): string | null {
    throw new Error('storage disabled');
  },
  setItem(): void {
    throw new Error('storage disabled');
  },
  removeItem(): void {
    throw new Error('storage disabled');
  },
};

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = storage;
});

describe('service address', () => {
  it.each([
    [' https://api.quillmora.example/v1// ', false, 'https://api.quillmora.example/v1'],
    ['https://API.quillmora.example', false, 'https://api.quillmora.example'],
    ['http://127.0.0.1:8080/', false, 'http://127.0.0.1:8080'],
    ['http://localhost:8080', false, 'http://localhost:8080'],
    ['http://[::1]:8080', false, 'http://[::1]:8080'],
    // Plain http to another computer would carry the bearer token in clear: only development builds take it.
    ['http://api.quillmora.example', false, null],
    ['http://api.quillmora.example', true, 'http://api.quillmora.example'],
    ['http://127.0.0.1.evil.example', false, null],
    ['ftp://api.quillmora.example', true, null],
    ['javascript:alert(1)', true, null],
    ['not an address', true, null],
    ['   ', true, null],
  ])('%j (plain http anywhere: %s) → %j', (text, anywhere, expected) => {
    expect(normalizeServiceAddress(text, anywhere)).toBe(expected);
  });

  it('stores the override without trailing slashes and removes it for a blank or null value', () => {
    writeApiBaseUrlOverride('  https://api.quillmora.example/// ', storage);
    expect(storage.getItem(API_BASE_URL_OVERRIDE_KEY)).toBe('https://api.quillmora.example');
    writeApiBaseUrlOverride('   ', storage);
    expect(storage.getItem(API_BASE_URL_OVERRIDE_KEY)).toBeNull();
  });

  it('treats a storage that throws as no override, and ignores its refusal to write', () => {
    expect(readApiBaseUrlOverride(broken)).toBeNull();
    expect(() => writeApiBaseUrlOverride('https://a.example', broken)).not.toThrow();
  });

  it('reads the override anew on every use of apiBaseUrl, ignoring one that is not http or https', () => {
    const config = buildPageConfig('https://build.quillmora.example/');
    expect(config.buildTimeApiBaseUrl).toBe('https://build.quillmora.example');
    expect(config.apiBaseUrl).toBe('https://build.quillmora.example');
    storage.setItem(API_BASE_URL_OVERRIDE_KEY, 'https://other.quillmora.example//');
    expect(config.apiBaseUrl).toBe('https://other.quillmora.example');
    storage.setItem(API_BASE_URL_OVERRIDE_KEY, 'ftp://other.quillmora.example');
    expect(config.apiBaseUrl).toBe('https://build.quillmora.example');
  });
});

describe('health and version against a service', () => {
  let server: Server;
  let origin: string;
  const replies = new Map<string, { status: number; body: string; location?: string } | 'hang'>();

  beforeAll(async () => {
    server = createServer((request, response) => {
      const reply = replies.get(request.url ?? '');
      if (reply === 'hang' || request.headers.accept !== 'application/json') return;
      if (request.headers.authorization) response.writeHead(400).end();
      else {
        const location = reply?.location ? { Location: reply.location } : {};
        response.writeHead(reply?.status ?? 404, { 'Content-Type': 'application/json', ...location }).end(reply?.body ?? '');
      }
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => {
    server.closeAllConnections();
    server.close();
  });

  const valid = { latestVersion: '0.3.0', minVersion: '0.2.0', downloadUrl: 'https://downloads.quillmora.example/x' };

  it.each([
    ['a complete answer', { status: 200, body: JSON.stringify(valid) }, valid],
    ['no downloadUrl', { status: 200, body: JSON.stringify({ ...valid, downloadUrl: undefined }) }, null],
    ['downloadUrl as a number', { status: 200, body: JSON.stringify({ ...valid, downloadUrl: 3 }) }, null],
    ['a list', { status: 200, body: JSON.stringify([valid]) }, null],
    ['a body that is not JSON', { status: 200, body: '<html>' }, null],
    ['status 500 with the right shape', { status: 500, body: JSON.stringify(valid) }, null],
    ['no answer within the limit', 'hang' as const, null],
    ['a redirect, even to a complete answer', { status: 302, body: '', location: '/elsewhere' }, null],
  ])('version: %s', async (_, reply, expected) => {
    replies.set('/version', reply);
    replies.set('/elsewhere', { status: 200, body: JSON.stringify(valid) });
    // Only the silent service needs a short limit; one that answers gets the default, so a busy machine cannot
    // turn its answer into a time-out.
    expect(await fetchVersionInfo(`${origin}//`, reply === 'hang' ? 200 : undefined)).toEqual(expected);
  });

  it.each([
    ['a 2xx answer', { status: 204, body: '' }, { ok: true, detail: 'A API respondeu.' }],
    ['status 503', { status: 503, body: '' }, { ok: false, detail: 'HTTP 503' }],
  ])('health: %s', async (_, reply, expected) => {
    replies.set('/health', reply);
    const result = await healthCheck(`${origin}/`);
    expect(result).toMatchObject(expected);
    expect(result.latencyMs).toBeGreaterThanOrEqual(0);
  });

  it('health: no answer within the limit, or nobody listening, is "Sem resposta" without a latency', async () => {
    replies.set('/health', 'hang');
    const timedOut = await healthCheck(origin, 100);
    expect(timedOut).toMatchObject({ ok: false, latencyMs: null });
    expect(timedOut.detail).toMatch(/^Sem resposta: /);
    const refused = await healthCheck('http://127.0.0.1:1');
    expect(refused).toMatchObject({ ok: false, latencyMs: null });
    expect(refused.detail).toMatch(/^Sem resposta: /);
  });
});

describe('versions', () => {
  it.each([
    ['0.2.33', '0.2.4', 1],
    ['0.2.33', '0.3.0', -1],
    ['1.2.3-beta.1', '1.2.3', 0],
    [' 1.2.3 ', '1.2.3', 0],
    ['1.2', '0.0.0', 0],
    ['v1.2.3', '0.0.0', 0],
    ['10.0.0', '9.99.99', 1],
  ])('%j against %j has the sign %d', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it('keeps the program version in the module and in storage, and forgets it for a blank one', () => {
    storeAppVersion(' 0.2.33 ');
    expect(storage.getItem(APP_VERSION_KEY)).toBe('0.2.33');
    expect(readAppVersion()).toBe('0.2.33');
    storeAppVersion('  ');
    expect(storage.getItem(APP_VERSION_KEY)).toBeNull();
    storage.setItem(APP_VERSION_KEY, ' 0.2.34 ');
    expect(readAppVersion()).toBe('0.2.34');
  });
});

it.each([
  ['jo.ana@escritorio.adv.br', 'JO'],
  ['a1b@x', 'AB'],
  ['123@x', 'Q'],
  ['çã.o@x', 'O'],
  [null, 'Q'],
])('initials of %j are %j', (email, initials) => {
  expect(initialsOfEmail(email)).toBe(initials);
});

describe('PageSession', () => {
  const devConfig = (organizationId: string | null) =>
    buildPageConfig('https://api.quillmora.example', { enabled: true, userId: 'dev-ana', organizationId });

  it('stands in for a user in developer mode without Firebase', async () => {
    const session = new PageSession(devConfig('org-7'));
    expect(session.auth).toBeNull();
    expect(await session.restore()).toEqual({ kind: 'dev', subject: 'dev-ana', email: null });
    expect(await session.channelToken()).toBe('');
    expect(session.channelDevIdentity()).toEqual({ userId: 'dev-ana', organizationId: 'org-7' });
    expect(await session.authorizationHeaders()).toEqual({ 'X-Dev-User-Id': 'dev-ana', 'X-Dev-Organization-Id': 'org-7' });
    expect(await new PageSession(devConfig(null)).authorizationHeaders()).toEqual({ 'X-Dev-User-Id': 'dev-ana' });
    expect(session.emailInitials()).toBe('Q');
    expect(session.onTokenChanged(() => {})).toBeTypeOf('function');
  });

  it.each(FIREBASE_WAYS_IN)('%s fails in developer mode with the dev-mode error', async (_, call) => {
    await expect(call(new PageSession(devConfig(null)))).rejects.toThrow(DEV_MODE_ERROR);
  });

  it('with Firebase and nobody signed in, refuses tokens and headers with not_authenticated', async () => {
    const session = new PageSession(
      buildPageConfig('https://api.quillmora.example', { enabled: false, userId: 'dev-user', organizationId: null }),
      { firebase: { apiKey: 'k', authDomain: 'd', projectId: 'p', appId: 'a', firestoreDatabaseId: '(default)', storageBucket: '', messagingSenderId: '', measurementId: '' }, authEmulatorUrl: null },
    );
    expect(await session.restore()).toBeNull();
    expect(session.channelDevIdentity()).toBeNull();
    await expect(session.channelToken()).rejects.toThrow(NOT_AUTHENTICATED);
    await expect(session.authorizationHeaders()).rejects.toThrow(NOT_AUTHENTICATED);
    // A second session object on the same page shares the one Firebase instance instead of failing.
    expect(new PageSession(session.config).auth).toBe(session.auth);
  });
});

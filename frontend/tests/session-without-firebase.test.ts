// The session module in a build whose Firebase cannot start: the page keeps running with nobody signed in, every
// way in fails with one recognisable refusal, and the pages turn that refusal into the same line.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { readReleaseSettings, type FirebaseWebConfig } from '../shared/build-settings';
import {
  DEV_MODE_ERROR,
  FIREBASE_UNAVAILABLE,
  FIREBASE_UNAVAILABLE_TEXT,
  NOT_AUTHENTICATED,
  PageSession,
  buildPageConfig,
  signInFailureText,
} from '../shared/session';
import { FIREBASE_WAYS_IN } from './session-ways-in';

const releaseConfig = () =>
  buildPageConfig('https://api.quillmora.example', { enabled: false, userId: 'dev-user', organizationId: null });

const firebase = (fields: Partial<FirebaseWebConfig>): FirebaseWebConfig => ({
  ...readReleaseSettings({}).firebase,
  ...fields,
});

function startWith(fields: Partial<FirebaseWebConfig>): { session: PageSession; logged: unknown[][] } {
  const logged: unknown[][] = [];
  vi.spyOn(console, 'error').mockImplementation((...line: unknown[]) => void logged.push(line));
  const session = new PageSession(releaseConfig(), { firebase: firebase(fields), authEmulatorUrl: null });
  return { session, logged };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('a Firebase that cannot start', () => {
  it.each<[string, Partial<FirebaseWebConfig>, string]>([
    ['no settings at all', {}, 'the build set no VITE_QM_FIREBASE_API_KEY, VITE_QM_FIREBASE_AUTH_DOMAIN, VITE_QM_FIREBASE_PROJECT_ID'],
    ['the key only', { apiKey: 'AIza-key' }, 'the build set no VITE_QM_FIREBASE_AUTH_DOMAIN, VITE_QM_FIREBASE_PROJECT_ID'],
    ['a blank project', { apiKey: 'AIza-key', authDomain: 'q.firebaseapp.com', projectId: '  ' }, 'the build set no VITE_QM_FIREBASE_PROJECT_ID'],
    // Every field there, but a key Firebase itself refuses.
    ['a key Firebase refuses', { apiKey: 'not:a:key', authDomain: 'q.firebaseapp.com', projectId: 'q' }, 'auth/invalid-api-key'],
  ])('%s: the page gets a session without Firebase and one console line saying why', (_, fields, cause) => {
    const { session, logged } = startWith(fields);
    expect(session.auth).toBeNull();
    expect(session.app).toBeNull();
    expect(session.firebaseStartFailure).toContain(cause);
    expect(logged).toEqual([[`Firebase did not start: ${session.firebaseStartFailure}`]]);
    // The values themselves never reach the console.
    expect(JSON.stringify(logged)).not.toContain('AIza-key');
  });

  it.each(FIREBASE_WAYS_IN)('%s fails with the unavailable refusal, which reads as the installation line', async (_, call) => {
    const { session } = startWith({});
    const failure: unknown = await call(session).then(() => 'resolved', (error: unknown) => error);
    expect(failure).toEqual(new Error(FIREBASE_UNAVAILABLE));
    expect(signInFailureText(failure, 'outra linha')).toBe(FIREBASE_UNAVAILABLE_TEXT);
  });

  it('has nobody signed in, and what needs no Firebase goes on working', async () => {
    const { session } = startWith({});
    expect(await session.restore()).toBeNull();
    expect(session.currentState()).toBeNull();
    await expect(session.applyRememberPreference(true)).resolves.toBeUndefined();
    await expect(session.signOut()).resolves.toBeUndefined();
    await expect(session.authorizationHeaders()).rejects.toThrow(NOT_AUTHENTICATED);
    await expect(session.channelToken()).rejects.toThrow(NOT_AUTHENTICATED);
    expect(session.onTokenChanged(() => {})).toBeTypeOf('function');
    expect(session.config.apiBaseUrl).toBe('https://api.quillmora.example');
  });
});

describe('the line for a failed way in', () => {
  it.each<[string, unknown, string]>([
    ['the unavailable refusal', new Error(FIREBASE_UNAVAILABLE), FIREBASE_UNAVAILABLE_TEXT],
    ['the developer-mode refusal', new Error(DEV_MODE_ERROR), 'outra linha'],
    ['a bare text', FIREBASE_UNAVAILABLE, 'outra linha'],
  ])('%s', (_, error, line) => {
    expect(signInFailureText(error, 'outra linha')).toBe(line);
  });

  it('developer mode keeps its own refusal and reports no start failure', async () => {
    const session = new PageSession(
      buildPageConfig('https://api.quillmora.example', { enabled: true, userId: 'dev-ana', organizationId: null }),
      { firebase: firebase({}) },
    );
    expect(session.firebaseStartFailure).toBeNull();
    await expect(session.signInWithPassword('a@b', 'segredo')).rejects.toThrow(DEV_MODE_ERROR);
  });
});

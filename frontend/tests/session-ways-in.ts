// Every way into Firebase the session module offers, for tests of a session that has no Firebase to use.
import type { PageSession } from '../shared/session';

export const FIREBASE_WAYS_IN: readonly [string, (session: PageSession) => Promise<unknown>][] = [
  ['signInWithPassword', (s) => s.signInWithPassword('a@b', 'segredo')],
  ['createUserWithPassword', (s) => s.createUserWithPassword('a@b', 'segredo')],
  ['signInWithGoogleCredential', (s) => s.signInWithGoogleCredential('token')],
  ['signInWithGoogle', (s) => s.signInWithGoogle()],
  ['signInAnonymously', (s) => s.signInAnonymously()],
  ['sendPasswordReset', (s) => s.sendPasswordReset('a@b')],
];

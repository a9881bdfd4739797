// The session module the sign-in, onboarding and gate pages share. For now it holds what those pages need before
// Firebase sign-in arrives: the session of the development bypass, page moves and the build label.
import { settings } from './build-settings';

export interface SessionState {
  kind: 'firebase' | 'dev';
  /** The user id every per-user stored value is keyed by. */
  subject: string;
  email: string | null;
}

/** The signed-in user, or null. Only the development bypass can sign anyone in so far. */
export function currentSession(): SessionState | null {
  const dev = settings.devAuth;
  return dev.enabled ? { kind: 'dev', subject: dev.userId, email: null } : null;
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

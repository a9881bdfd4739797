// The two rules by which a failed service call ends the session: a 401 from the service always does; a call made
// with nobody signed in at all does too, except in the settings cards, which show that like any other failure. The
// rules decide and call the `expire` they are given: the session store's, bound for the screens in
// stores/page-stores.ts.
import { ApiError } from '../../shared/service-request';
import { NOT_AUTHENTICATED } from '../../shared/session';

/** A rule bound to the page's session: ends it when the failure says so, and answers whether it did. */
export type UnauthenticatedRule = (failure: unknown) => boolean;

const refusedBy401 = (error: unknown): boolean => error instanceof ApiError && error.isUnauthenticated;

/**
 * The unauthenticated rule of the stores and screens: a 401, or no signed-in user at all, ends the session (the gate
 * then shows the no-session card) and the caller handles nothing further. Answers whether it ended the session.
 */
export function endsSession(error: unknown, expire: () => void): boolean {
  const unauthenticated = refusedBy401(error) || (error instanceof Error && error.message === NOT_AUTHENTICATED);
  if (unauthenticated) expire();
  return unauthenticated;
}

/** The settings cards' rule: only a 401 from the service ends the session; a missing user is an ordinary failure. */
export function endsSessionOn401(error: unknown, expire: () => void): boolean {
  const unauthenticated = refusedBy401(error);
  if (unauthenticated) expire();
  return unauthenticated;
}

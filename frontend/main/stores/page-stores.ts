// The main page's stores, wired to each other only through their public actions, the hooks screens use to
// subscribe to one field at a time, and the unauthenticated rules bound to the page's session.
import { useStore } from 'zustand';
import type { AppServices } from '../service/app-services';
import { appServices } from '../service/app-services';
import { endsSession, endsSessionOn401, type UnauthenticatedRule } from '../service/unauthenticated';
import { createProfileStore, type ProfileStore, type ProfileStoreState } from './profile-store';
import { createSessionStore, type SessionStore, type SessionStoreState } from './session-store';
import { createWorkspaceStore, type WorkspaceState, type WorkspaceStore } from './workspace-store';

export interface PageStores {
  session: SessionStore;
  workspace: WorkspaceStore;
  profile: ProfileStore;
}

export function createPageStores(services: AppServices, afterSignOut?: () => void): PageStores {
  const session = createSessionStore({ session: services.session, api: services.api, afterSignOut });
  const expire = () => session.getState().expire();
  return {
    session,
    workspace: createWorkspaceStore({
      api: services.api,
      chat: services.chat,
      expireSession: expire,
      serviceBaseUrl: () => services.config.apiBaseUrl,
    }),
    profile: createProfileStore({ api: services.api, expireSession: expire }),
  };
}

let shared: PageStores | undefined;

/** The page's stores; the first call may say what follows a sign-out. */
export function pageStores(afterSignOut?: () => void): PageStores {
  shared ??= createPageStores(appServices(), afterSignOut);
  return shared;
}

export const useSessionStore = <T>(select: (state: SessionStoreState) => T): T => useStore(pageStores().session, select);
export const useWorkspaceStore = <T>(select: (state: WorkspaceState) => T): T =>
  useStore(pageStores().workspace, select);
export const useProfileStore = <T>(select: (state: ProfileStoreState) => T): T => useStore(pageStores().profile, select);

/** Ends the page's session: the gate shows the no-session card. */
export const expireSession = (): void => pageStores().session.getState().expire();

/** The screens' unauthenticated rule: a 401, or no signed-in user at all, ends the session. */
export const endsPageSession: UnauthenticatedRule = (failure) => endsSession(failure, expireSession);

/** The settings cards' rule: only the service's 401 ends the session. */
export const endsPageSessionOn401: UnauthenticatedRule = (failure) => endsSessionOn401(failure, expireSession);

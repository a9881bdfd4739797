// The main page's stores, wired to each other only through their public actions, and the hooks screens use to
// subscribe to one field at a time.
import { useStore } from 'zustand';
import type { AppServices } from '../service/app-services';
import { appServices } from '../service/app-services';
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
  const expireSession = () => session.getState().expire();
  return {
    session,
    workspace: createWorkspaceStore({
      api: services.api,
      chat: services.chat,
      expireSession,
      serviceBaseUrl: () => services.config.apiBaseUrl,
    }),
    profile: createProfileStore({ api: services.api, expireSession }),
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

// The user's professional profile, whose state gates the shell: while the profile is neither completed nor
// dismissed the main page shows the first-run wizard instead.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { ApiError } from '../../shared/service-request';
import type { Profile, ProfileWrite } from '../../shared/service-surface';
import type { ApiClient } from '../service/api-client';

export type ProfileStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface ProfileStoreState {
  status: ProfileStatus;
  profile: Profile | null;
  wizardOpen: boolean;

  load(): Promise<void>;
  /** Fails with the service's error, except a 401, which ends the session instead. */
  save(write: ProfileWrite): Promise<void>;
  dismiss(write: ProfileWrite): Promise<void>;
}

export interface ProfileStoreDeps {
  api: Pick<ApiClient, 'readProfile' | 'writeProfile'>;
  /** The session store's `expire`. */
  expireSession: () => void;
  log?: (message: string, error?: unknown) => void;
}

export type ProfileStore = StoreApi<ProfileStoreState>;

/** The wizard shows for no profile at all, and for one neither completed nor dismissed. */
export const wizardRule = (profile: Profile | null): boolean =>
  profile === null || (!profile.completedAt && !profile.dismissedAt);

const isUnauthenticated = (error: unknown) => error instanceof ApiError && error.isUnauthenticated;

export function createProfileStore(deps: ProfileStoreDeps): ProfileStore {
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));

  return createStore<ProfileStoreState>()((set) => {
    const write = async (profileWrite: ProfileWrite): Promise<void> => {
      let profile: Profile;
      try {
        profile = await deps.api.writeProfile(profileWrite);
      } catch (error) {
        if (isUnauthenticated(error)) {
          deps.expireSession();
          return;
        }
        throw error;
      }
      set({ profile, wizardOpen: wizardRule(profile), status: 'ready' });
    };

    return {
      status: 'idle',
      profile: null,
      wizardOpen: false,

      load: async () => {
        set({ status: 'loading' });
        try {
          const profile = await deps.api.readProfile();
          set({ profile, wizardOpen: wizardRule(profile), status: 'ready' });
        } catch (error) {
          // A 401 leaves the profile loading while the session turns expired, which the gate shows first.
          if (isUnauthenticated(error)) {
            deps.expireSession();
            return;
          }
          log('profile load failed', error);
          set({ profile: null, wizardOpen: false, status: 'error' });
        }
      },

      save: (profileWrite) => write(profileWrite),
      dismiss: (profileWrite) => write({ ...profileWrite, dismissed: true }),
    };
  });
}

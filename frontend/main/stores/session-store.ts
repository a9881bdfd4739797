// Who is signed in, their organization, and the state that gates the main page. Only an authentication refusal
// ends the session: a user whose organization cannot be read still reaches the shell, with a notice saying why.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { newestReads } from '../../shared/answer-order';
import { ApiError } from '../../shared/service-request';
import type { Organization, ProcessRecord } from '../../shared/service-surface';
import type { SessionState } from '../../shared/session';
import type { ApiClient } from '../service/api-client';
import type { FirebaseSession } from '../service/firebase-session';

export type SessionStatus = 'loading' | 'signed-out' | 'expired' | 'ready';

export const ORGANIZATION_NOTICES = {
  403: 'A sessão não está vinculada a nenhuma organização.',
  404: 'Nenhum dado visível nesta organização.',
  other: 'Não foi possível ler a organização agora.',
} as const;

export interface SessionStoreState {
  status: SessionStatus;
  session: SessionState | null;
  organization: Organization | null;
  organizationNotice: string | null;
  lastConsultedProcess: ProcessRecord | null;
  initStarted: boolean;

  initialize(): Promise<void>;
  reloadOrganization(): Promise<void>;
  signOut(): Promise<void>;
  expire(): void;
  setLastConsultedProcess(process: ProcessRecord): void;
}

export interface SessionStoreDeps {
  session: Pick<FirebaseSession, 'restore' | 'signOut'>;
  api: Pick<ApiClient, 'readCurrentOrganization'>;
  /** After a sign-out: in the desktop program the window goes back to the sign-in page. */
  afterSignOut?: () => void;
  log?: (message: string, error?: unknown) => void;
}

export type SessionStore = StoreApi<SessionStoreState>;

export function createSessionStore(deps: SessionStoreDeps): SessionStore {
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  const signedOut = { status: 'signed-out', session: null, organization: null } as const;
  // The organization is read again after a rename (in Configurações, or by the first-run synchronisation); reads may
  // overlap, and one may still be on its way at a sign-out. Only the newest read of a session still here counts.
  const organizationReads = newestReads();

  return createStore<SessionStoreState>()((set, get) => ({
    status: 'loading',
    session: null,
    organization: null,
    organizationNotice: null,
    lastConsultedProcess: null,
    initStarted: false,

    initialize: async () => {
      if (get().initStarted) return;
      set({ initStarted: true });
      try {
        const session = await deps.session.restore();
        if (!session) {
          set(signedOut);
          return;
        }
        set({ session });
        await get().reloadOrganization();
      } catch (error) {
        log('session restore failed', error);
        set(signedOut);
      }
    },

    reloadOrganization: async () => {
      const newest = organizationReads();
      try {
        const organization = await deps.api.readCurrentOrganization();
        // A refusal met meanwhile (the profile is read beside the organization) stands.
        if (!newest() || get().status === 'expired') return;
        set({ organization, organizationNotice: null, status: 'ready' });
      } catch (error) {
        if (!newest()) return;
        if (error instanceof ApiError && error.isUnauthenticated) {
          set({ status: 'expired', organization: null });
          return;
        }
        if (get().status === 'expired') return;
        const notice =
          error instanceof ApiError && (error.status === 403 || error.status === 404)
            ? ORGANIZATION_NOTICES[error.status]
            : ORGANIZATION_NOTICES.other;
        set({ organization: null, organizationNotice: notice, status: 'ready' });
      }
    },

    signOut: async () => {
      try {
        await deps.session.signOut();
      } catch (error) {
        log('sign-out failed', error);
        return;
      }
      organizationReads();
      set({
        status: 'signed-out',
        session: null,
        organization: null,
        organizationNotice: null,
        lastConsultedProcess: null,
        initStarted: true,
      });
      deps.afterSignOut?.();
    },

    expire: () => set({ status: 'expired', organization: null }),

    setLastConsultedProcess: (lastConsultedProcess) => set({ lastConsultedProcess }),
  }));
}

// Who is signed in, their organization, and the state that gates the main page. Only an authentication refusal
// ends the session: a user whose organization cannot be read still reaches the shell, with a notice saying why.
// What the user had typed but not sent when the session expired waits in the window's session storage until the same
// user is back, and no longer.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { newestReads } from '../../shared/answer-order';
import { ApiError } from '../../shared/service-request';
import type { Organization, ProcessRecord } from '../../shared/service-surface';
import { sessionStorageOrNull, type SessionState } from '../../shared/session';
import type { ApiClient } from '../service/api-client';
import type { FirebaseSession } from '../service/firebase-session';

export type SessionStatus = 'loading' | 'signed-out' | 'expired' | 'ready';

export const ORGANIZATION_NOTICES = {
  403: 'A sessão não está vinculada a nenhuma organização.',
  404: 'Nenhum dado visível nesta organização.',
  other: 'Não foi possível ler a organização agora.',
} as const;

export const KEPT_DRAFTS_KEY = 'quillmora.kept-drafts';

/** Unsent texts by the composer they belong to, and the composer that was on screen. */
export interface KeptDrafts {
  texts: Record<string, string>;
  shown: string;
}

const isKeptDrafts = (value: unknown): value is KeptDrafts & { subject: string } => {
  if (typeof value !== 'object' || value === null) return false;
  const { subject, texts, shown } = value as Record<string, unknown>;
  return (
    typeof subject === 'string' &&
    typeof shown === 'string' &&
    typeof texts === 'object' &&
    texts !== null &&
    Object.values(texts).every((text) => typeof text === 'string')
  );
};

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
  /** While the session is expired: keeps these drafts for its user (none left removes them). */
  keepDrafts(drafts: KeptDrafts): void;
  /** The drafts kept for the user now signed in, taken out of storage; drafts of anyone else are dropped. */
  takeDrafts(): KeptDrafts | null;
}

export interface SessionStoreDeps {
  session: Pick<FirebaseSession, 'restore' | 'signOut'>;
  api: Pick<ApiClient, 'readCurrentOrganization'>;
  /** After a sign-out: in the desktop program the window goes back to the sign-in page. */
  afterSignOut?: () => void;
  log?: (message: string, error?: unknown) => void;
  /** Where kept drafts wait; the window's session storage unless a test gives its own. */
  draftStorage?: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
}

export type SessionStore = StoreApi<SessionStoreState>;

export function createSessionStore(deps: SessionStoreDeps): SessionStore {
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  const signedOut = { status: 'signed-out', session: null, organization: null } as const;
  const draftStorage = deps.draftStorage ?? sessionStorageOrNull;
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

    keepDrafts: ({ texts, shown }) => {
      const subject = get().session?.subject;
      if (get().status !== 'expired' || !subject) return;
      try {
        if (Object.keys(texts).length === 0) draftStorage()?.removeItem(KEPT_DRAFTS_KEY);
        else draftStorage()?.setItem(KEPT_DRAFTS_KEY, JSON.stringify({ subject, texts, shown }));
      } catch (error) {
        // A storage that refuses them: the drafts last as long as the page does.
        log('keeping drafts failed', error);
      }
    },

    takeDrafts: () => {
      let kept: unknown = null;
      try {
        const storage = draftStorage();
        const text = storage?.getItem(KEPT_DRAFTS_KEY) ?? null;
        // Taken once, whoever they were for.
        storage?.removeItem(KEPT_DRAFTS_KEY);
        kept = JSON.parse(text ?? 'null');
      } catch {
        return null;
      }
      const subject = get().session?.subject;
      if (!subject || !isKeptDrafts(kept) || kept.subject !== subject) return null;
      return { texts: kept.texts, shown: kept.shown };
    },
  }));
}

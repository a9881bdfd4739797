// What the main page sets going once it is shown, before and apart from any screen: the session is restored; when
// it is ready the chat connects, the conversations and the profile load, and it disconnects in any other state;
// once the profile is known the first-run answers are brought to the service and, in the desktop program, the
// speech model starts downloading. While the session is expired the drafts the lawyer had not sent are kept for
// the same user's next sign-in, and put back then.
import type { ApiClient } from './service/api-client';
import { syncOnboarding } from './stores/onboarding-sync';
import type { PageStores } from './stores/page-stores';
import { unsentDrafts } from './stores/workspace-store';

export interface StartupDeps {
  stores: PageStores;
  api: Pick<ApiClient, 'writeProfile' | 'importCasesFromOab' | 'updateCurrentOrganization'>;
  /** Starts the speech model's download; given only inside the desktop program. */
  provisionModel?: () => Promise<unknown>;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  log?: (message: string, error?: unknown) => void;
}

/** Starts the page's data layer; the returned function stops it and closes the chat connection. */
export function startMainPage(deps: StartupDeps): () => void {
  const { session, workspace, profile } = deps.stores;
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  // One synchronisation at a time: a status that changes during a run asks for another after it.
  let syncing: Promise<void> = Promise.resolve();

  const synchronise = async (subject: string): Promise<void> => {
    let result;
    try {
      result = await syncOnboarding(deps.api, subject, profile.getState().profile, deps.storage);
    } catch (error) {
      log('onboarding sync failed', error);
      return;
    }
    if (result.profileWritten) void profile.getState().load();
    if (result.organizationRenamed) void session.getState().reloadOrganization();
    deps.provisionModel?.().catch((error: unknown) => log('model provisioning could not start', error));
  };

  const keepDrafts = (): void => session.getState().keepDrafts(unsentDrafts(workspace.getState()));

  const maybeSynchronise = (): void => {
    const { status, session: who } = session.getState();
    const profileStatus = profile.getState().status;
    if (status !== 'ready' || profileStatus === 'idle' || profileStatus === 'loading') return;
    const subject = who?.subject ?? '';
    if (!subject) return;
    syncing = syncing.then(() => synchronise(subject));
  };

  const stopSession = session.subscribe((state, previous) => {
    // The profile gates the shell as the organization does: it is read as soon as the session is restored, beside
    // the organization rather than after it. A refusal of either ends the session the same way.
    if (state.session && !previous.session && state.status === 'loading') void profile.getState().load();
    if (state.status === previous.status) return;
    if (state.status === 'expired') keepDrafts();
    if (state.status === 'ready') {
      const kept = session.getState().takeDrafts();
      if (kept) workspace.getState().putBackDrafts(kept);
      void workspace.getState().connectChat();
      void workspace.getState().loadThreads();
      if (profile.getState().status === 'idle') void profile.getState().load();
    } else {
      workspace.getState().disconnectChat();
    }
    maybeSynchronise();
  });
  const stopProfile = profile.subscribe((state, previous) => {
    if (state.status !== previous.status) maybeSynchronise();
  });
  // A composer that goes away with the expired session leaves its text here, and a question on its way may still
  // come back: each is kept as it comes.
  const stopDrafts = workspace.subscribe((state, previous) => {
    if (session.getState().status !== 'expired') return;
    if (state.returnedQuestions !== previous.returnedQuestions || state.sending !== previous.sending) keepDrafts();
  });
  void session.getState().initialize();

  return () => {
    stopSession();
    stopProfile();
    stopDrafts();
    workspace.getState().disconnectChat();
  };
}

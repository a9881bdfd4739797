// @vitest-environment node
// The main page's start-up over the real stores and clients, against the fake service: what a ready session sets
// going, the first-run synchronisation and the speech model after it, the chat closed when the session ends, and the
// drafts kept over an expired session for the same user's next page.
import { beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { startMainPage } from '../../main/startup';
import { createProfileStore } from '../../main/stores/profile-store';
import { PILOT_CASE_ID } from '../../main/stores/conversation-rules';
import { KEPT_DRAFTS_KEY, createSessionStore } from '../../main/stores/session-store';
import { NEW_QUESTION, createWorkspaceStore } from '../../main/stores/workspace-store';
import type { PageStores } from '../../main/stores/page-stores';
import { ONBOARDING_ANSWERS_PREFIX } from '../../shared/onboarding-state';
import { defaultAnswers } from '../../onboarding/answers';
import { MemoryStorage, TestSession, immediateFrames, useFakes, waitFor, type Fakes } from './support';

let fakes: Fakes;
let session: TestSession;
const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
});

function start(options: { answers?: unknown; subject?: string; drafts?: MemoryStorage } = {}) {
  const api = new ApiClient({
    apiBaseUrl: () => fakes.service.origin,
    authorizationHeaders: () => session.authorizationHeaders(),
  });
  const chat = new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => session.chatAuthPayload() });
  const sessionStore = createSessionStore({
    session: {
      restore: async () => ({ kind: 'firebase', subject: options.subject ?? 'uid-ana', email: null }),
      signOut: async () => {},
    },
    api,
    draftStorage: () => options.drafts ?? null,
  });
  const expireSession = () => sessionStore.getState().expire();
  const storage = new MemoryStorage();
  if (options.answers) storage.setItem(`${ONBOARDING_ANSWERS_PREFIX}uid-ana`, JSON.stringify(options.answers));
  const stores: PageStores = {
    session: sessionStore,
    workspace: createWorkspaceStore({ api, chat, expireSession, storage: () => storage, frames: immediateFrames }),
    profile: createProfileStore({ api, expireSession }),
  };
  const logged: string[] = [];
  let provisions = 0;
  const stop = startMainPage({
    stores,
    api,
    storage,
    provisionModel: async () => {
      provisions += 1;
    },
    log: (message) => void logged.push(message),
  });
  return { stores, storage, logged, stop, provisions: () => provisions };
}

describe('start-up', () => {
  it('connects, loads and synchronises once the session is ready, then provisions the speech model', async () => {
    const page = start({ answers: { ...defaultAnswers(), fullName: 'Ana' } });
    await waitFor(() => fakes.service.chat.receivedOf('case:open').length === 1);
    await waitFor(() => page.provisions() >= 1 && page.stores.profile.getState().profile?.fullName === 'Ana');
    expect(page.stores.session.getState().status).toBe('ready');
    expect(fakes.service.requestsOf('listConversations')).toHaveLength(1);
    // The profile was read, written from the answers, and read again.
    expect(fakes.service.requests.filter((r) => r.path === '/profile').map((r) => r.method).slice(0, 3)).toEqual([
      'GET',
      'PUT',
      'GET',
    ]);
    expect(fakes.service.state.profileWrites).toHaveLength(1);
    expect(page.logged).toEqual([]);
    page.stores.session.getState().expire();
    await waitFor(() => fakes.service.chat.connectedCount === 0);
    page.stop();
  });

  it('reads the profile beside the organization, not after it', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const seed = fakes.service.state.handlers.readCurrentOrganization;
    fakes.service.answer('readCurrentOrganization', async (request) => {
      await held;
      return seed(request);
    });
    const page = start();
    await waitFor(() => fakes.service.requestsOf('readProfile').length === 1);
    expect(page.stores.session.getState().status).toBe('loading');
    release();
    await waitFor(() => page.stores.session.getState().status === 'ready');
    await waitFor(() => fakes.service.chat.receivedOf('case:open').length === 1);
    expect(fakes.service.requestsOf('readProfile')).toHaveLength(1);
    page.stop();
    await waitFor(() => fakes.service.chat.connectedCount === 0);
  });

  it('keeps the session ended when the profile is refused while the organization is still being read', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const seed = fakes.service.state.handlers.readCurrentOrganization;
    fakes.service.answer('readCurrentOrganization', async (request) => {
      await held;
      return seed(request);
    });
    fakes.service.answer('readProfile', { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } });
    const page = start();
    await waitFor(() => page.stores.session.getState().status === 'expired');
    release();
    await waitFor(() => fakes.service.requestsOf('readCurrentOrganization').length === 1);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(page.stores.session.getState().status).toBe('expired');
    expect(fakes.service.chat.handshakes).toHaveLength(0);
    page.stop();
  });

  it('writes a failed synchronisation to the console and starts no download', async () => {
    fakes.service.answer('writeProfile', { status: 500, body: {} });
    const page = start({ answers: defaultAnswers() });
    await waitFor(() => page.logged.includes('onboarding sync failed'));
    expect(page.provisions()).toBe(0);
    page.stop();
    await waitFor(() => fakes.service.chat.connectedCount === 0);
  });
});

describe('drafts over an expired session', () => {
  type Page = ReturnType<typeof start>;
  const conversation = { id: '' };

  // What the lawyer had not sent when the session expired is kept in the window for the next page, put back there for
  // the same user only, and kept no longer.
  it.each([
    [
      'typed in the home composer',
      (page: Page) => page.stores.workspace.getState().keepDraft(NEW_QUESTION, 'Minuta do recurso'),
      'uid-ana',
      () => ({ [NEW_QUESTION]: 'Minuta do recurso' }),
      () => ({ kind: 'view', view: 'home' }),
    ],
    [
      "typed in a conversation's composer",
      (page: Page) => page.stores.workspace.getState().keepDraft(conversation.id, 'E o prazo em dobro?'),
      'uid-ana',
      () => ({ [conversation.id]: 'E o prazo em dobro?' }),
      () => ({ kind: 'conversation', threadId: conversation.id }),
    ],
    [
      'a question still on its way',
      () => {},
      'uid-ana',
      () => ({ [NEW_QUESTION]: 'Qual o prazo?' }),
      () => ({ kind: 'view', view: 'home' }),
    ],
    [
      'and another user signs in',
      (page: Page) => page.stores.workspace.getState().keepDraft(NEW_QUESTION, 'Minuta do recurso'),
      'uid-bia',
      () => ({}),
      () => ({ kind: 'view', view: 'home' }),
    ],
  ])('%s', async (name, leave, nextUser, returned, route) => {
    conversation.id = fakes.service.state.startConversation(PILOT_CASE_ID, 'Prazo da apelação').id;
    const drafts = new MemoryStorage();
    const first = start({ drafts });
    const workspace = first.stores.workspace;
    await waitFor(() => fakes.service.chat.receivedOf('case:open').length === 1 && workspace.getState().threads.length === 1);
    if (name.includes('conversation')) workspace.getState().openConversation(conversation.id);
    if (name.includes('on its way')) {
      fakes.service.chat.holdAcks('chat:send');
      void workspace.getState().submitPrompt('Qual o prazo?');
      await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:send').length > 0);
      expect(workspace.getState().sending).toEqual({ [NEW_QUESTION]: 'Qual o prazo?' });
    }
    first.stores.session.getState().expire();
    // The composer on screen goes away with the shell, leaving its text.
    leave(first);
    await waitFor(() => fakes.service.chat.connectedCount === 0);
    expect(JSON.parse(drafts.getItem(KEPT_DRAFTS_KEY) ?? '{}')).toMatchObject({ subject: 'uid-ana' });
    first.stop();

    const next = start({ drafts, subject: nextUser });
    await waitFor(() => next.stores.workspace.getState().threads.some((t) => t.id === conversation.id));
    await waitFor(() => JSON.stringify(next.stores.workspace.getState().route) === JSON.stringify(route()));
    expect(next.stores.workspace.getState().returnedQuestions).toEqual(returned());
    expect(drafts.getItem(KEPT_DRAFTS_KEY)).toBeNull();
    next.stop();
    await waitFor(() => fakes.service.chat.connectedCount === 0);
  });
});

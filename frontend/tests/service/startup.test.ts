// @vitest-environment node
// The main page's start-up over the real stores and clients, against the fake service: what a ready session sets
// going, the first-run synchronisation and the speech model after it, and the chat closed when the session ends.
import { beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { startMainPage } from '../../main/startup';
import { createProfileStore } from '../../main/stores/profile-store';
import { createSessionStore } from '../../main/stores/session-store';
import { createWorkspaceStore } from '../../main/stores/workspace-store';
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

function start(options: { answers?: unknown } = {}) {
  const api = new ApiClient({
    apiBaseUrl: () => fakes.service.origin,
    authorizationHeaders: () => session.authorizationHeaders(),
  });
  const chat = new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => session.chatAuthPayload() });
  const sessionStore = createSessionStore({
    session: {
      restore: async () => ({ kind: 'firebase', subject: 'uid-ana', email: null }),
      signOut: async () => {},
    },
    api,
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

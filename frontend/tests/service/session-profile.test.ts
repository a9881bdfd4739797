// @vitest-environment node
// The session and profile stores, the first-run wizard and the first-run synchronisation, against the fake service
// over loopback with tokens of the fake auth.
import { beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../../main/service/api-client';
import { createFirstRunWizard, WIZARD_TEXTS } from '../../main/stores/first-run-wizard';
import {
  CASES_IMPORTED_PREFIX,
  ORGANIZATION_SYNCED_PREFIX,
  PROFILE_SYNCED_PREFIX,
  profileFromAnswers,
  syncOnboarding,
} from '../../main/stores/onboarding-sync';
import { createProfileStore, type ProfileStore } from '../../main/stores/profile-store';
import { KEPT_DRAFTS_KEY, ORGANIZATION_NOTICES, createSessionStore } from '../../main/stores/session-store';
import { ONBOARDING_ANSWERS_PREFIX, ONBOARDING_COMPLETED_PREFIX } from '../../shared/onboarding-state';
import type { SessionState } from '../../shared/session';
import { defaultAnswers } from '../../onboarding/answers';
import { heldOnce } from '../pages/harness/late-answers';
import { MemoryStorage, TestSession, useFakes, waitFor, type Fakes } from './support';

let fakes: Fakes;
let session: TestSession;
let logged: string[];
const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
  logged = [];
});

const ANA: SessionState = { kind: 'firebase', subject: 'uid-ana', email: 'ana@escritorio.adv.br' };

function api(base = () => fakes.service.origin) {
  return new ApiClient({ apiBaseUrl: base, authorizationHeaders: () => session.authorizationHeaders() });
}

function sessionStore(
  options: {
    restore?: () => Promise<SessionState | null>;
    signOut?: () => Promise<void>;
    base?: () => string;
    drafts?: MemoryStorage;
  } = {},
) {
  const left: string[] = [];
  const store = createSessionStore({
    session: { restore: options.restore ?? (async () => ANA), signOut: options.signOut ?? (async () => {}) },
    api: api(options.base),
    afterSignOut: () => void left.push('./login.html'),
    log: (message) => void logged.push(message),
    draftStorage: () => options.drafts ?? null,
  });
  return { store, left };
}

describe('session store', () => {
  it.each([
    ['read', null, 'ready', 'Escritório Teste', null],
    ['refused with 401', { status: 401, body: { code: 'unauthenticated' } }, 'expired', null, null],
    ['refused with 403', { status: 403, body: {} }, 'ready', null, ORGANIZATION_NOTICES[403]],
    ['not found', { status: 404, body: { code: 'not_found' } }, 'ready', null, ORGANIZATION_NOTICES[404]],
    ['failing with 500', { status: 500, text: '<html/>' }, 'ready', null, ORGANIZATION_NOTICES.other],
  ] as const)('with the organization %s, the session is %s', async (_, reply, status, name, notice) => {
    if (reply) fakes.service.answer('readCurrentOrganization', reply);
    const { store } = sessionStore();
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ status, session: ANA, organizationNotice: notice });
    expect(store.getState().organization?.name ?? null).toBe(name);
  });

  it('opens the shell with a notice when the service cannot be reached at all', async () => {
    const { store } = sessionStore({ base: () => 'http://127.0.0.1:9' });
    await store.getState().initialize();
    expect(store.getState()).toMatchObject({ status: 'ready', organization: null, organizationNotice: ORGANIZATION_NOTICES.other });
  });

  it('restores once; with nobody stored it asks the service nothing', async () => {
    const { store } = sessionStore({ restore: async () => null });
    await Promise.all([store.getState().initialize(), store.getState().initialize()]);
    expect(store.getState()).toMatchObject({ status: 'signed-out', session: null, initStarted: true });
    expect(fakes.service.requests).toEqual([]);
    const twice = sessionStore();
    await twice.store.getState().initialize();
    await twice.store.getState().initialize();
    expect(fakes.service.requestsOf('readCurrentOrganization')).toHaveLength(1);
  });

  it('counts a failed restore as signed out', async () => {
    const { store } = sessionStore({ restore: async () => Promise.reject(new Error('indexeddb gone')) });
    await store.getState().initialize();
    expect(store.getState().status).toBe('signed-out');
    expect(logged).toEqual(['session restore failed']);
  });

  it('expires keeping the session, and signs out resetting everything but a failed sign-out', async () => {
    let refuse = true;
    const { store, left } = sessionStore({
      signOut: async () => {
        if (refuse) throw new Error('offline');
      },
    });
    await store.getState().initialize();
    store.getState().setLastConsultedProcess({ cnj: '1' } as never);
    store.getState().expire();
    expect(store.getState()).toMatchObject({ status: 'expired', organization: null, session: ANA });
    await store.getState().signOut();
    expect(store.getState()).toMatchObject({ status: 'expired', session: ANA, lastConsultedProcess: { cnj: '1' } });
    expect(left).toEqual([]);
    refuse = false;
    await store.getState().signOut();
    expect(store.getState()).toMatchObject({
      status: 'signed-out',
      session: null,
      organization: null,
      organizationNotice: null,
      lastConsultedProcess: null,
      initStarted: true,
    });
    expect(left).toEqual(['./login.html']);
  });

  it('keeps drafts only for an expired session, and gives them once to its own user', async () => {
    const drafts = new MemoryStorage();
    const { store } = sessionStore({ drafts });
    await store.getState().initialize();
    const kept = { texts: { '': 'Minuta do recurso' }, shown: '' };
    store.getState().keepDrafts(kept);
    expect(drafts.getItem(KEPT_DRAFTS_KEY)).toBeNull();
    store.getState().expire();
    store.getState().keepDrafts(kept);
    expect(store.getState().takeDrafts()).toEqual(kept);
    expect(store.getState().takeDrafts()).toBeNull();
    for (const stored of ['{"subject":"uid-ana","texts":{"":1},"shown":""}', 'não é JSON']) {
      drafts.setItem(KEPT_DRAFTS_KEY, stored);
      expect(store.getState().takeDrafts()).toBeNull();
      expect(drafts.getItem(KEPT_DRAFTS_KEY)).toBeNull();
    }
    store.getState().keepDrafts(kept);
    store.getState().keepDrafts({ texts: {}, shown: '' });
    expect(drafts.getItem(KEPT_DRAFTS_KEY)).toBeNull();
  });

  it.each([
    ['a newer read', { status: 'ready', organization: { name: 'Escritório Renomeado' } }],
    ['a sign-out', { status: 'signed-out', organization: null }],
  ] as const)('takes nothing from an organization read that answers after %s', async (meanwhile, shown) => {
    const { store } = sessionStore();
    await store.getState().initialize();
    const reads = heldOnce(fakes.service.state.handlers.readCurrentOrganization);
    fakes.service.answer('readCurrentOrganization', reads.route);
    const held = reads.hold();
    const older = store.getState().reloadOrganization();
    await waitFor(() => fakes.service.requestsOf('readCurrentOrganization').length === 2);
    await api().updateCurrentOrganization('Escritório Renomeado');
    if (meanwhile === 'a newer read') await store.getState().reloadOrganization();
    else await store.getState().signOut();
    held.open();
    await older;
    expect(store.getState()).toMatchObject(shown);
  });
});

describe('profile store and first-run wizard', () => {
  let expired: number;
  let profile: ProfileStore;
  beforeEach(() => {
    expired = 0;
    profile = createProfileStore({ api: api(), expireSession: () => void (expired += 1), log: (m) => void logged.push(m) });
  });

  it.each([
    ['no profile at all', null, true],
    ['a profile neither completed nor dismissed', {}, true],
    ['a completed profile', { completedAt: '2025-01-01T00:00:00Z' }, false],
    ['a dismissed profile', { dismissedAt: '2025-01-01T00:00:00Z' }, false],
  ])('opens the wizard for %s: %s', async (_, stored, open) => {
    if (stored) {
      fakes.service.state.profiles.set('uid-ana', {
        ...{ fullName: null, professionalName: null, contactEmail: null, avatarUrl: null, oabNumber: null, oabState: null },
        ...{ completedAt: null, dismissedAt: null },
        ...stored,
      });
    }
    await profile.getState().load();
    expect(profile.getState()).toMatchObject({ status: 'ready', wizardOpen: open });
  });

  it('leaves the profile loading and ends the session on a 401; shows the shell without one on other failures', async () => {
    fakes.service.answer('readProfile', { status: 401, body: {} });
    await profile.getState().load();
    expect(profile.getState().status).toBe('loading');
    expect(expired).toBe(1);
    fakes.service.answer('readProfile', { status: 503, body: {} });
    await profile.getState().load();
    expect(profile.getState()).toMatchObject({ status: 'error', profile: null, wizardOpen: false });
    expect(logged).toEqual(['profile load failed']);
  });

  it('"Continuar" wants a name, then completes the profile and the wizard closes', async () => {
    await profile.getState().load();
    const wizard = createFirstRunWizard(() => profile.getState());
    await wizard.getState().submit();
    expect(wizard.getState().error).toBe(WIZARD_TEXTS.nameMissing);
    expect(fakes.service.requestsOf('writeProfile')).toEqual([]);
    wizard.getState().setName('  Ana Souza ');
    expect(wizard.getState().error).toBeNull();
    const running = wizard.getState().submit();
    expect(wizard.getState().busy).toBe(true);
    await wizard.getState().exit(); // disabled while saving
    await running;
    expect(fakes.service.state.profileWrites).toEqual([{ full_name: 'Ana Souza', completed: true }]);
    expect(profile.getState()).toMatchObject({ wizardOpen: false, status: 'ready', profile: { fullName: 'Ana Souza' } });
    expect(wizard.getState().busy).toBe(false);
  });

  it('"Sair do onboarding" with no name sends only the dismissal and closes the wizard', async () => {
    await profile.getState().load();
    const wizard = createFirstRunWizard(() => profile.getState(), '   ');
    await wizard.getState().exit();
    expect(fakes.service.state.profileWrites).toEqual([{ dismissed: true }]);
    expect(profile.getState().wizardOpen).toBe(false);
  });

  it.each([
    ['the service\'s message', { status: 400, body: { code: 'invalid', message: 'Nome longo demais.' } }, 'Nome longo demais.', 0],
    ['the generic text when the service is out of reach', null, WIZARD_TEXTS.failed, 0],
    ['nothing, ending the session', { status: 401, body: {} }, null, 1],
  ] as const)('a failed write shows %s', async (_, reply, error, expirations) => {
    const failing = createProfileStore({
      api: reply ? api() : api(() => 'http://127.0.0.1:9'),
      expireSession: () => void (expired += 1),
    });
    if (reply) fakes.service.answer('writeProfile', reply);
    const wizard = createFirstRunWizard(() => failing.getState(), 'Ana');
    await wizard.getState().exit();
    expect(wizard.getState()).toMatchObject({ error, busy: false });
    expect(expired).toBe(expirations);
    expect(failing.getState()).toMatchObject({ status: 'idle', profile: null });
  });
});

describe('first-run synchronisation', () => {
  let storage: MemoryStorage;
  const completeAnswers = () => ({
    ...defaultAnswers(),
    fullName: 'Ana Souza',
    oab: { number: '123456', uf: 'SP' },
    workspace: 'firma',
    organizationName: '  Souza Advogados ',
    organizationRole: 'Sócio(a)',
  });
  const flags = () =>
    [PROFILE_SYNCED_PREFIX, CASES_IMPORTED_PREFIX, ORGANIZATION_SYNCED_PREFIX].map((p) => storage.getItem(`${p}uid-ana`));
  beforeEach(() => {
    storage = new MemoryStorage();
  });
  const seed = (answers: unknown, completed = true) => {
    storage.setItem(`${ONBOARDING_ANSWERS_PREFIX}uid-ana`, JSON.stringify(answers));
    if (completed) storage.setItem(`${ONBOARDING_COMPLETED_PREFIX}uid-ana`, '1');
  };

  it('writes the answers, imports the cases, renames the organization, once each', async () => {
    seed(completeAnswers());
    expect(await syncOnboarding(api(), 'uid-ana', null, storage)).toEqual({
      profileWritten: true,
      imported: true,
      organizationRenamed: true,
    });
    expect(fakes.service.state.profileWrites).toEqual([profileFromAnswers(completeAnswers())]);
    expect(fakes.service.requestsOf('importCasesFromOab').map((r) => r.body)).toEqual(['{}']);
    expect(fakes.service.state.organization.name).toBe('Souza Advogados');
    expect(flags()).toEqual(['1', '1', '1']);
    const before = fakes.service.requests.length;
    expect(await syncOnboarding(api(), 'uid-ana', null, storage)).toEqual({
      profileWritten: false,
      imported: false,
      organizationRenamed: false,
    });
    expect(fakes.service.requests).toHaveLength(before);
  });

  it('stops at the first failure keeping the flags already set, and takes up the rest next time', async () => {
    seed(completeAnswers());
    fakes.service.answer('importCasesFromOab', { status: 502, body: { code: 'provider_unavailable', message: 'Fora do ar.' } });
    await expect(syncOnboarding(api(), 'uid-ana', null, storage)).rejects.toMatchObject({ status: 502 });
    expect(flags()).toEqual(['1', null, null]);
    expect(fakes.service.requestsOf('updateCurrentOrganization')).toEqual([]);
    fakes.service.answer('importCasesFromOab', { status: 200, body: { result: { imported: 2, updated: 0, truncated: false } } });
    const stored = fakes.service.state.profiles.get('uid-ana') ?? null;
    expect(await syncOnboarding(api(), 'uid-ana', stored, storage)).toEqual({
      profileWritten: false,
      imported: true,
      organizationRenamed: true,
    });
    expect(fakes.service.state.profileWrites).toHaveLength(1);
    expect(flags()).toEqual(['1', '1', '1']);
  });

  it('sets no flag for an empty organization name, and imports nothing without both OAB parts', async () => {
    seed({ ...completeAnswers(), organizationName: '  ', oab: { number: '123', uf: '' } });
    expect(await syncOnboarding(api(), 'uid-ana', null, storage)).toEqual({
      profileWritten: true,
      imported: false,
      organizationRenamed: false,
    });
    expect(flags()).toEqual(['1', null, null]);
    expect(fakes.service.requestsOf('updateCurrentOrganization')).toEqual([]);
    expect(fakes.service.state.profileWrites[0]).not.toHaveProperty('oab_number');
  });

  it('without answers still imports once for a finished questionnaire and a stored registration', async () => {
    storage.setItem(`${ONBOARDING_COMPLETED_PREFIX}uid-ana`, '1');
    const stored = await api().writeProfile({ oab_number: '1', oab_state: 'RJ' });
    fakes.service.state.profileWrites.length = 0;
    expect(await syncOnboarding(api(), 'uid-ana', stored, storage)).toEqual({
      profileWritten: false,
      imported: true,
      organizationRenamed: false,
    });
    expect(fakes.service.state.profileWrites).toEqual([]);
    storage.setItem(`${ONBOARDING_ANSWERS_PREFIX}uid-ana`, 'not json');
    storage.removeItem(`${CASES_IMPORTED_PREFIX}uid-ana`);
    storage.setItem(`${ONBOARDING_COMPLETED_PREFIX}uid-ana`, 'true');
    expect(await syncOnboarding(api(), 'uid-ana', stored, storage)).toEqual({
      profileWritten: false,
      imported: false,
      organizationRenamed: false,
    });
  });
});

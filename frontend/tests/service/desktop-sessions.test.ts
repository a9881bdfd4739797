// @vitest-environment node
// The desktop-session side of the workspace store against the fake service: requests answered, refused and failed
// (final codes close them, others keep them open), status events growing the trail, a closed session reading its
// report, controls applied at once and rolled back on failure; and the cards' small rules.
import { beforeEach, describe, expect, it } from 'vitest';
import type { DesktopStep } from '../../shared/service-surface';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket, type SessionStatusEvent } from '../../main/service/chat-socket';
import { createWorkspaceStore, type WorkspaceStore } from '../../main/stores/workspace-store';
import { SESSION_TEXTS } from '../../main/stores/desktop-sessions-slice';
import {
  domainsOf,
  durationLabel,
  lifecycleLabel,
  nearestDuration,
  positiveWhole,
  stepDetail,
  stepLabel,
  taskLabelOf,
  toolLabelOf,
} from '../../main/desktop-sessions/labels';
import type { ServiceReply } from '../pages/harness/fake-service';
import { immediateFrames, useFakes, waitFor, type Fakes, type TestSession } from './support';

let fakes: Fakes;
let session: TestSession;
let store: WorkspaceStore;
const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
  store = createWorkspaceStore({
    api: new ApiClient({ apiBaseUrl: () => fakes.service.origin, authorizationHeaders: () => session.authorizationHeaders() }),
    chat: new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => session.chatAuthPayload() }),
    expireSession: () => {},
    frames: immediateFrames,
    log: () => {},
  });
});
const state = () => store.getState();

const request = (requestId: string) => ({
  requestId,
  organizationId: null,
  windows: [{ window_id: 7, app: 'Firefox', title: 'PJe', available: true }],
  count: 1,
  expiresAt: '2026-12-14T20:00:00Z',
  defaults: { maxRounds: 8, durationMs: 60_000 },
});

const status = (over: Partial<SessionStatusEvent> = {}): SessionStatusEvent => ({
  uid: 'uid-ana',
  sessionId: 'sess-1',
  lifecycle: 'active',
  roundsUsed: 1,
  maxRounds: 8,
  deadlineAt: null,
  lastAction: null,
  ...over,
});

const action = (at: string) => ({ tool: 'computer__mouse_click', kind: 'action', state: 'ok', digest: 'clicou', at });

const step = (over: Partial<DesktopStep> = {}): DesktopStep => ({
  session_id: 'sess-1',
  created_at: '2026-12-14T19:00:00Z',
  tool: 'computer__screen_capture',
  tool_class: 'read',
  state: 'ok',
  decision: null,
  agent: 'agent',
  parameters: {},
  ...over,
});

const scope = { windowIds: [7], domains: [], durationMs: 300_000, maxRounds: 8, fullscreen: false };

describe('session requests', () => {
  it('a new request clears the finished ones; approving sends the scope, refusing only the refusal', async () => {
    state().applySessionRequest(request('r1'));
    state().applySessionRequest(request('r2'));
    await state().respondSessionRequest('r1', true, { ...scope, domains: ['pje.jus.br'], visionFrames: 3 });
    await state().respondSessionRequest('r2', false);
    expect(fakes.service.requestsOf('respondDesktopSession').map((r) => JSON.parse(r.body))).toEqual([
      { approved: true, window_ids: [7], domains: ['pje.jus.br'], duration_ms: 300_000, max_rounds: 8, fullscreen: false, vision_frames: 3 },
      { approved: false },
    ]);
    expect(Object.values(state().sessionRequests).map((r) => [r.requestId, r.status])).toEqual([
      ['r1', 'approved'],
      ['r2', 'refused'],
    ]);
    state().applySessionRequest(request('r3'));
    expect(Object.keys(state().sessionRequests)).toEqual(['r3']);
    // An answered request is not answered again.
    await state().respondSessionRequest('r1', true, scope);
    expect(fakes.service.requestsOf('respondDesktopSession')).toHaveLength(2);
  });

  it.each([
    ['session_active', 'Já existe uma sessão.', 'refused', 'Já existe uma sessão.'],
    ['request_expired', 'O pedido expirou.', 'refused', 'O pedido expirou.'],
    ['internal', 'Falha interna.', 'pending', 'Falha interna.'],
    ['internal', '', 'pending', SESSION_TEXTS.respondFailed],
  ])('a failure with code %j keeps the card %s', async (code, message, after, shown) => {
    fakes.service.answer('respondDesktopSession', { status: 409, body: { code, message } });
    state().applySessionRequest(request('r1'));
    await state().respondSessionRequest('r1', true, scope);
    expect(state().sessionRequests.r1).toMatchObject({ status: after, error: shown });
  });

  it('takes one answer at a time, and keeps a resolution that came while the answer was on its way', async () => {
    state().applySessionRequest(request('r1'));
    const approving = state().respondSessionRequest('r1', true, scope);
    expect(state().sessionRequests.r1?.answering).toBe(true);
    // A second click while the first answer travels sends nothing.
    await state().respondSessionRequest('r1', false);
    state().applySessionResolved({ requestId: 'r1', status: 'expired', message: 'Tempo esgotado' });
    await approving;
    expect(fakes.service.requestsOf('respondDesktopSession').map((r) => JSON.parse(r.body).approved)).toEqual([true]);
    expect(state().sessionRequests.r1).toMatchObject({ status: 'expired', error: 'Tempo esgotado', answering: false });
  });

  it.each<[string, ServiceReply]>([
    ['without a status', { status: 200, body: { session_id: 31 } }],
    ['whose status is null', { status: 200, body: { status: null } }],
    ['with no body at all', { status: 204 }],
  ])('takes a reply %s as a refusal', async (_, reply) => {
    fakes.service.answer('respondDesktopSession', reply);
    state().applySessionRequest(request('r1'));
    await state().respondSessionRequest('r1', true, scope);
    expect(state().sessionRequests.r1).toMatchObject({ status: 'refused', error: null, answering: false });
  });

  it('takes a request over the socket with number ids, no expiry and an off-screen window without a title', async () => {
    await state().connectChat();
    const windows = [
      { window_id: 11, app: 'firefox', bundle_id: '/usr/lib/firefox/firefox', title: 'PJe', available: true },
      { window_id: -4, app: 'soffice', bundle_id: null, title: null, available: false },
    ];
    fakes.service.chat.emitMalformed('desktop:session_request', { request_id: 12, organization_id: 7, windows });
    await waitFor(() => state().sessionRequests['12'] !== undefined);
    expect(state().sessionRequests['12']).toMatchObject({
      organizationId: '7',
      expiresAt: null,
      windows: [
        { window_id: 11, app: 'firefox', title: 'PJe', available: true },
        { window_id: -4, app: 'soffice', title: null, available: false },
      ],
    });
    await state().respondSessionRequest('12', true, { ...scope, windowIds: [-4] });
    const [answered] = fakes.service.requestsOf('respondDesktopSession');
    expect(answered?.path).toBe('/desktop/sessions/requests/12/respond');
    expect(JSON.parse(answered?.body ?? '')).toMatchObject({ approved: true, window_ids: [-4] });
    expect(state().sessionRequests['12']?.status).toBe('approved');
    // A resolution without a status refuses what is still pending.
    state().applySessionRequest(request('r2'));
    fakes.service.chat.emitMalformed('desktop:session_resolved', { request_id: 'r2', message: null });
    await waitFor(() => state().sessionRequests.r2?.status !== 'pending');
    expect(state().sessionRequests.r2).toMatchObject({ status: 'refused', error: null });
    state().disconnectChat();
  });

  it('takes the resolution only for a pending request', () => {
    state().applySessionRequest(request('r1'));
    state().applySessionResolved({ requestId: 'r1', status: 'expired', message: 'Tempo esgotado' });
    state().applySessionResolved({ requestId: 'r1', status: 'approved' });
    expect(state().sessionRequests.r1).toMatchObject({ status: 'expired', error: 'Tempo esgotado' });
  });
});

describe('session views', () => {
  it('grows the trail once per distinct action, newest first, keeping fifty', () => {
    state().applySessionStatus(status({ lastAction: action('t0') }));
    state().applySessionStatus(status({ lastAction: action('t0'), roundsUsed: 2 }));
    expect(state().sessionViews['uid-ana']?.trail).toHaveLength(1);
    for (let i = 1; i <= 50; i += 1) state().applySessionStatus(status({ lastAction: action(`t${i}`) }));
    const trail = state().sessionViews['uid-ana']?.trail ?? [];
    expect(trail).toHaveLength(50);
    expect(trail[0]?.at).toBe('t50');
    expect(trail.at(-1)?.at).toBe('t1');
  });

  it('reads the view and the report again when a session with a trail closes', async () => {
    fakes.service.state.desktopHistory = [step(), step({ tool: 'session.control', parameters: { action: 'stop' }, agent: 'lawyer' })];
    state().applySessionStatus(status({ lastAction: action('t1'), fullscreen: true }));
    state().applySessionStatus(status({ lifecycle: 'closed', lastAction: action('t1'), reason: 'stopped' }));
    await waitFor(() => (state().sessionViews['uid-ana']?.report?.length ?? 0) === 2);
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'closed', sessionId: 'sess-1', reason: 'stopped' });
    expect(fakes.service.requestsOf('getDesktopSessionReport')[0]?.path).toBe('/desktop/sessions/sess-1/report');
  });

  it('grows the trail from status events whose ids and action times are numbers', async () => {
    await state().connectChat();
    const event = (at: number, rounds: number) => ({
      uid: 'uid-ana', session_id: 31, lifecycle: 'active', reason: null, rounds_used: rounds, max_rounds: 8,
      last_action: { ...action('t'), at },
    });
    for (const [at, rounds] of [[1000, 1], [1000, 2], [2000, 3]] as const) {
      fakes.service.chat.emitMalformed('desktop:session_status', event(at, rounds));
    }
    await waitFor(() => state().sessionViews['uid-ana']?.roundsUsed === 3);
    expect(state().sessionViews['uid-ana']).toMatchObject({ sessionId: '31', reason: null });
    expect(state().sessionViews['uid-ana']?.trail.map((entry) => entry.at)).toEqual(['2000', '1000']);
    state().disconnectChat();
  });

  it('reads a view without a session, and the report of the session its history names by a number id', async () => {
    const history = [
      { tool: 'session.control', state: 'ok', parameters: { action: 'stop' } },
      { ...step(), session_id: 31, agent: null },
    ];
    fakes.service.answer('getDesktopSessionView', { status: 200, body: { uid: 'uid-ana', history } });
    fakes.service.answer('getDesktopSessionReport', { status: 200, body: { steps: [{ ...step(), session_id: 31, created_at: null }] } });
    await state().loadDesktopSessionView();
    expect(fakes.service.requestsOf('getDesktopSessionReport')[0]?.path).toBe('/desktop/sessions/31/report');
    expect(state().sessionViews['uid-ana']).toMatchObject({
      sessionId: '31',
      lifecycle: 'closed',
      history: [
        { tool: 'session.control', session_id: '', agent: '' },
        { tool: 'computer__screen_capture', session_id: '31', agent: '' },
      ],
      report: [{ session_id: '31', created_at: '' }],
    });
  });

  it('drops a view the service no longer knows', async () => {
    state().applySessionStatus(status());
    await state().loadDesktopSessionView();
    expect(state().sessionViews).toEqual({});
  });

  it('keeps what a status event or a newer read brought over a read begun before them', async () => {
    const wire = (lifecycle: string, rounds: number) => ({
      session_id: 'sess-1', lifecycle, rounds_used: rounds, max_rounds: 8, deadline_at: null, last_action: null,
    });
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let reads = 0;
    fakes.service.answer('getDesktopSessionView', async ({ uid }) => {
      reads += 1;
      if (reads === 1) {
        // Asked before the session started, answered after it did.
        await held;
        return { uid, session: null, history: [] };
      }
      if (reads === 2) {
        await held;
        return { uid, session: wire('active', 2), history: [] };
      }
      return { uid, session: wire('paused', 4), history: [step()] };
    });
    const beforeStart = state().loadDesktopSessionView();
    await waitFor(() => reads === 1);
    state().applySessionStatus(status({ roundsUsed: 3 }));
    const older = state().loadDesktopSessionView();
    await waitFor(() => reads === 2);
    await state().loadDesktopSessionView();
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'paused', roundsUsed: 4, history: [step()] });
    release();
    await Promise.all([beforeStart, older]);
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'paused', roundsUsed: 4, history: [step()] });

    // A read a status event overtook brings the history alone.
    fakes.service.answer('getDesktopSessionView', async ({ uid }) => {
      await waitFor(() => state().sessionViews['uid-ana']?.roundsUsed === 6);
      return { uid, session: wire('active', 5), history: [step(), step({ tool: 'computer__type_text' })] };
    });
    const overtaken = state().loadDesktopSessionView();
    state().applySessionStatus(status({ lifecycle: 'active', roundsUsed: 6 }));
    await overtaken;
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'active', roundsUsed: 6 });
    expect(state().sessionViews['uid-ana']?.history).toHaveLength(2);
  });

  it('applies a control at once, takes the reply, and rolls back with the error on failure', async () => {
    state().applySessionStatus(status());
    fakes.service.answer('respondDesktopSessionControl', { status: 200, body: { lifecycle: 'paused', kind: 'applied', desktop_delivery: 'lost' } });
    const pausing = state().respondDesktopSessionControl('pause');
    expect(state().sessionViews['uid-ana']?.lifecycle).toBe('paused');
    await pausing;
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'paused', desktopDelivery: 'lost' });

    fakes.service.answer('respondDesktopSessionControl', { status: 503, body: { code: 'unavailable', message: '' } });
    const resuming = state().respondDesktopSessionControl('resume');
    expect(state().sessionViews['uid-ana']?.lifecycle).toBe('active');
    await resuming;
    expect(state().sessionViews['uid-ana']).toMatchObject({ lifecycle: 'paused', error: SESSION_TEXTS.controlFailed });
  });

  it.each<[string, unknown, string]>([
    ['paused', { lifecycle: 'paused', desktop_delivery: 'lost' }, 'paused'],
    ['no lifecycle', { lifecycle: null }, 'paused'],
    ['nothing', {}, 'paused'],
  ])('takes a control reply without its kind and with %s', async (_, body, lifecycle) => {
    state().applySessionStatus(status());
    fakes.service.answer('respondDesktopSessionControl', { status: 200, body });
    await state().respondDesktopSessionControl('pause');
    expect(state().sessionViews['uid-ana']).toMatchObject({
      lifecycle,
      error: null,
      desktopDelivery: (body as { desktop_delivery?: string }).desktop_delivery ?? null,
    });
  });

  it.each([
    ['fails', { status: 503, body: { code: 'unavailable', message: '' } }],
    ['answers', { status: 200, body: { lifecycle: 'paused', kind: 'applied', desktop_delivery: 'sent' } }],
  ] as const)('keeps the newer control when an older one %s after it', async (_, late) => {
    state().applySessionStatus(status());
    let releasePause: () => void = () => {};
    const pauseHeld = new Promise<void>((resolve) => (releasePause = resolve));
    fakes.service.answer('respondDesktopSessionControl', async (request) => {
      if (request.body?.action !== 'pause') return { lifecycle: 'taken_over', kind: 'applied', desktop_delivery: 'sent' };
      await pauseHeld;
      return late;
    });
    const pausing = state().respondDesktopSessionControl('pause');
    await waitFor(() => fakes.service.requestsOf('respondDesktopSessionControl').length === 1);
    await state().respondDesktopSessionControl('takeover');
    expect(state().sessionViews['uid-ana']?.lifecycle).toBe('taken_over');
    releasePause();
    await pausing;
    expect(state().sessionViews['uid-ana']?.lifecycle).toBe('taken_over');
  });
});

describe('card rules', () => {
  it.each([
    ['8', 8],
    ['2.5', null],
    ['0', null],
    ['-3', null],
    ['', null],
    [' 12 ', 12],
  ])('%j as a positive whole number is %s', (text, value) => expect(positiveWhole(text)).toBe(value));

  it.each([
    [60_000, 60_000],
    [180_000, 60_000],
    [600_000, 300_000],
    [5_000_000, 3_600_000],
  ])('default %d ms preselects %d', (given, chosen) => expect(nearestDuration(given)).toBe(chosen));

  it('labels durations, domains, tasks, lifecycles and steps', () => {
    expect([60_000, 900_000].map(durationLabel)).toEqual(['1 minuto', '15 minutos']);
    expect(domainsOf(' pje.jus.br,\n, tjsp.jus.br ')).toEqual(['pje.jus.br', 'tjsp.jus.br']);
    expect(taskLabelOf(`  ${'x'.repeat(61)} `)).toBe(`${'x'.repeat(60)}…`);
    expect(taskLabelOf('   ')).toBeNull();
    expect(lifecycleLabel('unknown')).toBe('Sessão ativa');
    expect(toolLabelOf('keyboard.type')).toBe('Digitou texto');
    expect(toolLabelOf('novo_tool')).toBe('novo_tool');
    expect(stepLabel({ tool: 'session.decision', state: 'error', parameters: { approved: true } })).toBe('Tentou aprovar a sessão');
    expect(stepLabel({ tool: 'session.decision', state: 'ok', parameters: { approved: false } })).toBe('Recusou a sessão');
    expect(stepLabel({ tool: 'session.control', state: 'ok', parameters: { action: 'takeover' } })).toBe('Assumiu o controle');
    expect(stepLabel({ tool: 'session.control', state: 'ok', parameters: {} })).toBe('Usou um controle da sessão');
    expect(stepDetail({ tool_class: 'external_effect', state: 'parked', decision: 'denied' })).toBe('ação · aguardando decisão · recusada');
    expect(stepDetail({ tool_class: null, state: 'weird', decision: null })).toBe('leitura · weird');
  });
});

// @vitest-environment node
// The desktop-session answers and events and the document events in every shape the service may send them: members
// that mean none as null or absent, ids as numbers, words the page does not know, and the members the page never
// reads left out. Each is taken whole (nothing left out, nothing dropped) and reaches its handler as the page reads
// it; what is malformed still fails alone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatSocket, type ChatHandlers } from '../../main/service/chat-socket';
import { decodeAnswer, decodeEvent, type DecodedOperation } from '../../shared/service-decoding';
import { UnusableAnswerError } from '../../shared/service-request';
import type { ServerEventName } from '../../shared/service-surface';

let warned: string[];
beforeEach(() => {
  warned = [];
  vi.spyOn(console, 'warn').mockImplementation((line: unknown) => void warned.push(String(line)));
});
afterEach(() => vi.restoreAllMocks());

const action = { tool: 'computer__mouse_click', kind: 'action', state: 'ok', digest: 'Clicou em "Autos"', at: '2026-12-14T18:00:00Z' };
const step = {
  session_id: 'sess-1',
  created_at: '2026-12-14T18:00:00Z',
  tool: 'computer__screen_capture',
  tool_class: 'read',
  state: 'ok',
  decision: null,
  agent: 'agent',
  parameters: { window_id: 11 },
};
/** A step with only the members a history row shows. */
const bareStep = { tool: 'session.control', state: 'ok' };
const bareStepRead = { ...bareStep, session_id: '', created_at: '', tool_class: null, decision: null, agent: '', parameters: {} };

/** As the desktop lists them: a minimised window, or one whose process cannot be read, has neither title nor identity. */
const windows = [
  { window_id: 11, app: 'firefox', bundle_id: '/usr/lib/firefox/firefox', title: 'PJe', bounds: { x: 0, y: 0, width: 800.0, height: 600.0 }, available: true },
  { window_id: -4, app: null, bundle_id: null, title: null, bounds: { x: -1920.5, y: 0, width: 640.0, height: 480.0 }, available: false },
  { window_id: 13, app: '', available: true },
  // A program name the page cannot read still leaves the window to grant.
  { window_id: 14, app: 5, title: 'Sem nome', available: true },
];
const windowsRead = [
  { window_id: 11, app: 'firefox', title: 'PJe', available: true },
  { window_id: -4, app: '', title: null, available: false },
  { window_id: 13, app: '', title: null, available: true },
  { window_id: 14, app: '', title: 'Sem nome', available: true },
];

describe('answers as the service may send them', () => {
  it.each<[string, DecodedOperation, unknown, unknown]>([
    ['a reply to a request without a status', 'respondDesktopSession', {}, {}],
    ['a reply whose status is null, with members the page does not read', 'respondDesktopSession', { status: null, session_id: 31 }, {}],
    [
      'a control reply without its kind',
      'respondDesktopSessionControl',
      { lifecycle: 'paused', desktop_delivery: 'sent' },
      { lifecycle: 'paused', desktop_delivery: 'sent' },
    ],
    ['a control reply with none of its members', 'respondDesktopSessionControl', {}, { lifecycle: null, desktop_delivery: null }],
    ['a view without a session', 'getDesktopSessionView', { uid: 'uid-ana', history: [step] }, { uid: 'uid-ana', session: null, history: [step] }],
    ['a view with a number uid and no history', 'getDesktopSessionView', { uid: 42, session: null }, { uid: '42', session: null, history: [] }],
    [
      'a session with a number id, a new lifecycle, a number action time and its none members absent',
      'getDesktopSessionView',
      {
        uid: 'uid-ana',
        session: { session_id: 31, lifecycle: 'suspended', rounds_used: 2, max_rounds: 8, last_action: { ...action, at: 1765735200000, digest: null } },
        history: [],
      },
      {
        uid: 'uid-ana',
        session: {
          session_id: '31',
          lifecycle: 'suspended',
          rounds_used: 2,
          max_rounds: 8,
          deadline_at: null,
          last_action: { ...action, at: '1765735200000', digest: '' },
        },
        history: [],
      },
    ],
    [
      'history steps without session, time, agent or class, or with a number session and new words',
      'getDesktopSessionView',
      {
        uid: 'uid-ana',
        session: null,
        history: [bareStep, { ...step, session_id: 31, created_at: null, agent: null, tool_class: 'novo', state: 'queued', decision: 'deferred' }],
      },
      {
        uid: 'uid-ana',
        session: null,
        history: [bareStepRead, { ...step, session_id: '31', created_at: '', agent: '', tool_class: 'novo', state: 'queued', decision: 'deferred' }],
      },
    ],
    ['report steps the same way', 'getDesktopSessionReport', { steps: [step, bareStep] }, { steps: [step, bareStepRead] }],
  ])('%s', (_, operation, body, decoded) => {
    expect(decodeAnswer(operation, body)).toEqual(decoded);
    expect(warned).toEqual([]);
  });
});

describe('events as the service may send them', () => {
  it.each<[string, ServerEventName, unknown, unknown]>([
    ['a registration with a number id and nothing else', 'document:registered', { document_id: 7 }, { document_id: '7' }],
    [
      'an indexing whose tree count is null',
      'document:indexed',
      { document_id: 'd1', case_id: 'k', chunks: 3, tree_nodes: null, tree_available: false },
      { document_id: 'd1', case_id: 'k', chunks: 3, tree_available: false },
    ],
    ['an indexing with its document alone', 'document:indexed', { document_id: 'd1' }, { document_id: 'd1' }],
    [
      'an indexing failure whose code is null, of a number case',
      'document:index_failed',
      { document_id: 'd1', case_id: 3, code: null, message: 'Arquivo protegido por senha' },
      { document_id: 'd1', case_id: '3', message: 'Arquivo protegido por senha' },
    ],
    ['an indexing failure without code or message', 'document:index_failed', { document_id: 'd1', message: null }, { document_id: 'd1' }],
    [
      'a session request with windows without a title, number ids and no expiry',
      'desktop:session_request',
      { request_id: 12, organization_id: 7, windows, defaults: null },
      { request_id: '12', organization_id: '7', windows: windowsRead },
    ],
    [
      'a session request whose organization, windows, count, expiry and defaults are null',
      'desktop:session_request',
      { request_id: 'r', organization_id: null, windows: null, count: null, expires_at: null, defaults: { max_rounds: null } },
      { request_id: 'r', defaults: {} },
    ],
    [
      'a resolution without a status, with number ids and a null message',
      'desktop:session_resolved',
      { request_id: 12, session_id: 31, message: null },
      { request_id: '12', session_id: '31' },
    ],
    [
      'a status with number ids, a new lifecycle, a null reason and a number action time',
      'desktop:session_status',
      {
        uid: 42,
        session_id: 31,
        lifecycle: 'suspended',
        reason: null,
        rounds_used: 2,
        max_rounds: 8,
        last_action: { ...action, at: 1765735200000 },
        fullscreen: null,
      },
      {
        uid: '42',
        session_id: '31',
        lifecycle: 'suspended',
        rounds_used: 2,
        max_rounds: 8,
        deadline_at: null,
        last_action: { ...action, at: '1765735200000' },
      },
    ],
  ])('%s', (_, event, payload, decoded) => {
    expect(decodeEvent(event, payload)).toEqual(decoded);
    expect(warned).toEqual([]);
  });

  it.each<[string, ServerEventName, unknown, keyof ChatHandlers, unknown]>([
    [
      'an indexing whose tree count is null',
      'document:indexed',
      { document_id: 7, case_id: 'k', chunks: 3, tree_nodes: null, tree_available: false },
      'onDocumentIndexed',
      { documentId: '7', caseId: 'k', chunks: 3, treeAvailable: false },
    ],
    [
      'an indexing failure whose code is null',
      'document:index_failed',
      { document_id: 'd1', case_id: 'k', code: null, message: 'Arquivo protegido por senha' },
      'onDocumentIndexFailed',
      { documentId: 'd1', caseId: 'k', message: 'Arquivo protegido por senha' },
    ],
    [
      'a session request with windows without a title',
      'desktop:session_request',
      { request_id: 12, organization_id: null, windows },
      'onSessionRequest',
      {
        requestId: '12',
        organizationId: null,
        windows: windowsRead,
        count: 4,
        expiresAt: null,
        defaults: { maxRounds: 8, durationMs: 60_000 },
      },
    ],
    ['a resolution without a status', 'desktop:session_resolved', { request_id: 'r1' }, 'onSessionResolved', { requestId: 'r1' }],
    [
      'a status with a number action time',
      'desktop:session_status',
      { uid: 'uid-ana', session_id: 31, lifecycle: 'active', rounds_used: 1, max_rounds: 8, last_action: { ...action, at: 5 } },
      'onSessionStatus',
      {
        uid: 'uid-ana',
        sessionId: '31',
        lifecycle: 'active',
        roundsUsed: 1,
        maxRounds: 8,
        deadlineAt: null,
        lastAction: { ...action, at: '5' },
      },
    ],
  ])('%s reaches its handler as the page reads it', (_, event, payload, handler, value) => {
    const heard: unknown[] = [];
    const chat = new ChatSocket({ apiBaseUrl: () => '', chatAuthPayload: async () => ({ token: null }) });
    chat.setHandlers({ [handler]: (given: unknown) => void heard.push(given) } as unknown as ChatHandlers);
    chat.dispatch(event, payload);
    expect(heard).toEqual([value]);
    expect(warned).toEqual([]);
  });
});

describe('what is malformed still fails alone', () => {
  /** The lists entries were left out of, in order. */
  const dropped = () => warned.flatMap((line) => /^an unusable entry was left out of (.+?): /.exec(line)?.[1] ?? []);

  it.each<[string, unknown]>([
    ['whose id is a text', { window_id: '11', app: 'a', title: 't', available: true }],
    ['whose id is not whole', { window_id: 11.5, app: 'a', title: 't', available: true }],
    ['whose id is past what a number holds exactly', { window_id: 2 ** 53 + 2, app: 'a', title: 't', available: true }],
    ['without its availability', { window_id: 11, app: 'a', title: 't' }],
    ['that is a text', 'Firefox'],
  ])('a window %s is left out of its request', (_, window) => {
    const decoded = decodeEvent('desktop:session_request', { request_id: 'r', windows: [window, windows[0]] });
    expect(decoded).toEqual({ request_id: 'r', windows: [windowsRead[0]] });
    expect(dropped()).toEqual(['the windows of a session request']);
  });

  it.each<[string, ServerEventName, unknown]>([
    ['an indexing without its document', 'document:indexed', { case_id: 'k', chunks: 3 }],
    ['a registration whose document is an object', 'document:registered', { document_id: { id: 'd1' } }],
    ['an indexing failure whose document is not a finite number', 'document:index_failed', { document_id: Number.NaN, message: 'x' }],
    ['a resolution without its request', 'desktop:session_resolved', { status: 'approved' }],
    ['a status without its session', 'desktop:session_status', { uid: 'u', lifecycle: 'active', rounds_used: 1, max_rounds: 8 }],
    ['a status whose uid is an object', 'desktop:session_status', { uid: {}, session_id: 's', lifecycle: 'active', rounds_used: 1, max_rounds: 8 }],
  ])('%s is dropped', (_, event, payload) => {
    expect(decodeEvent(event, payload)).toBeNull();
    expect(warned).toHaveLength(1);
    expect(warned[0]).toContain(`an unusable ${event} event was dropped`);
  });

  it.each<[string, DecodedOperation, unknown]>([
    ['a reply to a request that is a list', 'respondDesktopSession', ['approved']],
    ['a view whose session has no id', 'getDesktopSessionView', { uid: 'u', session: { lifecycle: 'active', rounds_used: 1, max_rounds: 8 } }],
    ['a view without its uid', 'getDesktopSessionView', { session: null, history: [] }],
    ['a report without its steps', 'getDesktopSessionReport', {}],
  ])('%s fails the whole answer', (_, operation, body) => {
    expect(() => decodeAnswer(operation, body)).toThrow(UnusableAnswerError);
  });

  it('a step without its tool is left out of the history', () => {
    expect(decodeAnswer('getDesktopSessionView', { uid: 'u', history: [{ state: 'ok' }, step] })).toEqual({
      uid: 'u',
      session: null,
      history: [step],
    });
    expect(dropped()).toEqual(['the session history']);
  });
});

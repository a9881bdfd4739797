// @vitest-environment node
// The chat socket client against a real Socket.IO server (the fake service's) over loopback: every inbound event and
// its translation with defaults, the outbound payloads, the case re-opened on each reconnection before the page
// hears of it, a fresh authentication payload per handshake, and how a refused authentication is told apart.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket, NOT_CONNECTED, isAuthenticationRefusal, retryDelayMs, type ChatHandlers } from '../../main/service/chat-socket';
import { FirebaseSession } from '../../main/service/firebase-session';
import { UnusableAnswerError } from '../../shared/service-request';
import type { ServerEventName, ServerEventPayload } from '../../shared/service-surface';
import { buildPageConfig } from '../../shared/session';
import { TestSession, useFakes, waitFor, type Fakes } from './support';

let fakes: Fakes;
let session: TestSession;
let chat: ChatSocket;
let heard: [string, unknown][];
/** Room for the library's reconnection delay (up to 1.5 s) on a busy machine. */
const RECONNECTION = 30_000;
/** The acknowledgement limit; a test that wants one to run out sets it to 1 ms just before. */
let ackLimit: number;

const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
  heard = [];
  ackLimit = 60_000;
  chat = new ChatSocket({
    apiBaseUrl: () => fakes.service.origin,
    chatAuthPayload: () => session.chatAuthPayload(),
    ackLimitMs: () => ackLimit,
  });
  chat.setHandlers(recordingHandlers());
});
afterEach(() => chat.disconnect());

const TEST_FIREBASE_CONFIG = {
  ...{ apiKey: 'fake-api-key', authDomain: 'quillmora-test.firebaseapp.com', projectId: 'quillmora-test', appId: '1:0:web:0' },
  ...{ firestoreDatabaseId: '(default)', storageBucket: '', messagingSenderId: '', measurementId: '' },
};

/** Every handler, optional ones included, writing down what it was given. */
function recordingHandlers(extra: Partial<ChatHandlers> = {}): ChatHandlers {
  const names = [
    'onToken', 'onTool', 'onCitation', 'onConfirmationRequest', 'onReviewFlag', 'onDone', 'onError', 'onResumeMissed',
    'onDocumentRegistered', 'onDocumentIndexed', 'onDocumentIndexFailed', 'onSessionRequest', 'onSessionResolved',
    'onSessionStatus', 'onConnected', 'onUnauthenticated', 'onRefused', 'onDisconnect',
  ] as const;
  const handlers = Object.fromEntries(
    names.map((name) => [name, (value?: unknown) => void heard.push([name, value])]),
  ) as unknown as ChatHandlers;
  return { ...handlers, ...extra };
}

async function connected(): Promise<void> {
  chat.connect();
  await waitFor(() => heard.some(([name]) => name === 'onConnected'));
}

type Row = { [E in ServerEventName]: [E, ServerEventPayload<E>, keyof ChatHandlers, unknown] }[ServerEventName];
const ROWS: Row[] = [
  ['chat:token', { conversation_id: 'c1', delta: 'Olá', seq: 4 }, 'onToken', { conversationId: 'c1', delta: 'Olá', seq: 4 }],
  [
    'chat:tool',
    { conversation_id: 'c1', tool: 'consultar_processo', args: { cnj: '1' }, status: 'started' },
    'onTool',
    { conversationId: 'c1', tool: 'consultar_processo', args: { cnj: '1' }, status: 'started' },
  ],
  [
    'chat:citation',
    { conversation_id: 'c1', citations: [{ label: 'Art. 5', sourceRef: 'cf#5' }] },
    'onCitation',
    { conversationId: 'c1', citations: [{ label: 'Art. 5', sourceRef: 'cf#5' }] },
  ],
  [
    'chat:confirm_request',
    { conversation_id: 'c1', confirmation_id: 'k1', tool: 'enviar_email', summary: { to: ['a@x'], size_bytes: 10 } },
    'onConfirmationRequest',
    {
      conversationId: 'c1',
      confirmationId: 'k1',
      tool: 'enviar_email',
      summary: {
        to: ['a@x'], cc: [], subject: '', bodyPreview: '', title: undefined, start: undefined, end: undefined,
        attendees: [], location: undefined, descriptionPreview: '', filename: undefined, format: undefined,
        sizeBytes: 10, contentPreview: undefined,
      },
    },
  ],
  [
    'chat:confirm_request',
    { conversation_id: 'c1', confirmation_id: 'k2', tool: 'criar_evento' },
    'onConfirmationRequest',
    {
      conversationId: 'c1',
      confirmationId: 'k2',
      tool: 'criar_evento',
      summary: expect.objectContaining({ to: [], cc: [], attendees: [], subject: '', bodyPreview: '', descriptionPreview: '' }),
    },
  ],
  ['chat:review_flag', { conversation_id: 'c1' }, 'onReviewFlag', { conversationId: 'c1' }],
  ['chat:done', { conversation_id: 'c1', reason: 'cancelled' }, 'onDone', { conversationId: 'c1', reason: 'cancelled' }],
  [
    'chat:error',
    { code: 'rate_limited', message: 'Devagar.' },
    'onError',
    { conversationId: undefined, code: 'rate_limited', message: 'Devagar.' },
  ],
  ['chat:error', { conversation_id: 'c1', code: 'internal' }, 'onError', { conversationId: 'c1', code: 'internal', message: '' }],
  ['chat:resume_missed', { conversation_id: 'c1' }, 'onResumeMissed', { conversationId: 'c1' }],
  [
    'document:registered',
    { document_id: 'd1', case_id: 'k', filename: 'a.pdf' },
    'onDocumentRegistered',
    { documentId: 'd1', caseId: 'k', filename: 'a.pdf' },
  ],
  [
    'document:indexed',
    { document_id: 'd1', case_id: 'k', chunks: 3, tree_nodes: 5, tree_available: true },
    'onDocumentIndexed',
    { documentId: 'd1', caseId: 'k', filename: undefined, chunks: 3, treeNodes: 5, treeAvailable: true },
  ],
  [
    'document:index_failed',
    { document_id: 'd1', case_id: 'k', code: 'parse_failed', message: 'Ilegível.' },
    'onDocumentIndexFailed',
    { documentId: 'd1', caseId: 'k', filename: undefined, code: 'parse_failed', message: 'Ilegível.' },
  ],
  [
    'desktop:session_request',
    {
      request_id: 'r1',
      expires_at: 'T',
      windows: [1, 2, 3].map((id) => ({ window_id: id, app: 'app', title: 't', available: true })),
    },
    'onSessionRequest',
    {
      requestId: 'r1',
      organizationId: null,
      windows: [1, 2, 3].map((id) => ({ window_id: id, app: 'app', title: 't', available: true })),
      count: 3,
      expiresAt: 'T',
      defaults: { maxRounds: 8, durationMs: 60000 },
    },
  ],
  [
    'desktop:session_request',
    { request_id: 'r2', organization_id: 'o', expires_at: 'T', count: 2, defaults: { max_rounds: 3, vision_frames: 0 } },
    'onSessionRequest',
    {
      requestId: 'r2',
      organizationId: 'o',
      windows: [],
      count: 2,
      expiresAt: 'T',
      defaults: { maxRounds: 3, durationMs: 60000, visionFrames: 0 },
    },
  ],
  [
    'desktop:session_request',
    { request_id: 'r3', expires_at: 'T' },
    'onSessionRequest',
    expect.objectContaining({ count: 0, windows: [] }),
  ],
  [
    'desktop:session_resolved',
    { request_id: 'r1', status: 'expired', message: 'Tarde.' },
    'onSessionResolved',
    { requestId: 'r1', status: 'expired', sessionId: undefined, message: 'Tarde.' },
  ],
  [
    'desktop:session_status',
    { uid: 'u', session_id: 's', lifecycle: 'active', rounds_used: 1, max_rounds: 8, deadline_at: null, frames_used: 2 },
    'onSessionStatus',
    {
      uid: 'u', sessionId: 's', lifecycle: 'active', reason: undefined, roundsUsed: 1, maxRounds: 8,
      deadlineAt: null, lastAction: null, framesUsed: 2,
    },
  ],
];

describe('inbound events', () => {
  it.each(ROWS)('%s reaches %s translated', async (event, payload, handler, value) => {
    await connected();
    fakes.service.chat.emit(event, payload as never);
    await waitFor(() => heard.some(([name]) => name === handler));
    expect(heard.filter(([name]) => name === handler)).toEqual([[handler, value]]);
    // Optional members are copied only when the service sent them.
    const given = heard.find(([name]) => name === handler)?.[1] as Record<string, unknown>;
    if (handler === 'onSessionStatus') expect(Object.keys(given)).not.toContain('fullscreen');
    if (handler === 'onSessionRequest' && event === 'desktop:session_request' && !('defaults' in payload)) {
      expect(Object.keys((given as { defaults: object }).defaults)).not.toContain('visionFrames');
    }
  });

  it('drops malformed events with a warning and goes on with the next ones', async () => {
    const warned: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation((line: unknown) => void warned.push(String(line)));
    try {
      await connected();
      const malformed: [ServerEventName, unknown][] = [
        ['chat:token', { conversation_id: 'c1', delta: 'perdido', seq: '5' }],
        ['chat:citation', { conversation_id: 'c1', citations: null }],
        ['chat:error', { conversation_id: 'c1', message: { text: 'objeto' } }],
        ['chat:confirm_request', { conversation_id: 'c1', confirmation_id: 'k1', summary: {} }],
        ['desktop:session_request', { request_id: { id: 'r1' }, windows: 'abc' }],
        // Its conversation's id past what the page holds exactly: not the failure of a question that names none.
        ['chat:error', { conversation_id: 2 ** 53, code: 'internal', message: 'Falhou.' }],
      ];
      for (const [event, payload] of malformed) fakes.service.chat.emitMalformed(event, payload);
      fakes.service.chat.emit('chat:token', { conversation_id: 'c1', delta: 'seguinte', seq: 5 });
      await waitFor(() => heard.some(([name]) => name === 'onToken'));
      expect(heard.filter(([name]) => name !== 'onConnected')).toEqual([
        ['onToken', { conversationId: 'c1', delta: 'seguinte', seq: 5 }],
      ]);
      expect(warned.map((line) => /an unusable (\S+) event was dropped/.exec(line)?.[1])).toEqual(malformed.map(([e]) => e));
    } finally {
      warn.mockRestore();
    }
  });

  it('drops events that arrive before the handlers are set', () => {
    const bare = new ChatSocket({ apiBaseUrl: () => '', chatAuthPayload: async () => ({ token: null }) });
    expect(() => bare.dispatch('chat:token', { conversation_id: 'c', delta: 'x', seq: 0 })).not.toThrow();
  });
});

describe('outbound events', () => {
  it('sends each request with only the keys it has, and resolves with the acknowledgements', async () => {
    await connected();
    expect(await chat.send({ caseId: 'k', content: 'Pergunta', documentIds: [] })).toEqual({
      conversation_id: 'conv-new-1',
      title: 'Pergunta',
    });
    await chat.send({ caseId: 'k', conversationId: 'conv-new-1', content: 'E então?', documentIds: ['d1'], contextMode: 'office' });
    chat.cancel('conv-new-1');
    fakes.service.chat.confirmReply = { error: { message: 'Expirou.' } };
    expect(await chat.confirmResponse({ conversationId: 'conv-new-1', confirmationId: 'k1', approved: true })).toEqual({
      error: { message: 'Expirou.' },
    });
    chat.resume('conv-new-1', 7);
    chat.resume('conv-new-1');
    chat.resume('conv-new-1', 0);
    await waitFor(() => fakes.service.chat.received.length === 7);
    expect(fakes.service.chat.received.map(({ event, payload }) => [event, payload])).toEqual([
      ['chat:send', { case_id: 'k', content: 'Pergunta' }],
      ['chat:send', { case_id: 'k', conversation_id: 'conv-new-1', content: 'E então?', document_ids: ['d1'], context_mode: 'office' }],
      ['chat:cancel', { conversation_id: 'conv-new-1' }],
      ['chat:confirm_response', { conversation_id: 'conv-new-1', confirmation_id: 'k1', approved: true }],
      ['chat:resume', { conversation_id: 'conv-new-1', last_seq: 7 }],
      ['chat:resume', { conversation_id: 'conv-new-1' }],
      ['chat:resume', { conversation_id: 'conv-new-1', last_seq: 0 }],
    ]);
  });

  // The service may number some records and name others by text: each id goes back in the type its own record came
  // in, whatever the id of a record of another kind looks like.
  it.each([
    ['a conversation named "83" beside records numbered 83', '83', 83],
    ['a conversation numbered 84 beside records named "84"', 84, '84'],
  ] as const)('sends ids back as their own records came: %s', async (_, conversation, other) => {
    const id = String(conversation);
    const api = new ApiClient({ apiBaseUrl: () => fakes.service.origin, authorizationHeaders: () => session.authorizationHeaders() });
    await connected();
    fakes.service.sendsAs('listMemories', () => ({
      memories: [{ id: other, content: 'Nota', kind: 'note', metadata: null, createdAt: '2025-03-01' }],
    }));
    expect((await api.listMemories()).memories.map((memory) => memory.id)).toEqual([id]);
    fakes.service.chat.sendReply = { conversation_id: conversation } as never;
    expect(await chat.send({ caseId: 'k', content: 'Pergunta' })).toEqual({ conversation_id: id });
    fakes.service.chat.emitMalformed('chat:confirm_request', { conversation_id: conversation, confirmation_id: other, tool: 'enviar_email' });
    await waitFor(() => heard.some(([name]) => name === 'onConfirmationRequest'));

    await chat.send({ caseId: 'k', conversationId: id, content: 'E então?' });
    chat.cancel(id);
    await chat.confirmResponse({ conversationId: id, confirmationId: id, approved: true });
    chat.resume(id, 2);
    await api.createJob({ conversationId: id, prompt: 'Resumo', schedule: '0 9 * * 1' });
    await waitFor(() => fakes.service.chat.received.length === 5);
    expect(fakes.service.chat.received.map(({ event, payload }) => [event, payload])).toEqual([
      ['chat:send', { case_id: 'k', content: 'Pergunta' }],
      ['chat:send', { case_id: 'k', conversation_id: conversation, content: 'E então?' }],
      ['chat:cancel', { conversation_id: conversation }],
      ['chat:confirm_response', { conversation_id: conversation, confirmation_id: other, approved: true }],
      ['chat:resume', { conversation_id: conversation, last_seq: 2 }],
    ]);
    expect(fakes.service.requestsOf('createJob').map((request) => JSON.parse(request.body).conversation_id)).toEqual([conversation]);
  });

  // However long the list the service numbered them in, and however long ago the page read an id, it goes back as
  // the number it came as.
  it('sends the newest and the oldest of a long list of numbered conversations back as numbers', async () => {
    const api = new ApiClient({ apiBaseUrl: () => fakes.service.origin, authorizationHeaders: () => session.authorizationHeaders() });
    await connected();
    const newestFirst = Array.from({ length: 12_000 }, (_, i) => 12_000 - i);
    const summary = { title: null, createdAt: '2025-03-01T10:00:00Z', updatedAt: '2025-03-01T10:00:00Z' };
    fakes.service.sendsAs('listConversations', () => newestFirst.map((id) => ({ ...summary, id })));
    expect((await api.listConversations()).map((conversation) => conversation.id)).toEqual(newestFirst.map(String));
    fakes.service.chat.sendReply = {};
    for (const id of ['12000', '1']) await chat.send({ caseId: 'k', conversationId: id, content: 'E então?' });
    chat.cancel('12000');
    await waitFor(() => fakes.service.chat.received.length === 3);
    expect(fakes.service.chat.received.map(({ event, payload }) => [event, payload])).toEqual([
      ['chat:send', { case_id: 'k', conversation_id: 12_000, content: 'E então?' }],
      ['chat:send', { case_id: 'k', conversation_id: 1, content: 'E então?' }],
      ['chat:cancel', { conversation_id: 12_000 }],
    ]);
  });

  it('takes an unusable acknowledgement for a failure, and reads what it can of a usable one', async () => {
    await connected();
    fakes.service.chat.sendReply = { error: { message: { text: 'objeto' } } } as never;
    await expect(chat.send({ caseId: 'k', content: 'x' })).rejects.toBeInstanceOf(UnusableAnswerError);
    fakes.service.chat.sendReply = { conversation_id: 9, title: ['Título'] } as never;
    expect(await chat.send({ caseId: 'k', content: 'x' })).toEqual({ conversation_id: '9' });
    fakes.service.chat.confirmReply = 'aceito' as never;
    await expect(chat.confirmResponse({ conversationId: 'c', confirmationId: 'k', approved: true })).rejects.toBeInstanceOf(
      UnusableAnswerError,
    );
    fakes.service.chat.caseOpenReply = { error: 'fora' } as never;
    await expect(chat.openCase('k1')).rejects.toBeInstanceOf(UnusableAnswerError);
    expect(chat.openCaseId).toBeNull();
  });

  it('remembers a case only when opening it was not refused', async () => {
    await connected();
    expect(await chat.openCase('k1')).toEqual({});
    expect(chat.openCaseId).toBe('k1');
    fakes.service.chat.caseOpenReply = { error: { message: 'Fora do escopo.' } };
    expect(await chat.openCase('k2')).toEqual({ error: { message: 'Fora do escopo.' } });
    expect(chat.openCaseId).toBe('k1');
  });

  it('fails at once with no socket, before connecting and after disconnecting', async () => {
    await expect(chat.send({ caseId: 'k', content: 'x' })).rejects.toThrow(NOT_CONNECTED);
    await expect(chat.openCase('k')).rejects.toThrow(NOT_CONNECTED);
    await connected();
    await chat.openCase('k');
    chat.disconnect();
    expect(chat.openCaseId).toBeNull();
    await expect(chat.confirmResponse({ conversationId: 'c', confirmationId: 'k', approved: false })).rejects.toThrow(
      NOT_CONNECTED,
    );
    expect(() => chat.cancel('c')).toThrow(NOT_CONNECTED);
    expect(() => chat.resume('c', 1)).toThrow(NOT_CONNECTED);
  });

  it('gives up on an acknowledgement that never comes', async () => {
    await connected();
    fakes.service.chat.sendReply = 'never';
    ackLimit = 1;
    await expect(chat.send({ caseId: 'k', content: 'x' })).rejects.toThrow(/timed out/);
  });
});

describe('connection', () => {
  it('re-opens the last case on a reconnection before telling the page, with a fresh token', async () => {
    chat.setHandlers(recordingHandlers({ onConnected: () => void heard.push(['onConnected', chat.connected]) }));
    await connected();
    await chat.openCase('k1');
    const first = session.idToken;
    // The first token expires and the session gets a new one: a handshake that reused the old would be refused.
    fakes.auth.expireIdTokens('uid-ana');
    await session.refresh();
    fakes.service.chat.dropConnections();
    await waitFor(() => heard.filter(([name]) => name === 'onConnected').length === 2);
    // The page's handler ran right after the re-open went out, on the same socket, so the service saw it first.
    chat.resume('marker');
    await waitFor(() => fakes.service.chat.receivedOf('chat:resume').length === 1);
    expect(fakes.service.chat.received.map(({ event, payload }) => [event, payload])).toEqual([
      ['case:open', { case_id: 'k1' }],
      ['case:open', { case_id: 'k1' }],
      ['chat:resume', { conversation_id: 'marker' }],
    ]);
    const handshakes = fakes.service.chat.handshakes;
    expect(handshakes.map((h) => h.uid)).toEqual(['uid-ana', 'uid-ana']);
    expect(handshakes[0]?.auth.token).toBe(first);
    expect(handshakes[1]?.auth.token).toBe(session.idToken);
    expect(handshakes[1]?.auth.token).not.toBe(first);
    expect(heard.filter(([name]) => name === 'onDisconnect')).toEqual([['onDisconnect', 'transport close']]);
  }, RECONNECTION);

  it('asks again for a case whose answer went down with the connection, and once only for one asked offline', async () => {
    await connected();
    fakes.service.chat.caseOpenReply = 'never';
    const lost = chat.openCase('k1');
    await waitFor(() => fakes.service.chat.receivedOf('case:open').length === 1);
    fakes.service.chat.caseOpenReply = {};
    fakes.service.chat.dropConnections();
    await expect(lost).rejects.toThrow(/disconnected/);
    await waitFor(() => chat.openCaseId === 'k1');
    expect(fakes.service.chat.receivedOf('case:open')).toEqual([{ case_id: 'k1' }, { case_id: 'k1' }]);

    // Asked while the connection is down, the library sends the ask itself when it comes back.
    fakes.service.chat.dropConnections();
    await waitFor(() => !chat.connected);
    const offline = chat.openCase('k2');
    expect(await offline).toEqual({});
    chat.resume('marker');
    await waitFor(() => fakes.service.chat.receivedOf('chat:resume').length === 1);
    expect(fakes.service.chat.receivedOf('case:open').slice(2)).toEqual([{ case_id: 'k2' }]);
    expect(chat.openCaseId).toBe('k2');
  }, RECONNECTION);

  it('asks again on connecting for a case whose ask ran out of time before the connection came', async () => {
    ackLimit = 1;
    chat.connect();
    await expect(chat.openCase('k1')).rejects.toThrow(/timed out/);
    ackLimit = 60_000;
    await waitFor(() => chat.openCaseId === 'k1');
    expect(fakes.service.chat.receivedOf('case:open')).toEqual([{ case_id: 'k1' }]);
  });

  it('tries a handshake the service refused for another reason again, and delivers what was asked meanwhile', async () => {
    fakes.service.chat.refusals.push({ message: 'Serviço ocupado.', code: 'overloaded' });
    chat = new ChatSocket({
      apiBaseUrl: () => fakes.service.origin,
      chatAuthPayload: () => session.chatAuthPayload(),
      retryDelayMs: (failures) => {
        heard.push(['retry', failures]);
        return 1;
      },
    });
    chat.setHandlers(recordingHandlers());
    chat.connect();
    const ack = chat.send({ caseId: 'k', content: 'Pergunta' });
    expect(await ack).toEqual({ conversation_id: 'conv-new-1', title: 'Pergunta' });
    expect(fakes.service.chat.handshakes.map((h) => h.uid)).toEqual([null, 'uid-ana']);
    expect(heard.filter(([name]) => name === 'retry')).toEqual([['retry', 1]]);
    expect(heard.some(([name]) => name === 'onUnauthenticated')).toBe(false);
    // The page hears of the refusal: what streamed on the lost connection will not come back on it.
    expect(heard.filter(([name]) => name === 'onRefused')).toHaveLength(1);
  });

  it('tries the handshake again when the token cannot be produced, instead of handing over none', async () => {
    let failing = 0;
    chat = new ChatSocket({
      apiBaseUrl: () => fakes.service.origin,
      chatAuthPayload: () => (failing-- > 0 ? Promise.reject(new Error('auth/network-request-failed')) : session.chatAuthPayload()),
      retryDelayMs: () => 1,
    });
    chat.setHandlers(recordingHandlers());
    await connected();
    // The connection drops while the token's refresh fails twice.
    failing = 2;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakes.service.chat.dropConnections();
    await waitFor(() => heard.filter(([name]) => name === 'onConnected').length === 2);
    expect(logged.mock.calls.map(([message]) => message)).toEqual([
      'chat authentication payload failed',
      'chat authentication payload failed',
    ]);
    expect(fakes.service.chat.handshakes.map((h) => h.auth.token)).toEqual([session.idToken, session.idToken]);
    expect(heard.some(([name]) => name === 'onUnauthenticated' || name === 'onRefused')).toBe(false);
  }, RECONNECTION);

  it.each([[1], [2], [3], [4], [9]])('waits about as the library does before try %i', (failures) => {
    const base = Math.min(5_000, 1_000 * 2 ** (failures - 1));
    expect(retryDelayMs(failures, () => 0)).toBe(base / 2);
    expect(retryDelayMs(failures, () => 0.999_999)).toBe(Math.min(5_000, Math.round(base * 1.5)));
  });

  it('reports a refused authentication, and not other connection failures', async () => {
    fakes.auth.expireIdTokens('uid-ana');
    chat.connect();
    await waitFor(() => heard.some(([name]) => name === 'onUnauthenticated'));
    expect(fakes.service.chat.handshakes).toEqual([{ auth: { token: session.idToken }, uid: null }]);
    expect(heard.some(([name]) => name === 'onConnected' || name === 'onRefused')).toBe(false);
  });

  it.each([
    ['the development user of an organization', 'org-9', { token: null, devUserId: 'dev-7', devOrganizationId: 'org-9' }],
    ['the development user of none', null, { token: null, devUserId: 'dev-7' }],
  ])('hands the service %s in the handshake', async (_, organizationId, payload) => {
    const dev = new FirebaseSession(buildPageConfig('http://unused', { enabled: true, userId: 'dev-7', organizationId }));
    expect(await dev.chatAuthPayload()).toEqual(payload);
    fakes.service.chat.acceptDevIdentity = true;
    chat = new ChatSocket({ apiBaseUrl: () => fakes.service.origin, chatAuthPayload: () => dev.chatAuthPayload() });
    chat.setHandlers(recordingHandlers());
    await connected();
    expect(fakes.service.chat.handshakes).toEqual([{ auth: payload, uid: 'dev-7' }]);
  });

  it('hands over the Firebase user\'s ID token, and none when nobody is signed in', async () => {
    const firebase = new FirebaseSession(
      buildPageConfig('http://unused', { enabled: false, userId: 'dev-user', organizationId: null }),
      { firebase: TEST_FIREBASE_CONFIG, authEmulatorUrl: fakes.auth.origin },
    );
    expect(await firebase.restore()).toBeNull();
    expect(await firebase.chatAuthPayload()).toEqual({ token: null });
    await firebase.signInWithPassword('ana@escritorio.adv.br', 'segredo-forte');
    const payload = await firebase.chatAuthPayload();
    expect(fakes.auth.verifyIdToken(String(payload.token))).toBe('uid-ana');
    await firebase.signOut();
    expect(await firebase.chatAuthPayload()).toEqual({ token: null });
  });

  it.each([
    [{ message: 'xhr poll error', data: { code: 'unauthenticated' } }, true],
    [{ message: 'UNAUTHENTICATED: token expired' }, true],
    [{ message: 'Unauthenticated' }, true],
    [{ message: 'timeout' }, false],
    [{ message: 'timeout', data: { code: 'forbidden' } }, false],
    [{ message: 'websocket error', data: null }, false],
  ])('%j is a refused authentication: %s', (error, refused) => {
    expect(isAuthenticationRefusal(error)).toBe(refused);
  });
});

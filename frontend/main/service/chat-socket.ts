// The page's single client of the service's chat socket (Socket.IO over WebSocket only). It decodes the service's
// snake_case events and acknowledgements against their description, turns the events into camelCase values for one
// handler set, re-opens the last case on every (re)connection, asks the session for a fresh authentication payload
// each time the library (re)connects, and tells the page when the service refused that authentication. A handshake
// refused for any other reason, or one whose authentication payload could not be produced, is tried again after a
// growing delay: the library gives such a socket up. The page hears of a refusal too, since what was streaming on
// the lost connection will not come back on it.
import { io, type Socket } from 'socket.io-client';
import { decodeAck, decodeEvent, wireId } from '../../shared/service-decoding';
import type {
  CaseOpenAck,
  ChatAuth,
  ChatSendAck,
  ChatSendPayload,
  Citation,
  ClientToServerEvents,
  ConfirmResponseAck,
  DesktopLastAction,
  ServerEventName,
  ServerEventPayload,
  ServerToClientEvents,
  SessionWindowWire,
} from '../../shared/service-surface';

export const NOT_CONNECTED = 'the chat socket is not connected';

/**
 * How long an acknowledgement may take. The service answers at once when it is reachable; without a limit a
 * question sent into a connection that never comes back would wait for ever, and the user with it.
 */
export const ACK_LIMIT_MS = 60_000;

/** The library's own reconnection delays, used for the handshakes it does not retry itself. */
export const RETRY_DELAY = { firstMs: 1_000, mostMs: 5_000, randomisation: 0.5 } as const;

/** The delay before the retry after `failures` handshakes in a row failed: doubling from the first, at most the most. */
export function retryDelayMs(failures: number, random: () => number = Math.random): number {
  const base = Math.min(RETRY_DELAY.mostMs, RETRY_DELAY.firstMs * 2 ** Math.max(0, failures - 1));
  const spread = base * RETRY_DELAY.randomisation;
  return Math.min(RETRY_DELAY.mostMs, Math.round(base - spread + random() * 2 * spread));
}

// ---- What the handlers receive ------------------------------------------------------------------------------

export interface TokenEvent {
  conversationId: string;
  delta: string;
  seq: number;
}

export interface ToolEvent {
  conversationId: string;
  tool: string;
  args: unknown;
  status: string;
}

export interface ConfirmationSummary {
  to: string[];
  cc: string[];
  subject: string;
  bodyPreview: string;
  title?: string;
  start?: string;
  end?: string;
  attendees: string[];
  location?: string;
  descriptionPreview: string;
  filename?: string;
  format?: string;
  sizeBytes?: number;
  contentPreview?: string;
}

export interface ConfirmationRequestEvent {
  conversationId: string;
  confirmationId: string;
  tool: string;
  summary: ConfirmationSummary;
}

export interface SessionRequestEvent {
  requestId: string;
  organizationId: string | null;
  windows: SessionWindowWire[];
  count: number;
  expiresAt: string | null;
  defaults: { maxRounds: number; durationMs: number; visionFrames?: number };
}

export interface SessionResolvedEvent {
  requestId: string;
  status?: string;
  sessionId?: string;
  message?: string;
}

export interface SessionStatusEvent {
  uid: string;
  sessionId: string;
  lifecycle: string;
  reason?: string;
  roundsUsed: number;
  maxRounds: number;
  deadlineAt: string | null;
  lastAction: DesktopLastAction | null;
  fullscreen?: boolean;
  visionFrames?: number;
  framesUsed?: number;
}

export interface ChatHandlers {
  onToken(event: TokenEvent): void;
  onTool(event: ToolEvent): void;
  onCitation(event: { conversationId: string; citations: Citation[] }): void;
  onConfirmationRequest?(event: ConfirmationRequestEvent): void;
  onReviewFlag(event: { conversationId: string }): void;
  onDone(event: { conversationId: string; reason?: string }): void;
  /** `message` is empty when the service gave none. */
  onError(event: { conversationId?: string; code?: string; message: string }): void;
  onResumeMissed(event: { conversationId: string }): void;
  onDocumentRegistered?(event: { documentId: string; caseId?: string; filename?: string }): void;
  onDocumentIndexed?(event: {
    documentId: string;
    caseId?: string;
    filename?: string;
    chunks?: number;
    treeNodes?: number;
    treeAvailable?: boolean;
  }): void;
  onDocumentIndexFailed?(event: {
    documentId: string;
    caseId?: string;
    filename?: string;
    code?: string;
    message?: string;
  }): void;
  onSessionRequest?(event: SessionRequestEvent): void;
  onSessionResolved?(event: SessionResolvedEvent): void;
  onSessionStatus?(event: SessionStatusEvent): void;
  onConnected?(): void;
  onUnauthenticated(): void;
  /** The service refused a handshake for another reason than authentication; it is tried again later. */
  onRefused?(): void;
  onDisconnect(reason: string): void;
}

// ---- Translation ------------------------------------------------------------------------------------------

/** Sets `name` on `target` only when the service sent a value for it. */
function copyPresent<T extends object>(target: T, name: keyof T, value: unknown): void {
  if (value !== undefined) (target as Record<PropertyKey, unknown>)[name] = value;
}

type Translation<E extends ServerEventName, H extends keyof ChatHandlers> = {
  handler: H;
  translate(payload: ServerEventPayload<E>): Parameters<NonNullable<ChatHandlers[H]>>[0];
};

const translation = <E extends ServerEventName, H extends keyof ChatHandlers>(
  handler: H,
  translate: Translation<E, H>['translate'],
): Translation<E, H> => ({ handler, translate });

/** Every inbound event: the handler it goes to and how its payload becomes that handler's value. */
export const INBOUND = {
  'chat:token': translation<'chat:token', 'onToken'>('onToken', (p) => ({
    conversationId: p.conversation_id,
    delta: p.delta,
    seq: p.seq,
  })),
  'chat:tool': translation<'chat:tool', 'onTool'>('onTool', (p) => ({
    conversationId: p.conversation_id,
    tool: p.tool,
    args: p.args,
    status: p.status,
  })),
  'chat:citation': translation<'chat:citation', 'onCitation'>('onCitation', (p) => ({
    conversationId: p.conversation_id,
    citations: p.citations,
  })),
  'chat:confirm_request': translation<'chat:confirm_request', 'onConfirmationRequest'>(
    'onConfirmationRequest',
    (p) => {
      const s = p.summary ?? {};
      return {
        conversationId: p.conversation_id,
        confirmationId: p.confirmation_id,
        tool: p.tool,
        summary: {
          to: s.to ?? [],
          cc: s.cc ?? [],
          subject: s.subject ?? '',
          bodyPreview: s.body_preview ?? '',
          title: s.title,
          start: s.start,
          end: s.end,
          attendees: s.attendees ?? [],
          location: s.location,
          descriptionPreview: s.description_preview ?? '',
          filename: s.filename,
          format: s.format,
          sizeBytes: s.size_bytes,
          contentPreview: s.content_preview,
        },
      };
    },
  ),
  'chat:review_flag': translation<'chat:review_flag', 'onReviewFlag'>('onReviewFlag', (p) => ({
    conversationId: p.conversation_id,
  })),
  'chat:done': translation<'chat:done', 'onDone'>('onDone', (p) => ({
    conversationId: p.conversation_id,
    reason: p.reason,
  })),
  'chat:error': translation<'chat:error', 'onError'>('onError', (p) => ({
    conversationId: p.conversation_id,
    code: p.code,
    message: p.message ?? '',
  })),
  'chat:resume_missed': translation<'chat:resume_missed', 'onResumeMissed'>('onResumeMissed', (p) => ({
    conversationId: p.conversation_id,
  })),
  'document:registered': translation<'document:registered', 'onDocumentRegistered'>('onDocumentRegistered', (p) => ({
    documentId: p.document_id,
    caseId: p.case_id,
    filename: p.filename,
  })),
  'document:indexed': translation<'document:indexed', 'onDocumentIndexed'>('onDocumentIndexed', (p) => ({
    documentId: p.document_id,
    caseId: p.case_id,
    filename: p.filename,
    chunks: p.chunks,
    treeNodes: p.tree_nodes,
    treeAvailable: p.tree_available,
  })),
  'document:index_failed': translation<'document:index_failed', 'onDocumentIndexFailed'>(
    'onDocumentIndexFailed',
    (p) => ({
      documentId: p.document_id,
      caseId: p.case_id,
      filename: p.filename,
      code: p.code,
      message: p.message,
    }),
  ),
  'desktop:session_request': translation<'desktop:session_request', 'onSessionRequest'>('onSessionRequest', (p) => {
    const windows = p.windows ?? [];
    const defaults: SessionRequestEvent['defaults'] = {
      maxRounds: p.defaults?.max_rounds ?? 8,
      durationMs: p.defaults?.duration_ms ?? 60_000,
    };
    copyPresent(defaults, 'visionFrames', p.defaults?.vision_frames);
    return {
      requestId: p.request_id,
      organizationId: p.organization_id ?? null,
      windows,
      count: p.count ?? windows.length,
      expiresAt: p.expires_at ?? null,
      defaults,
    };
  }),
  'desktop:session_resolved': translation<'desktop:session_resolved', 'onSessionResolved'>(
    'onSessionResolved',
    (p) => ({ requestId: p.request_id, status: p.status, sessionId: p.session_id, message: p.message }),
  ),
  'desktop:session_status': translation<'desktop:session_status', 'onSessionStatus'>('onSessionStatus', (p) => {
    const status: SessionStatusEvent = {
      uid: p.uid,
      sessionId: p.session_id,
      lifecycle: p.lifecycle,
      reason: p.reason,
      roundsUsed: p.rounds_used,
      maxRounds: p.max_rounds,
      deadlineAt: p.deadline_at,
      lastAction: p.last_action ?? null,
    };
    copyPresent(status, 'fullscreen', p.fullscreen);
    copyPresent(status, 'visionFrames', p.vision_frames);
    copyPresent(status, 'framesUsed', p.frames_used);
    return status;
  }),
} satisfies { [E in ServerEventName]: Translation<E, keyof ChatHandlers> };

/** The re-opening's acknowledgement; one that cannot be read counts as a refusal, so the case is asked for again. */
function caseOpenAck(ack: unknown): CaseOpenAck {
  try {
    return decodeAck('case:open', ack);
  } catch (error) {
    console.warn('an unusable case:open acknowledgement was taken as a refusal', error);
    return { error: { message: '' } };
  }
}

/** A refusal of the handshake's authentication, as the service words it. */
export function isAuthenticationRefusal(error: { message?: string; data?: unknown }): boolean {
  const code = (error.data as { code?: unknown } | null | undefined)?.code;
  return code === 'unauthenticated' || /unauthenticated/i.test(error.message ?? '');
}

// ---- The client -------------------------------------------------------------------------------------------

export type ChatTransport = Socket<ServerToClientEvents, ClientToServerEvents>;

export interface ChatSocketOptions {
  /** Read at each `connect`. */
  apiBaseUrl: () => string;
  /** Produced at every (re)connection, so each handshake carries the current ID token. */
  chatAuthPayload: () => Promise<ChatAuth>;
  /** Read at each acknowledged emit; ACK_LIMIT_MS when not given. */
  ackLimitMs?: () => number;
  /** Opens the transport; Socket.IO's client unless a test says otherwise. */
  open?: (url: string, options: Parameters<typeof io>[1]) => ChatTransport;
  /** Waits before a handshake is tried again; `retryDelayMs` unless a test says otherwise. */
  retryDelayMs?: (failures: number) => number;
}

export interface SendRequest {
  caseId: string;
  conversationId?: string;
  content: string;
  documentIds?: readonly string[];
  contextMode?: 'office';
}

export class ChatSocket {
  #socket: ChatTransport | null = null;
  #handlers: ChatHandlers | null = null;
  #openCaseId: string | null = null;
  /**
   * The case last asked for and not refused. An answer can go down with the connection it was asked on, and the
   * service may then not have the case open: the next connection asks for this one, not only for one it confirmed.
   */
  #wantedCaseId: string | null = null;
  /** The last ask went out while disconnected: the library sends it itself on connecting, so it is not asked twice. */
  #askBuffered = false;
  /** Handshakes failed in a row that the library does not retry itself, and the timer of the next try. */
  #failedHandshakes = 0;
  #retry: ReturnType<typeof setTimeout> | null = null;
  readonly #options: ChatSocketOptions;

  constructor(options: ChatSocketOptions) {
    this.#options = options;
  }

  /** The case last opened successfully; re-opened on every (re)connection. */
  get openCaseId(): string | null {
    return this.#openCaseId;
  }

  get connected(): boolean {
    return this.#socket?.connected ?? false;
  }

  setHandlers(handlers: ChatHandlers): void {
    this.#handlers = handlers;
  }

  /**
   * Hands one inbound event, as received, to its handler once it is decoded against the event's description; an
   * unusable one is dropped with a warning, so nothing malformed reaches the stores. Events before `setHandlers`
   * are dropped.
   */
  dispatch<E extends ServerEventName>(event: E, received: unknown): void {
    const handlers = this.#handlers;
    if (!handlers) return;
    const { handler, translate } = INBOUND[event] as unknown as Translation<E, keyof ChatHandlers>;
    const call = handlers[handler] as ((value: unknown) => void) | undefined;
    if (!call) return;
    const payload = decodeEvent(event, received);
    if (payload !== null) call.call(handlers, translate(payload));
  }

  connect(): void {
    if (this.#socket) return;
    const open = this.#options.open ?? io;
    const socket = open(this.#options.apiBaseUrl(), {
      transports: ['websocket'],
      auth: (deliver) => {
        this.#options.chatAuthPayload().then(deliver, (error: unknown) => {
          // Without a token the service would refuse the handshake and the session would end over what may be a
          // passing failure of the token's refresh: this handshake is dropped and tried again later instead.
          console.error('chat authentication payload failed', error);
          if (this.#socket !== socket || socket.connected) return;
          socket.disconnect();
          this.#retryLater(socket);
        });
      },
    });
    for (const event of Object.keys(INBOUND) as ServerEventName[]) {
      socket.on(event, ((payload: never) => this.dispatch(event, payload)) as never);
    }
    socket.on('connect', () => {
      this.#failedHandshakes = 0;
      const caseId = this.#wantedCaseId;
      if (caseId !== null && !this.#askBuffered) {
        socket.emit('case:open', { case_id: wireId('case', caseId) }, (ack) => this.#answered(caseId, caseOpenAck(ack)));
      }
      this.#askBuffered = false;
      this.#handlers?.onConnected?.();
    });
    socket.on('connect_error', (error) => {
      if (isAuthenticationRefusal(error as Error & { data?: unknown })) {
        this.#handlers?.onUnauthenticated();
        return;
      }
      // A refusal by the service itself leaves the socket given up by the library (a transport failure does not):
      // nothing would ever connect it again, and every question would wait for an acknowledgement in vain.
      if (socket.active) return;
      this.#retryLater(socket);
      this.#handlers?.onRefused?.();
    });
    socket.on('disconnect', (reason) => this.#handlers?.onDisconnect(reason));
    this.#socket = socket;
  }

  #retryLater(socket: ChatTransport): void {
    if (this.#retry !== null) clearTimeout(this.#retry);
    this.#failedHandshakes += 1;
    const delay = (this.#options.retryDelayMs ?? retryDelayMs)(this.#failedHandshakes);
    this.#retry = setTimeout(() => {
      this.#retry = null;
      if (this.#socket === socket) socket.connect();
    }, delay);
  }

  disconnect(): void {
    if (this.#retry !== null) clearTimeout(this.#retry);
    this.#retry = null;
    this.#failedHandshakes = 0;
    this.#socket?.disconnect();
    this.#socket = null;
    this.#openCaseId = null;
    this.#wantedCaseId = null;
    this.#askBuffered = false;
  }

  #connectedSocket(): ChatTransport {
    if (!this.#socket) throw new Error(NOT_CONNECTED);
    return this.#socket;
  }

  #limited(): ChatTransport {
    const limit = this.#options.ackLimitMs?.() ?? ACK_LIMIT_MS;
    return this.#connectedSocket().timeout(limit) as unknown as ChatTransport;
  }

  async openCase(caseId: string): Promise<CaseOpenAck> {
    const socket = this.#limited();
    this.#wantedCaseId = caseId;
    this.#askBuffered = !this.connected;
    let ack: CaseOpenAck;
    try {
      ack = decodeAck('case:open', await socket.emitWithAck('case:open', { case_id: wireId('case', caseId) }));
    } catch (error) {
      // An ask that ran out of time while waiting for a connection leaves the library's buffer with it: the next
      // connection must ask again.
      if (this.#wantedCaseId === caseId) this.#askBuffered = false;
      throw error;
    }
    this.#answered(caseId, ack);
    return ack;
  }

  #answered(caseId: string, ack: CaseOpenAck): void {
    if (!('error' in ack && ack.error)) this.#openCaseId = caseId;
    else if (this.#wantedCaseId === caseId) this.#wantedCaseId = this.#openCaseId;
  }

  async send(request: SendRequest): Promise<ChatSendAck> {
    const payload: ChatSendPayload = {
      case_id: wireId('case', request.caseId),
      ...(request.conversationId === undefined ? {} : { conversation_id: wireId('conversation', request.conversationId) }),
      content: request.content,
      // The attachments are case documents, whose ids are texts.
      ...(request.documentIds && request.documentIds.length > 0 ? { document_ids: [...request.documentIds] } : {}),
      ...(request.contextMode === undefined ? {} : { context_mode: request.contextMode }),
    };
    return decodeAck('chat:send', await this.#limited().emitWithAck('chat:send', payload));
  }

  cancel(conversationId: string): void {
    this.#connectedSocket().emit('chat:cancel', { conversation_id: wireId('conversation', conversationId) });
  }

  async confirmResponse(answer: {
    conversationId: string;
    confirmationId: string;
    approved: boolean;
  }): Promise<ConfirmResponseAck> {
    const ack = await this.#limited().emitWithAck('chat:confirm_response', {
      conversation_id: wireId('conversation', answer.conversationId),
      confirmation_id: wireId('confirmation', answer.confirmationId),
      approved: answer.approved,
    });
    return decodeAck('chat:confirm_response', ack);
  }

  resume(conversationId: string, lastSeq?: number | null): void {
    this.#connectedSocket().emit(
      'chat:resume',
      lastSeq === undefined || lastSeq === null
        ? { conversation_id: wireId('conversation', conversationId) }
        : { conversation_id: wireId('conversation', conversationId), last_seq: lastSeq },
    );
  }
}

// The service's chat socket for page tests: a Socket.IO server of the same release as the page's client, on the
// fake service's own port and path. Handshakes are accepted only with an ID token the fake auth issued (or, when a
// scenario allows it, the development identity), so expiry and refresh are real. Client events are recorded and
// answered from scenario replies; server events are emitted on demand, and every token sent is kept per
// conversation so "chat:resume" can send again what a client missed.
import type { Server as HttpServer } from 'node:http';
import { Server, type Socket } from 'socket.io';
import type {
  CaseOpenAck,
  ChatAuth,
  ChatSendAck,
  ChatSendPayload,
  ClientToServerEvents,
  ConfirmResponseAck,
  ServerEventName,
  ServerEventPayload,
  ServerToClientEvents,
  WireId,
} from '../../../shared/service-surface';
import type { FakeAuth } from './fake-auth';
import type { FakeServiceState } from './fake-service-state';

type ChatServerSocket = Socket<ClientToServerEvents, ServerToClientEvents, Record<string, never>, { uid: string }>;

export interface Handshake {
  auth: Partial<ChatAuth> & Record<string, unknown>;
  /** Who the token named; null when the handshake was refused. */
  uid: string | null;
}

export type ClientEventName = keyof ClientToServerEvents;

export interface ReceivedEvent {
  event: ClientEventName;
  payload: unknown;
  uid: string;
}

/** How the fake answers an acknowledged event: a reply, a function of the payload, or never. */
export type AckReply<P, A> = A | ((payload: P, uid: string) => A) | 'never';

/** The end the fake sends for the answer a "chat:cancel" stops: a "chat:done" with a reason, or a "chat:error". */
export type CancelEnd = { reason: string } | { code: string; message: string };

export class FakeChat {
  readonly handshakes: Handshake[] = [];
  readonly received: ReceivedEvent[] = [];
  /** Tokens sent per conversation, in seq order, for "chat:resume". */
  readonly transcripts = new Map<string, { delta: string; seq: number }[]>();
  /** The tokens of the answer before the current one, per conversation, for `streamLate`. */
  readonly #earlier = new Map<string, { delta: string; seq: number }[]>();
  /** Accept {token: null, devUserId} handshakes, as the service does in development. */
  acceptDevIdentity = false;
  caseOpenReply: AckReply<{ case_id: WireId }, CaseOpenAck> = {};
  sendReply: AckReply<ChatSendPayload, ChatSendAck> | null = null;
  confirmReply: AckReply<unknown, ConfirmResponseAck> = {};
  /** Handshakes the service refuses for another reason than authentication, taken one per handshake. */
  readonly refusals: { message: string; code: string }[] = [];
  /** False: "chat:resume" is recorded and nothing is sent again, as by a service that lost the stream. */
  resumeReplies = true;
  /** True: "chat:resume" sends the answer again from its start, whatever the page said it has. */
  resumeFromStart = false;
  /** The end that answers "chat:cancel". */
  cancelEnd: CancelEnd = { reason: 'cancelled' };
  /**
   * False: "chat:cancel" is recorded and no end is sent, as by a service that goes on with the answer regardless, or
   * that was writing nothing there.
   */
  cancelReplies = true;
  #held = new Map<ClientEventName, (() => void)[]>();
  /** The ends of cancelled answers, kept back while a scenario holds them (`holdCancelEnds`). */
  #cancelEnds: (() => void)[] | null = null;
  #io: Server<ClientToServerEvents, ServerToClientEvents, Record<string, never>, { uid: string }> | null = null;
  #waiters: (() => void)[] = [];

  constructor(
    private readonly auth: FakeAuth | null,
    private readonly state: () => FakeServiceState,
  ) {}

  attach(server: HttpServer): void {
    const io = new Server<ClientToServerEvents, ServerToClientEvents, Record<string, never>, { uid: string }>(server, {
      transports: ['websocket'],
      cors: { origin: '*' },
    });
    io.use((socket, next) => {
      const auth = (socket.handshake.auth ?? {}) as Handshake['auth'];
      const token = typeof auth.token === 'string' ? auth.token : null;
      const dev = this.acceptDevIdentity && typeof auth.devUserId === 'string' ? auth.devUserId : null;
      const uid = token && this.auth ? this.auth.verifyIdToken(token) : dev;
      const refusal = uid ? this.refusals.shift() : undefined;
      this.handshakes.push({ auth, uid: refusal ? null : uid });
      this.#changed();
      if (refusal) {
        next(Object.assign(new Error(refusal.message), { data: { code: refusal.code } }));
        return;
      }
      if (!uid) {
        next(Object.assign(new Error('unauthenticated'), { data: { code: 'unauthenticated' } }));
        return;
      }
      socket.data.uid = uid;
      next();
    });
    io.on('connection', (socket) => this.#serve(socket));
    this.#io = io;
  }

  async close(): Promise<void> {
    await this.#io?.close();
    this.#io = null;
  }

  /**
   * The heartbeat the service asks of connections made from now on: pings this far apart, the page waiting that long
   * and 20 s more for each. A scenario that moves the page's clock on by minutes lengthens it, so that the connection
   * holds over the silence it makes; the reset puts back the library's 25 s.
   */
  set heartbeatMs(ms: number) {
    if (this.#io) this.#io.engine.opts.pingInterval = ms;
  }

  reset(): void {
    this.heartbeatMs = 25_000;
    this.handshakes.length = 0;
    this.received.length = 0;
    this.transcripts.clear();
    this.#earlier.clear();
    this.acceptDevIdentity = false;
    this.caseOpenReply = {};
    this.sendReply = null;
    this.confirmReply = {};
    this.refusals.length = 0;
    this.resumeReplies = true;
    this.resumeFromStart = false;
    this.cancelEnd = { reason: 'cancelled' };
    this.cancelReplies = true;
    this.#held.clear();
    this.#cancelEnds = null;
    this.#io?.disconnectSockets(true);
  }

  /** Resolves once `check` holds, re-checked whenever the chat records something. Never time-based. */
  async until<T>(check: () => T | undefined | null | false): Promise<T> {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise<void>((resolve) => this.#waiters.push(resolve));
    }
  }

  receivedOf<E extends ClientEventName>(event: E): Parameters<ClientToServerEvents[E]>[0][] {
    return this.received.filter((r) => r.event === event).map((r) => r.payload as Parameters<ClientToServerEvents[E]>[0]);
  }

  get connectedCount(): number {
    return this.#io?.of('/').sockets.size ?? 0;
  }

  /** Sends an event to every connected client. */
  emit<E extends ServerEventName>(event: E, payload: ServerEventPayload<E>): void {
    this.emitMalformed(event, payload);
  }

  /** The malformed mode, for a faulty or hostile service: sends an event with any payload, whatever its shape. */
  emitMalformed(event: ServerEventName, payload: unknown): void {
    const io = this.#io;
    if (!io) throw new Error('the fake chat is not attached');
    (io.emit as (event: string, payload: unknown) => boolean)(event, payload);
  }

  /** Streams answer text as "chat:token" events, numbered on from the conversation's last token. */
  streamTokens(conversationId: string, deltas: readonly string[], options: { deliver?: boolean } = {}): void {
    const transcript = this.transcripts.get(conversationId) ?? [];
    this.transcripts.set(conversationId, transcript);
    for (const delta of deltas) {
      const token = { delta, seq: transcript.length };
      transcript.push(token);
      if (options.deliver !== false) this.emit('chat:token', { conversation_id: conversationId, ...token });
    }
  }

  /**
   * The pieces the service had on their way for the answer before the current one (the one the last follow-up took
   * the place of), sent after that answer's end: numbered on from where it stopped, as "chat:token" events.
   */
  streamLate(conversationId: string, deltas: readonly string[]): void {
    const earlier = this.#earlier.get(conversationId) ?? [];
    this.#earlier.set(conversationId, earlier);
    for (const delta of deltas) {
      const token = { delta, seq: earlier.length };
      earlier.push(token);
      this.emit('chat:token', { conversation_id: conversationId, ...token });
    }
  }

  /**
   * Keeps the acknowledgements of `event` until `release` is called: the events are received and answered as usual
   * (what the service did with them is done), only the answers wait, as over a slow service.
   */
  holdAcks(event: ClientEventName): { release(): void } {
    const waiting: (() => void)[] = [];
    this.#held.set(event, waiting);
    return {
      release: () => {
        if (this.#held.get(event) === waiting) this.#held.delete(event);
        for (const answer of waiting.splice(0)) answer();
      },
    };
  }

  /**
   * Keeps the end that answers each "chat:cancel" (`cancelEnd`) until `release` sends them, as a service that stops the
   * answer late, after the next question's events, or after the answer's own end, would.
   */
  holdCancelEnds(): { release(): void } {
    const waiting: (() => void)[] = [];
    this.#cancelEnds = waiting;
    return {
      release: () => {
        if (this.#cancelEnds === waiting) this.#cancelEnds = null;
        for (const end of waiting.splice(0)) end();
      },
    };
  }

  /** Ends every client's transport without a goodbye, as a network drop would; the clients reconnect by themselves. */
  dropConnections(): void {
    for (const socket of this.#io?.of('/').sockets.values() ?? []) socket.conn.close();
  }

  /** Sends every client away ("io server disconnect"): the clients do not come back by themselves. */
  disconnectClients(): void {
    this.#io?.disconnectSockets(true);
  }

  #changed(): void {
    const waiters = this.#waiters.splice(0);
    for (const wake of waiters) wake();
  }

  #record(event: ClientEventName, payload: unknown, uid: string): void {
    this.received.push({ event, payload, uid });
    this.#changed();
  }

  #answer<P, A>(reply: AckReply<P, A>, payload: P, uid: string, ack: ((answer: A) => void) | undefined): void {
    if (reply === 'never' || typeof ack !== 'function') return;
    ack(typeof reply === 'function' ? (reply as (payload: P, uid: string) => A)(payload, uid) : reply);
  }

  /** The acknowledgement of `event`, held back while a scenario holds that event's answers. */
  #acknowledge<A>(event: ClientEventName, ack: (answer: A) => void): (answer: A) => void {
    return (answer) => {
      const held = this.#held.get(event);
      if (held) held.push(() => ack(answer));
      else ack(answer);
    };
  }

  #serve(socket: ChatServerSocket): void {
    const uid = socket.data.uid;
    socket.on('case:open', (payload, ack) => {
      this.#record('case:open', payload, uid);
      this.#answer(this.caseOpenReply, payload, uid, ack);
    });
    socket.on('chat:send', (payload, given) => {
      const ack = this.#acknowledge('chat:send', given);
      this.#record('chat:send', payload, uid);
      if (this.sendReply !== null) {
        this.#answer(this.sendReply, payload, uid, ack);
        return;
      }
      // Ids come back as the service sent them; the fake keeps its records under their text.
      if (payload.conversation_id !== undefined) {
        const id = String(payload.conversation_id);
        if (!this.state().conversations.has(id)) {
          ack({ error: { message: 'Conversa não encontrada.' } });
          return;
        }
        this.state().addMessage(id, 'USER', payload.content);
        this.#earlier.set(id, this.transcripts.get(id) ?? []);
        this.transcripts.delete(id);
        ack({ conversation_id: id });
        return;
      }
      const started = this.state().startConversation(String(payload.case_id), payload.content);
      ack({ conversation_id: started.id, title: started.title ?? undefined });
    });
    socket.on('chat:cancel', (payload) => {
      this.#record('chat:cancel', payload, uid);
      if (!this.cancelReplies) return;
      const id = String(payload.conversation_id);
      const answer = this.cancelEnd;
      const end = () =>
        'reason' in answer
          ? socket.emit('chat:done', { conversation_id: id, reason: answer.reason })
          : socket.emit('chat:error', { conversation_id: id, code: answer.code, message: answer.message });
      if (this.#cancelEnds) this.#cancelEnds.push(end);
      else end();
    });
    socket.on('chat:confirm_response', (payload, ack) => {
      this.#record('chat:confirm_response', payload, uid);
      this.#answer(this.confirmReply, payload, uid, typeof ack === 'function' ? this.#acknowledge('chat:confirm_response', ack) : ack);
    });
    socket.on('chat:resume', (payload) => {
      this.#record('chat:resume', payload, uid);
      if (!this.resumeReplies) return;
      const id = String(payload.conversation_id);
      for (const token of this.transcripts.get(id) ?? []) {
        if (this.resumeFromStart || token.seq >= (payload.last_seq ?? 0)) {
          socket.emit('chat:token', { conversation_id: id, ...token });
        }
      }
    });
    socket.on('disconnect', () => this.#changed());
    this.#changed();
  }
}

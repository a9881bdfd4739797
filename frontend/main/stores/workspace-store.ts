// The main page's central store, conversation side: the route, the conversations and their messages, the answer
// being streamed, tool labels, confirmations, context modes, and the questions sent over the chat socket.
//
// Streamed text arrives a token at a time, thousands per answer. Tokens are queued and applied together once per
// animation frame, so the store notifies its subscribers at most once a frame however fast they come; every other
// event applies the queue first, so the order of events is kept.
//
// Sequence numbers only tell repeats apart: a token numbered below the next one expected was shown already; any
// other is shown at once, gaps and all, since services number answers from 0, from 1 or across the conversation.
// Where the numbers cannot tell whose piece a token is, answer-ends.ts decides.
//
// A stream can break: an answer that shows no sign of life for too long, or whose connection the service refuses,
// ends as interrupted with what arrived, so the composer is never locked for good. A question asked after it first
// tells the service that answer is given up. Ends of answers name only their conversation: which answer an end
// belongs to, when the page has told the service to stop one, is the rule of answer-ends.ts; reads of the stored
// conversation settle what it leaves in doubt, taken in with what the page shows as conversation-reads.ts says.
import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla';
import { newestReads } from '../../shared/answer-order';
import { realTimers, type RequestTimers } from '../../shared/service-request';
import type { Citation, ConversationMessage, MessageFile as WireMessageFile } from '../../shared/service-surface';
import { storageOrNull } from '../../shared/session';
import type { ApiClient } from '../service/api-client';
import type { ChatHandlers, ChatSocket, ConfirmationRequestEvent, ConfirmationSummary } from '../service/chat-socket';
import { endsSession } from '../service/unauthenticated';
import type { Route } from '../routes';
import type { OpenOutside } from '../uploads/signed-links';
import { DocumentUploader, type UploaderApi } from '../uploads/uploader';
import { AnswerEnds, lastQuestionAnswered, piecesAwaited, type AnswerEnd, type AtWork } from './answer-ends';
import { isStreamingAnswer, joinLoaded, readWithShown, sameQuestion } from './conversation-reads';
import { desktopSessionsSlice, type DesktopSessionsApi, type DesktopSessionsState } from './desktop-sessions-slice';
import { documentsSlice, type DocumentsApi, type DocumentsState } from './documents-slice';
import type { KeptDrafts } from './session-store';
import {
  PILOT_CASE_ID,
  STREAM_LIMITS,
  TEXTS,
  attachmentGate,
  conversationTitle,
  hasTitle,
  localId,
  readContextModes,
  shortTitle,
  storeContextMode,
  toolLabel,
  type AttachmentKind,
  type ComposerAttachment,
  type ContextMode,
  type StreamLimits,
} from './conversation-rules';

export interface MessageFile {
  documentId: string;
  name: string;
  kind: AttachmentKind;
}

/** "interrupted": the stream broke off (see `notice`); what arrived is kept. */
export type AnswerStatus = 'streaming' | 'done' | 'cancelled' | 'interrupted' | 'error';

/** "OTHER": a stored message whose author the page does not know, shown apart from questions and answers. */
export type MessageRole = 'USER' | 'AI' | 'OTHER';

export interface Message {
  id: string;
  role: MessageRole;
  /** Milliseconds since the epoch. */
  createdAt: number;
  text: string;
  /** Answers only. */
  status?: AnswerStatus;
  errorText?: string;
  /** Why an interrupted answer ended short. */
  notice?: string;
  /** A stored message that could not be read: only its place is shown. */
  unreadable?: true;
  /** A question the service did not take (it refused it, or could not be reached): it is not stored. */
  refused?: true;
  citations: Citation[];
  requiresHumanReview: boolean;
  /** Present only when not empty. */
  attachments?: MessageFile[];
  artifacts?: MessageFile[];
}

export interface Thread {
  id: string;
  title: string;
  caseId: string;
  createdAt: number;
  updatedAt: number;
  messages: Message[];
  /** The next stream sequence number expected; 0 at the start of each answer. */
  lastSeq: number;
  loading: boolean;
  /** The last load of the messages failed (and said so); present only then. */
  loadError?: string;
}

export type ConfirmationStatus = 'pending' | 'approved' | 'rejected' | 'expired' | 'cancelled';

export interface PendingConfirmation extends ConfirmationSummary {
  confirmationId: string;
  tool: string;
  status: ConfirmationStatus;
  /** The lawyer's answer is on its way: its outcome stands only once the service took it. */
  answering?: boolean;
  /** Why the last answer did not reach the service; the confirmation is pending again. */
  failure?: string;
}

/**
 * Where a question is written: a conversation's id for its follow-up composer, or NEW_QUESTION for the home composer,
 * which starts a conversation.
 */
export const NEW_QUESTION = '';

export function questionSlot(route: Route): string {
  return route.kind === 'conversation' ? route.threadId : NEW_QUESTION;
}

const sameRoute = (a: Route, b: Route): boolean =>
  a.kind === 'view' ? b.kind === 'view' && a.view === b.view : b.kind === 'conversation' && a.threadId === b.threadId;

export interface ConversationState {
  route: Route;
  threads: Thread[];
  threadsLoading: boolean;
  /** The last read of the list failed: the line shown with a way to read it again. */
  threadsError: string | null;
  /** Label of the tool the assistant is running, by conversation. */
  toolProgress: Record<string, string>;
  pendingConfirmations: Record<string, PendingConfirmation>;
  /** Conversations in office mode; absent means "case". */
  contextModes: Record<string, 'office'>;
  draftContextMode: ContextMode;
  composerKey: number;
  submitError: string | null;
  /** A text another screen wants in the composer. */
  composerDraft: string | null;
  /** Questions waiting for the service's acknowledgement, by where they were written (see `questionSlot`). */
  sending: Record<string, string>;
  /** Questions that could not be sent, back for the composer they came from, by `questionSlot`. */
  returnedQuestions: Record<string, string>;
  attachments: ComposerAttachment[];
  paletteOpen: boolean;
  notificationsOpen: boolean;
  overlay: { open: boolean; screenshare: boolean };

  navigate(route: Route): void;
  goHome(): void;
  openConversation(id: string): void;
  newConversation(): void;
  focusComposer(): void;

  loadThreads(): Promise<void>;
  loadThreadMessages(id: string): Promise<void>;
  reloadThread(id: string): Promise<void>;
  submitPrompt(text: string): Promise<void>;
  sendFollowUp(conversationId: string, text: string): Promise<void>;
  cancelTurn(conversationId: string): void;
  respondConfirmation(conversationId: string, approved: boolean): Promise<void>;
  resolveConfirmation(conversationId: string, status: ConfirmationStatus): void;
  setContextMode(mode: ContextMode): void;
  setComposerDraft(text: string | null): void;
  /** The composer of `slot` took its returned question in. */
  takeReturnedQuestion(slot: string): void;
  /** Text a composer held when it went away with an expired session; it waits with the returned questions. */
  keepDraft(slot: string, text: string): void;
  /** Drafts kept over an expired session: back to their composers, and to the conversation that was shown. */
  putBackDrafts(kept: KeptDrafts): void;

  connectChat(): Promise<void>;
  disconnectChat(): void;
  applyToken(conversationId: string, delta: string, seq: number): void;
  /** Applies the queued tokens now instead of at the next frame. */
  flushTokens(): void;
  applyTool(conversationId: string, tool: string, status: string): void;
  applyCitations(conversationId: string, citations: Citation[]): void;
  applyReviewFlag(conversationId: string): void;
  applyConfirmationRequest(event: ConfirmationRequestEvent): void;
  applyDone(conversationId: string, reason?: string): void;
  applyError(conversationId: string | undefined, message: string): void;

  setPaletteOpen(open: boolean): void;
  setNotificationsOpen(open: boolean): void;
  toggleOverlay(): void;
  closeOverlay(): void;
  toggleScreenshare(): void;
}

export type ChatConnection = Pick<
  ChatSocket,
  'setHandlers' | 'connect' | 'disconnect' | 'openCase' | 'send' | 'cancel' | 'confirmResponse' | 'resume'
>;

/** What other parts of the page add to the chat connection: their socket handlers and their loading steps. */
export interface ChatConnectionSteps {
  handlers?: Pick<
    ChatHandlers,
    | 'onDocumentRegistered'
    | 'onDocumentIndexed'
    | 'onDocumentIndexFailed'
    | 'onSessionRequest'
    | 'onSessionResolved'
    | 'onSessionStatus'
  >;
  /** Runs on every connection of the socket, the first and each reconnection. */
  onConnected?: () => void;
  /** After the socket is created, before the case is opened. */
  afterConnect?: () => Promise<void> | void;
  /** After the case is opened, before streaming conversations are resumed. */
  afterCaseOpened?: () => Promise<void> | void;
}

export interface FrameScheduler {
  request(callback: () => void): void;
}

export interface WorkspaceDeps {
  api: Pick<ApiClient, 'listConversations' | 'getConversation'> & DocumentsApi & UploaderApi & DesktopSessionsApi;
  chat: ChatConnection;
  /** The session store's `expire`. */
  expireSession: () => void;
  storage?: () => Pick<Storage, 'getItem' | 'setItem'> | null;
  frames?: FrameScheduler;
  now?: () => number;
  random?: () => number;
  log?: (message: string, error?: unknown) => void;
  connection?: ChatConnectionSteps;
  /** The service's address, read when used: signed and upload addresses on its origin count as its own. */
  serviceBaseUrl?: () => string;
  /** The stream's time limits (STREAM_LIMITS unless a test says otherwise) and the timers that run them. */
  streamLimits?: StreamLimits;
  timers?: RequestTimers;
  /** The uploads' three steps; one over `api` unless a test gives its own. */
  uploader?: DocumentUploader;
  /** How signed addresses leave the window; the user's browser unless a test says otherwise. */
  openOutside?: OpenOutside;
}

const animationFrames: FrameScheduler = {
  request: (callback) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
    else setTimeout(callback, 16);
  },
};

/** Index of the newest answer still streaming: the only one later tokens, citations and review flags belong to. */
function newestStreaming(messages: readonly Message[]): number {
  for (let i = messages.length - 1; i >= 0; i -= 1) if (isStreamingAnswer(messages[i] as Message)) return i;
  return -1;
}

const isInterrupted = (m: Message): boolean => m.role === 'AI' && m.status === 'interrupted';

/** No answer streams, and the newest one was interrupted. */
function lastAnswerEndedShort(messages: readonly Message[]): boolean {
  const answers = messages.filter((m) => m.role === 'AI');
  return answers.at(-1)?.status === 'interrupted' && !answers.some(isStreamingAnswer);
}

function withNewestStreaming(messages: Message[], change: (m: Message) => Message): Message[] {
  const index = newestStreaming(messages);
  if (index < 0) return messages;
  const next = messages.slice();
  next[index] = change(messages[index] as Message);
  return next;
}

/** The conversation's confirmation, when still pending, cancelled: the answer that asked for it has ended. */
function withPendingCancelled(
  confirmations: Record<string, PendingConfirmation>,
  id: string,
): Record<string, PendingConfirmation> {
  const confirmation = confirmations[id];
  if (confirmation?.status !== 'pending') return confirmations;
  return { ...confirmations, [id]: { ...confirmation, status: 'cancelled' } };
}

function withoutKey<V>(record: Record<string, V>, key: string): Record<string, V> {
  if (!(key in record)) return record;
  const { [key]: _removed, ...rest } = record;
  return rest;
}

/** Two texts of one composer, the earlier first; either may be absent. */
const joinTexts = (earlier: string | undefined, later: string | undefined): string | undefined =>
  earlier === undefined ? later : later === undefined ? earlier : `${earlier}\n\n${later}`;

/**
 * What the lawyer wrote that the service has not taken, by composer: a question on its way, then what came back or
 * was kept there; and the composer on screen.
 */
export function unsentDrafts(state: Pick<ConversationState, 'sending' | 'returnedQuestions' | 'route'>): KeptDrafts {
  const texts: Record<string, string> = {};
  for (const slot of new Set([...Object.keys(state.sending), ...Object.keys(state.returnedQuestions)])) {
    const text = joinTexts(state.sending[slot], state.returnedQuestions[slot]);
    if (text !== undefined) texts[slot] = text;
  }
  return { texts, shown: questionSlot(state.route) };
}

export function conversationSlice(deps: WorkspaceDeps): StateCreator<ConversationState> {
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const log = deps.log ?? ((message: string, error?: unknown) => console.error(message, error));
  const storage = deps.storage ?? storageOrNull;
  const frames = deps.frames ?? animationFrames;
  const steps = deps.connection ?? {};
  const chat = deps.chat;

  return (set, get) => {
    const parseTime = (text: string): number => {
      const parsed = Date.parse(text);
      return Number.isNaN(parsed) ? now() : parsed;
    };

    const updateThread = (id: string, change: (thread: Thread) => Thread): void =>
      set((state) => ({ threads: state.threads.map((t) => (t.id === id ? change(t) : t)) }));

    const answerPlaceholder = (): Message => ({
      id: localId('msg', random),
      role: 'AI',
      createdAt: now(),
      text: '',
      status: 'streaming',
      citations: [],
      requiresHumanReview: false,
    });

    const errorMessage = (errorText: string): Message => ({ ...answerPlaceholder(), status: 'error', errorText });

    /** A message as the service stores it; one that could not be read keeps its place, with nothing of it shown. */
    const storedMessage = (m: ConversationMessage | null): Message => {
      if (m === null) {
        return {
          id: localId('msg', random),
          role: 'OTHER',
          createdAt: now(),
          text: '',
          unreadable: true,
          citations: [],
          requiresHumanReview: false,
        };
      }
      const role: MessageRole = m.role === 'USER' ? 'USER' : m.role === 'AI' ? 'AI' : 'OTHER';
      // A file of a kind the page does not know is drawn as the neutral one, a document.
      const files = (list: readonly WireMessageFile[]): MessageFile[] =>
        list.map((f) => ({
          documentId: f.documentId,
          name: f.filename,
          kind: f.kind === 'image' ? 'image' : 'document',
        }));
      const attachments = files(m.attachments);
      const artifacts = files(m.artifacts);
      return {
        id: m.id,
        role,
        createdAt: parseTime(m.createdAt),
        text: m.content,
        ...(role === 'AI' ? { status: 'done' as const } : {}),
        citations: m.citations,
        requiresHumanReview: m.requiresHumanReview,
        ...(attachments.length > 0 ? { attachments } : {}),
        ...(artifacts.length > 0 ? { artifacts } : {}),
      };
    };

    const question = (text: string, files: MessageFile[]): Message => ({
      id: localId('msg', random),
      role: 'USER',
      createdAt: now(),
      text,
      citations: [],
      requiresHumanReview: false,
      ...(files.length > 0 ? { attachments: files } : {}),
    });

    const attachedFiles = (attachments: readonly ComposerAttachment[]): MessageFile[] =>
      attachments.flatMap((a) => (a.documentId ? [{ documentId: a.documentId, name: a.name, kind: a.kind }] : []));

    /** Sends a question over the socket: the acknowledgement, or null when it could not be sent. */
    const sendQuestion = async (
      question: { conversationId?: string; content: string; files: MessageFile[]; office: boolean },
      failure: string,
    ) => {
      try {
        return await chat.send({
          caseId: PILOT_CASE_ID,
          conversationId: question.conversationId,
          content: question.content,
          documentIds: question.files.map((f) => f.documentId),
          contextMode: question.office ? 'office' : undefined,
        });
      } catch (error) {
        log(failure, error);
        return null;
      }
    };

    // ---- The token queue ----

    let queued: { conversationId: string; delta: string; seq: number }[] = [];
    let frameRequested = false;

    const flushTokens = (): void => {
      frameRequested = false;
      if (queued.length === 0) return;
      const byConversation = new Map<string, { delta: string; seq: number }[]>();
      for (const { conversationId, delta, seq } of queued) {
        let list = byConversation.get(conversationId);
        if (!list) byConversation.set(conversationId, (list = []));
        list.push({ delta, seq });
      }
      queued = [];
      // Tokens are a sign of the answer's life, which may settle an end in doubt before they are taken.
      for (const id of byConversation.keys()) lifeIn(id);
      let changed = false;
      const threads = get().threads.map((thread) => {
        const tokens = byConversation.get(thread.id);
        if (!tokens) return thread;
        const answer = thread.messages[newestStreaming(thread.messages)];
        const answerId = answer?.id ?? null;
        let length = answer?.text.length ?? 0;
        let lastSeq = thread.lastSeq;
        const pieces: string[] = [];
        for (const { delta, seq } of tokens) {
          // A repeat of text already shown is dropped; a gap is accepted.
          const next = ends.pieceCame(thread.id, seq, lastSeq, answerId, length);
          if (next < 0) continue;
          lastSeq = next;
          pieces.push(delta);
          length += delta.length;
        }
        if (pieces.length === 0) return thread;
        changed = true;
        const text = pieces.join('');
        return { ...thread, lastSeq, messages: withNewestStreaming(thread.messages, (m) => ({ ...m, text: m.text + text })) };
      });
      if (changed) set({ threads });
      for (const id of byConversation.keys()) progressed(id);
    };

    const streamingThreads = (): Thread[] => get().threads.filter((t) => t.messages.some(isStreamingAnswer));

    const resume = (id: string, lastSeq: number): void => {
      try {
        chat.resume(id, lastSeq);
      } catch (error) {
        log('chat resume failed', error);
      }
    };

    const resumeStreaming = (): void => {
      flushTokens();
      for (const thread of streamingThreads()) {
        resume(thread.id, ends.resumeFrom(thread.id, thread.lastSeq));
        ends.resumed(thread.id);
      }
    };

    // ---- Broken streams ----

    const timers = deps.timers ?? realTimers;
    const limits = deps.streamLimits ?? STREAM_LIMITS;
    /** Per conversation: the limit on the answer's silence, counted from its last sign of life. */
    const watchdogs = new Map<string, unknown>();
    /** Per conversation: the limit on waiting for its stream to come back, counted from a drop or a reconnection. */
    const resumeLimits = new Map<string, unknown>();
    /** Conversations that were streaming when the connection dropped and have not moved since. */
    const awaitingResume = new Set<string>();

    const stopTimer = (running: Map<string, unknown>, id: string): void => {
      if (!running.has(id)) return;
      timers.clearTimeout(running.get(id));
      running.delete(id);
    };

    /** Starts a limit on the conversation's answer that interrupts it when it runs out. */
    const limit = (running: Map<string, unknown>, id: string, ms: number): void => {
      running.set(
        id,
        timers.setTimeout(() => {
          running.delete(id);
          interrupt(id, awaitingResume.has(id) ? TEXTS.streamLost : TEXTS.streamStalled);
        }, ms),
      );
    };

    /**
     * (Re)starts the limits on an answer's silence, or stops them when nothing streams or the assistant waits for the
     * lawyer's confirmation. With `restart` false a running limit keeps its start. While the connection is away or just
     * back, the stream must also come back within the resume limit; a drop or a reconnection restarts only that one, so
     * a connection that keeps dropping holds the answer open no longer than a silent service would.
     */
    const watch = (id: string, restart = true): void => {
      const thread = get().threads.find((t) => t.id === id);
      const waitsForLawyer = get().pendingConfirmations[id]?.status === 'pending';
      if (!thread?.messages.some(isStreamingAnswer) || waitsForLawyer) {
        stopTimer(watchdogs, id);
        stopTimer(resumeLimits, id);
        if (!thread?.messages.some(isStreamingAnswer)) awaitingResume.delete(id);
        return;
      }
      if (!awaitingResume.has(id)) stopTimer(resumeLimits, id);
      else if (restart || !resumeLimits.has(id)) {
        stopTimer(resumeLimits, id);
        limit(resumeLimits, id, limits.resumeMs);
      }
      if (!restart && watchdogs.has(id)) return;
      stopTimer(watchdogs, id);
      limit(watchdogs, id, limits.quietMs);
    };

    /** The connection went or came back: the conversation's stream must come back within the resume limit anew. */
    const awaitResume = (id: string): void => {
      awaitingResume.add(id);
      stopTimer(resumeLimits, id);
      watch(id, false);
    };

    /** The service said something about this conversation: its stream is alive. */
    const progressed = (id: string): void => {
      awaitingResume.delete(id);
      watch(id);
    };

    /** Which answer each end belongs to, and what the reads of a conversation are to settle (answer-ends.ts). */
    const ends = new AnswerEnds(limits.settleReadsMs);
    /** Per conversation: the next read that settles what an end left in doubt. */
    const settleTimers = new Map<string, unknown>();
    /** Per conversation: the end of the time those reads may take in all. */
    const settleDeadlines = new Map<string, unknown>();

    /** Tells the service to stop the conversation's answer, when it can be told; whether it was. */
    const cancelAnswer = (id: string): boolean => {
      flushTokens();
      try {
        chat.cancel(id);
      } catch (error) {
        log('chat cancel failed', error);
        return false;
      }
      ends.cancelSent(id, get().threads.find((t) => t.id === id)?.lastSeq ?? 0);
      return true;
    };

    /**
     * An answer ends as the service ended it, keeping its words, once the end is known to be its own; its confirmation
     * still pending ends with it as with any end of a turn (an expiry expires it), and so do the answers before it still
     * streaming: a turn the lawyer confirmed goes on in an answer of its own, and its end is the end of both.
     */
    const endAnswer = (id: string, answerId: string, end: AnswerEnd, onlyStreaming: boolean): void => {
      set((state) => {
        const confirmation = state.pendingConfirmations[id];
        const expired = end.status === 'error' && end.code === 'confirmation_expired';
        const pendingConfirmations =
          confirmation?.status === 'pending' && expired
            ? { ...state.pendingConfirmations, [id]: { ...confirmation, status: 'expired' as const } }
            : end.status === 'error'
              ? state.pendingConfirmations
              : withPendingCancelled(state.pendingConfirmations, id);
        return { toolProgress: withoutKey(state.toolProgress, id), pendingConfirmations };
      });
      updateThread(id, (t) => {
        const at = t.messages.findIndex((m) => m.id === answerId);
        return {
          ...t,
          messages: t.messages.map((m, i) => {
            const ended = m.id === answerId ? !onlyStreaming || isStreamingAnswer(m) : i < at && isStreamingAnswer(m);
            if (!ended) return m;
            const { errorText: _earlier, notice: _notice, ...rest } = m;
            return end.status === 'error' ? { ...rest, status: 'error', errorText: end.errorText } : { ...rest, status: end.status };
          }),
        };
      });
      watch(id);
    };

    /** What the conversation's answer is doing, for the rule's decisions, and where its count stands. */
    const atWork = (id: string): AtWork => ({
      toolRunning: id in get().toolProgress,
      confirmationPending: get().pendingConfirmations[id]?.status === 'pending',
      count: get().threads.find((t) => t.id === id)?.lastSeq ?? 0,
    });

    /** The reads' bound is reached, in number or in time: what they could not settle stays as shown. */
    const stopReads = (id: string): void => {
      stopTimer(settleTimers, id);
      stopTimer(settleDeadlines, id);
      const forced = ends.stopReading(id, atWork(id));
      if (forced) endAnswer(id, forced.answerId, forced.end, true);
    };

    /**
     * The reads' bound counts anew from here, in time as in number: a read that never answers holds nothing open. With
     * `restart` false a time bound already running keeps its start.
     */
    const readsBegin = (id: string, restart = true): void => {
      if (!restart && settleDeadlines.has(id)) return;
      stopTimer(settleDeadlines, id);
      settleDeadlines.set(
        id,
        timers.setTimeout(() => {
          settleDeadlines.delete(id);
          stopReads(id);
        }, limits.settleWithinMs),
      );
    };

    /** Reads the conversation now, to settle what an end left in doubt; the reads that follow are `settled`'s. */
    const settleNow = (id: string, restart = true): void => {
      stopTimer(settleTimers, id);
      readsBegin(id, restart);
      void get().reloadThread(id);
    };

    /** After a read: applies what it settled, and reads again later while something waits, within the bound. */
    const settled = (id: string, placed: ReadonlyMap<string, string>): void => {
      const thread = get().threads.find((t) => t.id === id);
      if (!thread) return;
      const { apply, readAgain } = ends.settle(id, thread.messages, placed, atWork(id));
      if (apply) endAnswer(id, apply.answerId, apply.end, false);
      if (!readAgain) return stopTimer(settleDeadlines, id);
      if (settleTimers.has(id)) return;
      const delay = ends.nextRead(id);
      if (delay === null) return stopReads(id);
      settleTimers.set(
        id,
        timers.setTimeout(() => {
          settleTimers.delete(id);
          void get().reloadThread(id);
        }, delay),
      );
    };

    /**
     * The service said the conversation's answer is alive (tokens, a tool, citations, a confirmation request): a held
     * end turned out to be the answer given up's, and an answer ended by an end the reads could not place opens again.
     */
    const lifeIn = (id: string): void => {
      const last = get().threads.find((t) => t.id === id)?.messages.at(-1);
      const newest = last?.role === 'AI' && !isStreamingAnswer(last) ? last.id : null;
      const reopen = ends.lifeCame(id, newest);
      if (reopen !== null) {
        // Ended by an end the reads could not place, it shows it was not its own: open again, as the newest it is, with
        // the answers of its turn before it that the same end ended (a turn the lawyer confirmed goes on in an answer
        // of its own).
        updateThread(id, (t) => {
          const shown = t.messages.at(-1);
          if (shown?.id !== reopen) return t;
          let turn = t.messages.length - 1;
          while (turn > 0 && t.messages[turn - 1]?.role !== 'USER') turn -= 1;
          return {
            ...t,
            messages: t.messages.map((m, i) => {
              if (i < turn || m.role !== 'AI' || m.status !== shown.status) return m;
              const { errorText: _error, ...rest } = m;
              return { ...rest, status: 'streaming' };
            }),
          };
        });
      }
    };

    /** The service ended an answer in the conversation; `apply` applies it to the answer streaming there. */
    const answerEnded = (id: string, end: AnswerEnd, apply: () => void): void => {
      flushTokens();
      const thread = get().threads.find((t) => t.id === id);
      const messages = thread?.messages ?? [];
      const streaming = messages[newestStreaming(messages)]?.id ?? null;
      const { verdict, read, answerId } = ends.endCame(id, end, {
        streaming,
        interrupted: piecesAwaited(messages),
        loaded: messages.length > 0 || (thread?.loading ?? false),
        answered: lastQuestionAnswered(messages),
        count: thread?.lastSeq ?? 0,
      });
      // Without a doubt the end is applied as it comes, to the answer streaming if there is one (the confirmation
      // still pending ends with the turn either way).
      if (verdict === 'streaming' || verdict === 'none') apply();
      // The answer's own end, after an end in doubt was taken for it.
      else if (verdict === 'replaces' && answerId !== null) endAnswer(id, answerId, end, false);
      if (read) settleNow(id);
    };

    /** Ends the conversation's streaming answers here, keeping what arrived. */
    const interrupt = (id: string, notice: string): void => {
      flushTokens();
      set((state) => ({ toolProgress: withoutKey(state.toolProgress, id) }));
      updateThread(id, (t) => ({
        ...t,
        messages: t.messages.map((m) => (isStreamingAnswer(m) ? { ...m, status: 'interrupted', notice } : m)),
      }));
      watch(id);
    };

    const stopWatching = (): void => {
      for (const id of [...watchdogs.keys()]) stopTimer(watchdogs, id);
      for (const id of [...resumeLimits.keys()]) stopTimer(resumeLimits, id);
      for (const id of [...settleTimers.keys()]) stopTimer(settleTimers, id);
      for (const id of [...settleDeadlines.keys()]) stopTimer(settleDeadlines, id);
      awaitingResume.clear();
    };

    // One read of a conversation is on its way at a time: what asks for one meanwhile (an end, a missed stream, the
    // lawyer opening it) waits for it, and one read after it, which holds whatever changed meanwhile, answers them all.
    // `opened`: the lawyer opened the conversation.
    const readsOnWay = new Map<string, { done: Promise<void>; next: Promise<void> | null; opened: boolean }>();

    const messageLoad = (id: string, opened = false): Promise<void> => {
      const onWay = readsOnWay.get(id);
      if (onWay) {
        onWay.opened ||= opened;
        return (onWay.next ??= onWay.done.then(() => messageLoad(id, onWay.opened)));
      }
      const done = readMessages(id, opened).finally(() => readsOnWay.delete(id));
      readsOnWay.set(id, { done, next: null, opened: false });
      return done;
    };

    // Should reads of one conversation still overlap, only the newest one's answer is applied.
    const messageLoads = new Map<string, number>();

    const readMessages = async (id: string, opened: boolean): Promise<void> => {
      const load = (messageLoads.get(id) ?? 0) + 1;
      messageLoads.set(id, load);
      // What the conversation holds now is what the answer replaces; a question asked while it is on its way, and its
      // answer, are newer than the answer and stay after it.
      const before = new Set(get().threads.find((t) => t.id === id)?.messages.map((m) => m.id));
      try {
        const detail = await deps.api.getConversation(id);
        if (messageLoads.get(id) !== load) return;
        const loaded = detail.messages.map(storedMessage);
        let placed = new Map<string, string>();
        const awaiting = get().pendingConfirmations[id]?.status === 'pending';
        updateThread(id, ({ loadError: _failed, ...t }) => {
          const waiting = awaiting ? t.messages[newestStreaming(t.messages)] : undefined;
          const read = readWithShown(
            loaded,
            t.messages.filter((m) => before.has(m.id)),
            (m) => ends.wordsInDoubt(id, m.id),
            {
              ownWords: (m) => ends.ownWords(id, m.id, m.text),
              ownWordsPlace: (m) => ends.ownWordsPlace(id, m.id),
              awaitsLawyer: (m) => m === waiting,
            },
          );
          placed = read.placed;
          return {
            ...t,
            caseId: detail.caseId ?? t.caseId,
            messages: joinLoaded(read.messages, t.messages.filter((m) => !before.has(m.id)), before),
            loading: false,
          };
        });
        // A reload after a missed stream brings the answer finished.
        watch(id, false);
        // Opened with its last question unanswered, the conversation may be being answered: it is read again.
        const messages = get().threads.find((t) => t.id === id)?.messages ?? [];
        if (opened && ends.opened(id, messages)) readsBegin(id);
        settled(id, placed);
      } catch (error) {
        const unauthenticated = endsSession(error, deps.expireSession);
        if (!unauthenticated) log('loading thread failed', error);
        // What was shown stays; the failure is said over it, never shown as an empty conversation.
        if (messageLoads.get(id) === load) {
          updateThread(id, (t) => ({ ...t, loading: false, ...(unauthenticated ? {} : { loadError: TEXTS.messagesFailed }) }));
          // A read that failed settled nothing: what waits for one is read again, within the same bound.
          if (!unauthenticated) settled(id, new Map());
        }
      }
    };

    // List reads can overlap (the session may become ready again): only the newest one's answer is applied.
    const listReads = newestReads();

    /**
     * The service's list with what this page holds: a conversation the list names keeps its messages and stream; one
     * it does not name stays when the page started it, opened it or shows it, since the list may have been read
     * before it existed.
     */
    /** `untitled`: the listed conversations the service gave no title yet, which keep the one shown here. */
    const mergedThreads = (listed: Thread[], held: readonly Thread[], route: Route, untitled: ReadonlySet<string>): Thread[] => {
      const heldById = new Map(held.map((t) => [t.id, t]));
      const named = new Set(listed.map((t) => t.id));
      const kept = held.filter(
        (t) =>
          !named.has(t.id) &&
          (t.messages.length > 0 || t.loading || (route.kind === 'conversation' && route.threadId === t.id)),
      );
      const merged = listed.map((t) => {
        const own = heldById.get(t.id);
        return own
          ? {
              ...t,
              title: untitled.has(t.id) ? own.title : t.title,
              messages: own.messages,
              lastSeq: own.lastSeq,
              loading: own.loading,
              updatedAt: Math.max(t.updatedAt, own.updatedAt),
              ...(own.loadError ? { loadError: own.loadError } : {}),
            }
          : t;
      });
      return [...kept, ...merged];
    };

    /** The conversation whose follow-up draft was kept over an expired session, opened once the list names it. */
    let reopenAfterList: string | null = null;

    const reopenKeptConversation = (): void => {
      const id = reopenAfterList;
      reopenAfterList = null;
      const { threads, route, returnedQuestions } = get();
      if (id === null || !(id in returnedQuestions)) return;
      if (!threads.some((t) => t.id === id)) {
        // The conversation is gone: its draft goes to the home composer rather than nowhere.
        set((state) => ({
          returnedQuestions: {
            ...withoutKey(state.returnedQuestions, id),
            [NEW_QUESTION]: joinTexts(state.returnedQuestions[NEW_QUESTION], state.returnedQuestions[id]) ?? '',
          },
        }));
        return;
      }
      // A lawyer who went elsewhere meanwhile stays there.
      if (sameRoute(route, { kind: 'view', view: 'home' })) get().openConversation(id);
    };

    /** Puts text back into the composer of `slot`, after any still waiting there. */
    const putBack = (slot: string, content: string, change: Partial<ConversationState> = {}) =>
      set((state) => ({
        ...change,
        returnedQuestions: { ...state.returnedQuestions, [slot]: joinTexts(state.returnedQuestions[slot], content) ?? content },
      }));

    /** A question that could not be sent goes back to the composer it came from, with the reason. */
    const giveBack = (slot: string, content: string, submitError: string) => putBack(slot, content, { submitError });

    const sendingOn = (slot: string, content: string) =>
      set((state) => ({ sending: { ...state.sending, [slot]: content } }));
    const sendingOff = (slot: string) => set((state) => ({ sending: withoutKey(state.sending, slot) }));

    /** The composer keeps attachments added while the question was on its way; the ones sent with it leave. */
    const withoutSent = (attachments: ComposerAttachment[], sent: readonly ComposerAttachment[]) => {
      const ids = new Set(sent.map((a) => a.id));
      return attachments.filter((a) => !ids.has(a.id));
    };

    /** A route change leaves a failure behind with the place it was about. */
    const routeTo = (route: Route, change: Partial<ConversationState> = {}) =>
      set((state) => ({ route, ...(sameRoute(state.route, route) ? {} : { submitError: null }), ...change }));

    return {
      route: { kind: 'view', view: 'home' },
      threads: [],
      threadsLoading: false,
      threadsError: null,
      toolProgress: {},
      pendingConfirmations: {},
      contextModes: {},
      draftContextMode: 'case',
      composerKey: 0,
      submitError: null,
      composerDraft: null,
      sending: {},
      returnedQuestions: {},
      attachments: [],
      paletteOpen: false,
      notificationsOpen: false,
      overlay: { open: false, screenshare: false },

      navigate: (route) => routeTo(route),
      goHome: () => routeTo({ kind: 'view', view: 'home' }),
      openConversation: (id) => {
        routeTo({ kind: 'conversation', threadId: id }, { submitError: null });
        void get().loadThreadMessages(id);
      },
      newConversation: () =>
        routeTo({ kind: 'view', view: 'home' }, { composerKey: get().composerKey + 1, submitError: null }),
      focusComposer: () => routeTo({ kind: 'view', view: 'home' }, { composerKey: get().composerKey + 1 }),

      loadThreads: async () => {
        const newest = listReads();
        set({ threadsLoading: true, threadsError: null });
        try {
          const list = await deps.api.listConversations();
          if (!newest()) return;
          const listed = list.map(
            (c): Thread => ({
              id: c.id,
              // Listed all the same: a conversation without a title is still the lawyer's to open.
              title: conversationTitle(c.title),
              caseId: c.caseId ?? PILOT_CASE_ID,
              createdAt: parseTime(c.createdAt),
              updatedAt: parseTime(c.updatedAt),
              messages: [],
              lastSeq: 0,
              loading: false,
            }),
          );
          set((state) => ({
            threads: mergedThreads(
              listed,
              state.threads,
              state.route,
              new Set(list.filter((c) => !hasTitle(c.title)).map((c) => c.id)),
            ),
            threadsLoading: false,
            contextModes: { ...readContextModes(storage()), ...state.contextModes },
          }));
          reopenKeptConversation();
        } catch (error) {
          const unauthenticated = endsSession(error, deps.expireSession);
          if (!unauthenticated) log('loading conversations failed', error);
          // The conversations shown stay; the failure is said over them, never shown as an empty list.
          if (newest()) set({ threadsLoading: false, threadsError: unauthenticated ? null : TEXTS.listFailed });
        }
      },

      loadThreadMessages: async (id) => {
        const thread = get().threads.find((t) => t.id === id);
        // Loaded once; again only after a load that failed, while an answer is cut short here, or while the last
        // question waits for an answer (the service may have finished or stored it since), and not while an answer
        // streams, which the stored messages would replace.
        if (!thread || thread.loading) return;
        const again =
          Boolean(thread.loadError) || thread.messages.some(isInterrupted) || !lastQuestionAnswered(thread.messages);
        if (thread.messages.length > 0 && (!again || thread.messages.some(isStreamingAnswer))) return;
        updateThread(id, ({ loadError: _failed, ...t }) => ({ ...t, loading: true }));
        await messageLoad(id, true);
      },

      reloadThread: (id) => messageLoad(id),

      submitPrompt: async (text) => {
        const content = text.trim();
        if (!content) return;
        const { attachments, draftContextMode, route: askedFrom } = get();
        // Whatever stops the question, its text goes back to the composer: nothing the user typed is lost.
        const refuse = (submitError: string) => giveBack(NEW_QUESTION, content, submitError);
        if (NEW_QUESTION in get().sending) return refuse(TEXTS.alreadySending);
        const blocked = attachmentGate(attachments);
        if (blocked) return refuse(blocked);
        set({ submitError: null });
        const files = attachedFiles(attachments);
        const office = draftContextMode === 'office';
        sendingOn(NEW_QUESTION, content);
        const ack = await sendQuestion({ content, files, office }, 'chat send failed');
        sendingOff(NEW_QUESTION);
        if (!ack) return refuse(TEXTS.sendFailed);
        // A refusal the service did not word is said in the page's own words.
        if ('error' in ack && ack.error) return refuse(ack.error.message || TEXTS.noConversation);
        const id = 'conversation_id' in ack ? ack.conversation_id : undefined;
        if (!id) return refuse(TEXTS.noConversation);
        const at = now();
        const thread: Thread = {
          id,
          title: conversationTitle(('title' in ack && ack.title) || shortTitle(content)),
          caseId: PILOT_CASE_ID,
          createdAt: at,
          updatedAt: at,
          messages: [question(content, files), answerPlaceholder()],
          lastSeq: 0,
          loading: false,
        };
        set((state) => ({
          threads: [thread, ...state.threads.filter((t) => t.id !== id)],
          // The new conversation is shown only to a lawyer still where it was asked; one who went elsewhere meanwhile
          // stays there and finds it in "Recentes".
          ...(sameRoute(state.route, askedFrom) ? { route: { kind: 'conversation', threadId: id } as const } : {}),
          attachments: withoutSent(state.attachments, attachments),
        }));
        if (office) {
          set((state) => ({ contextModes: { ...state.contextModes, [id]: 'office' } }));
          storeContextMode(storage(), id, 'office');
        }
        set({ draftContextMode: 'case' });
        ends.answerBegan(id, true);
        watch(id);
      },

      sendFollowUp: async (conversationId, text) => {
        const content = text.trim();
        flushTokens();
        const state = get();
        const thread = state.threads.find((t) => t.id === conversationId);
        if (!content || !thread) return;
        // While an answer streams the next question waits, unless the assistant is waiting for a confirmation. The
        // composer may not know yet: tokens taken just now can open again an answer that had ended.
        if (thread.messages.some(isStreamingAnswer) && state.pendingConfirmations[conversationId]?.status !== 'pending') {
          return giveBack(conversationId, content, TEXTS.answerStreaming);
        }
        if (conversationId in state.sending) return giveBack(conversationId, content, TEXTS.alreadySending);
        const blocked = attachmentGate(state.attachments);
        if (blocked) return giveBack(conversationId, content, blocked);
        set({ submitError: null });
        const sent = state.attachments;
        const files = attachedFiles(sent);
        const asked = question(content, files);
        const office =
          state.contextModes[conversationId] === 'office' || readContextModes(storage())[conversationId] === 'office';
        const appendWithError = (errorText: string) =>
          updateThread(conversationId, (t) => ({
            ...t,
            messages: [...t.messages, { ...asked, refused: true }, errorMessage(errorText)],
          }));
        // The answer that broke off here is given up before the next question goes, so that the service stops it
        // rather than finish it into the new answer's place (unless the service has ended it already); a confirmation
        // it waited for ends with it, as on "Cancelar resposta".
        const brokenOff = thread.messages.filter((m) => m.role === 'AI').at(-1);
        if (lastAnswerEndedShort(thread.messages) && brokenOff && !ends.endedThere(conversationId, brokenOff.id)) {
          cancelAnswer(conversationId);
          set((latest) => ({ pendingConfirmations: withPendingCancelled(latest.pendingConfirmations, conversationId) }));
        }
        const shown = new Set(thread.messages.map((m) => m.id));
        sendingOn(conversationId, content);
        const ack = await sendQuestion({ conversationId, content, files, office }, 'chat follow-up failed');
        sendingOff(conversationId);
        if (!ack) return appendWithError(TEXTS.followUpFailed);
        if ('error' in ack && ack.error) return appendWithError(ack.error.message || TEXTS.followUpFailed);
        updateThread(conversationId, (t) => {
          // A read answered while the question was on its way may hold it already, as the service stored it.
          const last = t.messages.at(-1);
          const read = last?.role === 'USER' && !shown.has(last.id) && sameQuestion(last.text, content);
          return {
            ...t,
            updatedAt: now(),
            lastSeq: 0,
            messages: [...t.messages, ...(read ? [] : [asked]), answerPlaceholder()],
          };
        });
        set((latest) => ({ attachments: withoutSent(latest.attachments, sent) }));
        ends.answerBegan(conversationId, false);
        watch(conversationId);
      },

      // The service is told when it can be; the answer ends here in any case, since a service that is away or no
      // longer streaming would never send the end.
      cancelTurn: (conversationId) => {
        cancelAnswer(conversationId);
        get().applyDone(conversationId, 'cancelled');
      },

      respondConfirmation: async (conversationId, approved) => {
        const confirmation = get().pendingConfirmations[conversationId];
        if (confirmation?.status !== 'pending') return;
        flushTokens();
        const changeConfirmation = (change: Partial<PendingConfirmation>) =>
          set((state) => {
            const current = state.pendingConfirmations[conversationId];
            // A newer request replaced this one meanwhile: it is not this answer's to change.
            if (current?.confirmationId !== confirmation.confirmationId) return {};
            return { pendingConfirmations: { ...state.pendingConfirmations, [conversationId]: { ...current, ...change } } };
          });
        const { failure: _earlier, ...answered } = confirmation;
        set((state) => ({
          pendingConfirmations: {
            ...state.pendingConfirmations,
            [conversationId]: { ...answered, status: approved ? 'approved' : 'rejected', answering: true },
          },
        }));
        // The assistant continues after the answer, in a new placeholder.
        const placeholder = answerPlaceholder();
        updateThread(conversationId, (t) => ({
          ...t,
          messages: [
            ...t.messages.filter(
              (m) => !(m.role === 'AI' && (m.status === 'error' || (m.status === 'streaming' && m.text === ''))),
            ),
            placeholder,
          ],
        }));
        watch(conversationId);
        let failure: string | null = null;
        try {
          const ack = await chat.confirmResponse({ conversationId, confirmationId: confirmation.confirmationId, approved });
          if ('error' in ack && ack.error) failure = ack.error.message || TEXTS.confirmationFailed;
        } catch (error) {
          log('confirmation response failed', error);
          failure = TEXTS.confirmationFailed;
        }
        if (failure === null) {
          changeConfirmation({ answering: false });
          watch(conversationId, false);
          return;
        }
        // The service did not take the answer: the card asks again, saying why, and the answer that was to follow
        // ends unwritten.
        flushTokens();
        changeConfirmation({ status: 'pending', answering: false, failure });
        updateThread(conversationId, (t) => ({
          ...t,
          messages: t.messages.filter((m) => !(m.id === placeholder.id && m.text === '')),
        }));
        watch(conversationId);
      },

      resolveConfirmation: (conversationId, status) => {
        set((state) => {
          const confirmation = state.pendingConfirmations[conversationId];
          if (confirmation?.status !== 'pending') return {};
          return { pendingConfirmations: { ...state.pendingConfirmations, [conversationId]: { ...confirmation, status } } };
        });
        watch(conversationId);
      },

      setContextMode: (mode) => {
        const route = get().route;
        if (route.kind !== 'conversation') {
          set({ draftContextMode: mode });
          return;
        }
        const id = route.threadId;
        set((state) => ({
          contextModes: mode === 'office' ? { ...state.contextModes, [id]: 'office' } : withoutKey(state.contextModes, id),
        }));
        storeContextMode(storage(), id, mode);
      },

      setComposerDraft: (text) => set({ composerDraft: text }),
      takeReturnedQuestion: (slot) => set((state) => ({ returnedQuestions: withoutKey(state.returnedQuestions, slot) })),

      keepDraft: (slot, text) => {
        if (text.trim() !== '') putBack(slot, text);
      },

      putBackDrafts: ({ texts, shown }) => {
        for (const [slot, text] of Object.entries(texts)) putBack(slot, text);
        if (shown !== NEW_QUESTION && shown in texts) {
          reopenAfterList = shown;
          // Already listed: opened now.
          if (get().threads.some((t) => t.id === shown)) reopenKeptConversation();
        }
      },

      connectChat: async () => {
        let connections = 0;
        chat.setHandlers({
          ...steps.handlers,
          onToken: ({ conversationId, delta, seq }) => get().applyToken(conversationId, delta, seq),
          onTool: ({ conversationId, tool, status }) => get().applyTool(conversationId, tool, status),
          onCitation: ({ conversationId, citations }) => get().applyCitations(conversationId, citations),
          onReviewFlag: ({ conversationId }) => get().applyReviewFlag(conversationId),
          onConfirmationRequest: (event) => get().applyConfirmationRequest(event),
          onDone: ({ conversationId, reason }) =>
            answerEnded(conversationId, { status: reason === 'cancelled' ? 'cancelled' : 'done' }, () =>
              get().applyDone(conversationId, reason),
            ),
          onError: ({ conversationId, code, message }) => {
            if (!conversationId) return get().applyError(conversationId, message);
            // While an end is in doubt the confirmation shown came after the cancel: it is the new answer's, and an
            // expiry naming only the conversation may be the one given up's.
            if (code === 'confirmation_expired' && !ends.inDoubt(conversationId)) {
              get().resolveConfirmation(conversationId, 'expired');
            }
            answerEnded(conversationId, { status: 'error', errorText: message || TEXTS.answerFailed, code }, () =>
              get().applyError(conversationId, message),
            );
          },
          onResumeMissed: ({ conversationId }) => {
            progressed(conversationId);
            // What the service streamed meanwhile is lost: the answer is read again at its end, until stored.
            const messages = get().threads.find((t) => t.id === conversationId)?.messages ?? [];
            const streaming = messages[newestStreaming(messages)];
            if (streaming) ends.missedWords(conversationId, streaming.id, streaming.text.length);
            void get().reloadThread(conversationId);
          },
          onUnauthenticated: () => deps.expireSession(),
          // The answers streaming now must move again within the resume limit, counted from here and again from
          // each reconnection, or they end as interrupted; the limit on their silence runs on.
          onDisconnect: () => {
            for (const thread of streamingThreads()) awaitResume(thread.id);
          },
          // The service turned the connection away: what it was streaming will not come back on it.
          onRefused: () => {
            for (const thread of streamingThreads()) interrupt(thread.id, TEXTS.streamLost);
          },
          onConnected: () => {
            connections += 1;
            steps.onConnected?.();
            // After a drop the service kept streaming into the void: ask for what was missed. The first connection
            // is resumed below, once the case is open.
            if (connections > 1) resumeStreaming();
            for (const thread of streamingThreads()) {
              if (awaitingResume.has(thread.id)) awaitResume(thread.id);
              else watch(thread.id);
            }
            // What the reads were to settle when the connection went is read again, as many times anew; within the time
            // they had left, if they had any, so that a connection that keeps dropping holds no end open.
            const messagesOf = (id: string) => get().threads.find((t) => t.id === id)?.messages ?? [];
            for (const id of ends.readsFromStart(messagesOf)) settleNow(id, false);
          },
        });
        chat.connect();
        await steps.afterConnect?.();
        try {
          const ack = await chat.openCase(PILOT_CASE_ID);
          if ('error' in ack && ack.error) set({ submitError: TEXTS.caseOpenFailed });
        } catch (error) {
          log('opening the case failed', error);
        }
        await steps.afterCaseOpened?.();
        resumeStreaming();
      },

      disconnectChat: () => {
        chat.disconnect();
        stopWatching();
      },

      applyToken: (conversationId, delta, seq) => {
        queued.push({ conversationId, delta, seq });
        if (!frameRequested) {
          frameRequested = true;
          frames.request(flushTokens);
        }
      },

      flushTokens,

      applyTool: (conversationId, tool, status) => {
        flushTokens();
        lifeIn(conversationId);
        set((state) => ({
          toolProgress:
            status === 'started'
              ? { ...state.toolProgress, [conversationId]: toolLabel(tool) }
              : withoutKey(state.toolProgress, conversationId),
        }));
        progressed(conversationId);
      },

      applyCitations: (conversationId, citations) => {
        flushTokens();
        lifeIn(conversationId);
        updateThread(conversationId, (t) => ({ ...t, messages: withNewestStreaming(t.messages, (m) => ({ ...m, citations })) }));
        progressed(conversationId);
      },

      applyReviewFlag: (conversationId) => {
        flushTokens();
        lifeIn(conversationId);
        updateThread(conversationId, (t) => ({
          ...t,
          messages: withNewestStreaming(t.messages, (m) => ({ ...m, requiresHumanReview: true })),
        }));
        progressed(conversationId);
      },

      applyConfirmationRequest: ({ conversationId, confirmationId, tool, summary }) => {
        flushTokens();
        lifeIn(conversationId);
        set((state) => ({
          pendingConfirmations: {
            ...state.pendingConfirmations,
            [conversationId]: { ...summary, confirmationId, tool, status: 'pending' },
          },
        }));
        progressed(conversationId);
      },

      applyDone: (conversationId, reason) => {
        flushTokens();
        const status: AnswerStatus = reason === 'cancelled' ? 'cancelled' : 'done';
        set((state) => ({
          toolProgress: withoutKey(state.toolProgress, conversationId),
          pendingConfirmations: withPendingCancelled(state.pendingConfirmations, conversationId),
        }));
        updateThread(conversationId, (t) => ({
          ...t,
          messages: t.messages.map((m) => (isStreamingAnswer(m) ? { ...m, status } : m)),
        }));
        watch(conversationId);
      },

      applyError: (conversationId, message) => {
        flushTokens();
        // An error the service did not word still ends the answer, in words of the page's own.
        const errorText = message || TEXTS.answerFailed;
        if (!conversationId) {
          set({ submitError: errorText });
          return;
        }
        set((state) => ({ toolProgress: withoutKey(state.toolProgress, conversationId) }));
        updateThread(conversationId, (t) => ({
          ...t,
          messages: t.messages.map((m) => (isStreamingAnswer(m) ? { ...m, status: 'error', errorText } : m)),
        }));
        watch(conversationId);
      },

      setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
      setNotificationsOpen: (notificationsOpen) => set({ notificationsOpen }),
      toggleOverlay: () => set((state) => ({ overlay: { ...state.overlay, open: !state.overlay.open } })),
      closeOverlay: () => set((state) => ({ overlay: { ...state.overlay, open: false } })),
      toggleScreenshare: () =>
        set((state) => ({ overlay: { ...state.overlay, screenshare: !state.overlay.screenshare } })),
    };
  };
}

export type WorkspaceState = ConversationState & DocumentsState & DesktopSessionsState;
export type WorkspaceStore = StoreApi<WorkspaceState>;

/**
 * The conversations, with the documents and desktop-session sides joined to the chat connection: their socket
 * events and their steps (the session view once the socket is created, the case's documents once the case is open,
 * attachments reconciled on every connection).
 */
export function createWorkspaceStore(deps: WorkspaceDeps): WorkspaceStore {
  return createStore<WorkspaceState>()((set, get, store) => {
    const documents = documentsSlice<WorkspaceState>({
      api: deps.api,
      uploader: deps.uploader ?? new DocumentUploader(deps.api, { serviceBaseUrl: deps.serviceBaseUrl }),
      expireSession: deps.expireSession,
      serviceBaseUrl: deps.serviceBaseUrl,
      open: deps.openOutside,
      random: deps.random,
      log: deps.log,
    })(set, get, store);
    const sessions = desktopSessionsSlice<WorkspaceState>({
      api: deps.api,
      expireSession: deps.expireSession,
      log: deps.log,
    })(set, get, store);
    const given = deps.connection ?? {};
    const connection: ChatConnectionSteps = {
      handlers: {
        onDocumentRegistered: ({ documentId }) => get().applyDocumentRegistered(documentId),
        onDocumentIndexed: ({ documentId }) => get().applyDocumentIndexed(documentId),
        onDocumentIndexFailed: ({ documentId, message }) => get().applyDocumentIndexFailed(documentId, message),
        onSessionRequest: (event) => get().applySessionRequest(event),
        onSessionResolved: (event) => get().applySessionResolved(event),
        onSessionStatus: (event) => get().applySessionStatus(event),
        ...given.handlers,
      },
      onConnected: () => {
        void get().reconcileAttachments();
        given.onConnected?.();
      },
      afterConnect: async () => {
        await get().loadDesktopSessionView();
        await given.afterConnect?.();
      },
      afterCaseOpened: async () => {
        await get().loadDocuments();
        await given.afterCaseOpened?.();
      },
    };
    const conversation = conversationSlice({ ...deps, connection })(
      set as Parameters<StateCreator<ConversationState>>[0],
      get,
      store as unknown as StoreApi<ConversationState>,
    );
    return { ...conversation, ...documents, ...sessions };
  });
}

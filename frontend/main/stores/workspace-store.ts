// The main page's central store, conversation side: the route, the conversations and their messages, the answer
// being streamed, tool labels, confirmations, context modes, and the questions sent over the chat socket.
//
// Streamed text arrives a token at a time, thousands per answer. Tokens are queued and applied together once per
// animation frame, so the store notifies its subscribers at most once a frame however fast they come; every other
// event applies the queue first, so the order of events is kept.
import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla';
import type { Citation } from '../../shared/service-surface';
import { storageOrNull } from '../../shared/session';
import type { ApiClient } from '../service/api-client';
import type { ChatHandlers, ChatSocket, ConfirmationRequestEvent, ConfirmationSummary } from '../service/chat-socket';
import {
  desktopSessionsSlice,
  type DesktopSessionsApi,
  type DesktopSessionsState,
} from '../desktop-sessions/sessions-slice';
import { documentsSlice, type DocumentsApi, type DocumentsState } from '../uploads/documents-slice';
import type { OpenOutside } from '../uploads/signed-links';
import { DocumentUploader, type UploaderApi } from '../uploads/uploader';
import {
  PILOT_CASE_ID,
  TEXTS,
  attachmentGate,
  localId,
  readContextModes,
  shortTitle,
  storeContextMode,
  toolLabel,
  type AttachmentKind,
  type ComposerAttachment,
  type ContextMode,
} from './conversation-rules';

export type Route = { kind: 'view'; view: string } | { kind: 'conversation'; threadId: string };

export interface MessageFile {
  documentId: string;
  name: string;
  kind: AttachmentKind;
}

export type AnswerStatus = 'streaming' | 'done' | 'cancelled' | 'error';

export interface Message {
  id: string;
  role: 'USER' | 'AI';
  /** Milliseconds since the epoch. */
  createdAt: number;
  text: string;
  /** Answers only. */
  status?: AnswerStatus;
  errorText?: string;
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
}

export type ConfirmationStatus = 'pending' | 'approved' | 'rejected' | 'expired' | 'cancelled';

export interface PendingConfirmation extends ConfirmationSummary {
  confirmationId: string;
  tool: string;
  status: ConfirmationStatus;
}

export interface ConversationState {
  route: Route;
  threads: Thread[];
  threadsLoading: boolean;
  /** Label of the tool the assistant is running, by conversation. */
  toolProgress: Record<string, string>;
  pendingConfirmations: Record<string, PendingConfirmation>;
  /** Conversations in office mode; absent means "case". */
  contextModes: Record<string, 'office'>;
  draftContextMode: ContextMode;
  composerKey: number;
  submitError: string | null;
  /** A text another screen wants in the composer; also where a question that could not be sent comes back. */
  composerDraft: string | null;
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

const isStreamingAnswer = (m: Message): boolean => m.role === 'AI' && m.status === 'streaming';

/** Index of the newest answer still streaming: the only one later tokens, citations and review flags belong to. */
function newestStreaming(messages: readonly Message[]): number {
  for (let i = messages.length - 1; i >= 0; i -= 1) if (isStreamingAnswer(messages[i] as Message)) return i;
  return -1;
}

function withNewestStreaming(messages: Message[], change: (m: Message) => Message): Message[] {
  const index = newestStreaming(messages);
  if (index < 0) return messages;
  const next = messages.slice();
  next[index] = change(messages[index] as Message);
  return next;
}

function withoutKey<V>(record: Record<string, V>, key: string): Record<string, V> {
  if (!(key in record)) return record;
  const { [key]: _removed, ...rest } = record;
  return rest;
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
      set((state) => {
        let changed = false;
        const threads = state.threads.map((thread) => {
          const tokens = byConversation.get(thread.id);
          if (!tokens) return thread;
          let lastSeq = thread.lastSeq;
          const pieces: string[] = [];
          for (const { delta, seq } of tokens) {
            if (seq < lastSeq) continue; // a repeat of text already shown
            lastSeq = seq + 1; // a gap is accepted
            pieces.push(delta);
          }
          if (lastSeq === thread.lastSeq) return thread;
          changed = true;
          const text = pieces.join('');
          return { ...thread, lastSeq, messages: withNewestStreaming(thread.messages, (m) => ({ ...m, text: m.text + text })) };
        });
        return changed ? { threads } : state;
      });
    };

    const streamingThreads = (): Thread[] => get().threads.filter((t) => t.messages.some(isStreamingAnswer));

    const resumeStreaming = (): void => {
      flushTokens();
      for (const thread of streamingThreads()) {
        try {
          chat.resume(thread.id, thread.lastSeq);
        } catch (error) {
          log('chat resume failed', error);
        }
      }
    };

    const messageLoad = async (id: string): Promise<void> => {
      try {
        const detail = await deps.api.getConversation(id);
        const files = (list: { documentId: string; filename: string; kind: AttachmentKind }[] | undefined) =>
          (list ?? []).map((f) => ({ documentId: f.documentId, name: f.filename, kind: f.kind }));
        const messages = detail.messages.map((m): Message => {
          const attachments = files(m.attachments);
          const artifacts = files(m.artifacts);
          return {
            id: m.id,
            role: m.role,
            createdAt: parseTime(m.createdAt),
            text: m.content,
            ...(m.role === 'AI' ? { status: 'done' as const } : {}),
            citations: m.citations ?? [],
            requiresHumanReview: m.requiresHumanReview === true,
            ...(attachments.length > 0 ? { attachments } : {}),
            ...(artifacts.length > 0 ? { artifacts } : {}),
          };
        });
        updateThread(id, (t) => ({ ...t, caseId: detail.caseId, messages, loading: false }));
      } catch (error) {
        log('loading thread failed', error);
        updateThread(id, (t) => ({ ...t, loading: false }));
      }
    };

    return {
      route: { kind: 'view', view: 'home' },
      threads: [],
      threadsLoading: false,
      toolProgress: {},
      pendingConfirmations: {},
      contextModes: {},
      draftContextMode: 'case',
      composerKey: 0,
      submitError: null,
      composerDraft: null,
      attachments: [],
      paletteOpen: false,
      notificationsOpen: false,
      overlay: { open: false, screenshare: false },

      navigate: (route) => set({ route }),
      goHome: () => set({ route: { kind: 'view', view: 'home' } }),
      openConversation: (id) => {
        set({ route: { kind: 'conversation', threadId: id }, submitError: null });
        void get().loadThreadMessages(id);
      },
      newConversation: () =>
        set((state) => ({ route: { kind: 'view', view: 'home' }, composerKey: state.composerKey + 1, submitError: null })),
      focusComposer: () => set((state) => ({ route: { kind: 'view', view: 'home' }, composerKey: state.composerKey + 1 })),

      loadThreads: async () => {
        set({ threadsLoading: true });
        try {
          const list = await deps.api.listConversations();
          set({
            threads: list.map((c) => ({
              id: c.id,
              title: c.title,
              caseId: c.caseId,
              createdAt: parseTime(c.createdAt),
              updatedAt: parseTime(c.updatedAt),
              messages: [],
              lastSeq: 0,
              loading: false,
            })),
            threadsLoading: false,
            contextModes: readContextModes(storage()),
          });
        } catch (error) {
          log('loading conversations failed', error);
          set({ threadsLoading: false });
        }
      },

      loadThreadMessages: async (id) => {
        const thread = get().threads.find((t) => t.id === id);
        if (!thread || thread.messages.length > 0 || thread.loading) return;
        updateThread(id, (t) => ({ ...t, loading: true }));
        await messageLoad(id);
      },

      reloadThread: (id) => messageLoad(id),

      submitPrompt: async (text) => {
        const content = text.trim();
        if (!content) return;
        const { attachments, draftContextMode } = get();
        // Whatever stops the question, its text goes back to the composer: nothing the user typed is lost.
        const refuse = (submitError: string) => set({ submitError, composerDraft: content });
        const blocked = attachmentGate(attachments);
        if (blocked) return refuse(blocked);
        set({ submitError: null });
        const files = attachedFiles(attachments);
        const office = draftContextMode === 'office';
        const ack = await sendQuestion({ content, files, office }, 'chat send failed');
        if (!ack) return refuse(TEXTS.sendFailed);
        if ('error' in ack && ack.error) return refuse(ack.error.message);
        const id = 'conversation_id' in ack ? ack.conversation_id : undefined;
        if (!id) return refuse(TEXTS.noConversation);
        const at = now();
        const thread: Thread = {
          id,
          title: ('title' in ack && ack.title) || shortTitle(content),
          caseId: PILOT_CASE_ID,
          createdAt: at,
          updatedAt: at,
          messages: [question(content, files), answerPlaceholder()],
          lastSeq: 0,
          loading: false,
        };
        set((state) => ({
          threads: [thread, ...state.threads.filter((t) => t.id !== id)],
          route: { kind: 'conversation', threadId: id },
          attachments: [],
        }));
        if (office) {
          set((state) => ({ contextModes: { ...state.contextModes, [id]: 'office' } }));
          storeContextMode(storage(), id, 'office');
        }
        set({ draftContextMode: 'case' });
      },

      sendFollowUp: async (conversationId, text) => {
        const content = text.trim();
        flushTokens();
        const state = get();
        const thread = state.threads.find((t) => t.id === conversationId);
        if (!content || !thread) return;
        // While an answer streams the next question waits, unless the assistant is waiting for a confirmation.
        if (thread.messages.some(isStreamingAnswer) && state.pendingConfirmations[conversationId]?.status !== 'pending') {
          return;
        }
        const blocked = attachmentGate(state.attachments);
        if (blocked) {
          set({ submitError: blocked, composerDraft: content });
          return;
        }
        set({ submitError: null });
        const files = attachedFiles(state.attachments);
        const asked = question(content, files);
        const office =
          state.contextModes[conversationId] === 'office' || readContextModes(storage())[conversationId] === 'office';
        const appendWithError = (errorText: string) =>
          updateThread(conversationId, (t) => ({ ...t, messages: [...t.messages, asked, errorMessage(errorText)] }));
        const ack = await sendQuestion({ conversationId, content, files, office }, 'chat follow-up failed');
        if (!ack) return appendWithError(TEXTS.followUpFailed);
        if ('error' in ack && ack.error) return appendWithError(ack.error.message);
        updateThread(conversationId, (t) => ({
          ...t,
          updatedAt: now(),
          lastSeq: 0,
          messages: [...t.messages, asked, answerPlaceholder()],
        }));
        set({ attachments: [] });
      },

      cancelTurn: (conversationId) => {
        try {
          chat.cancel(conversationId);
        } catch (error) {
          log('chat cancel failed', error);
        }
      },

      respondConfirmation: async (conversationId, approved) => {
        const confirmation = get().pendingConfirmations[conversationId];
        if (confirmation?.status !== 'pending') return;
        flushTokens();
        set((state) => ({
          pendingConfirmations: {
            ...state.pendingConfirmations,
            [conversationId]: { ...confirmation, status: approved ? 'approved' : 'rejected' },
          },
        }));
        // The assistant continues after the answer, in a new placeholder.
        updateThread(conversationId, (t) => ({
          ...t,
          messages: [
            ...t.messages.filter(
              (m) => !(m.role === 'AI' && (m.status === 'error' || (m.status === 'streaming' && m.text === ''))),
            ),
            answerPlaceholder(),
          ],
        }));
        try {
          await chat.confirmResponse({ conversationId, confirmationId: confirmation.confirmationId, approved });
        } catch (error) {
          log('confirmation response failed', error);
          set({ submitError: TEXTS.confirmationFailed });
        }
      },

      resolveConfirmation: (conversationId, status) =>
        set((state) => {
          const confirmation = state.pendingConfirmations[conversationId];
          if (confirmation?.status !== 'pending') return {};
          return { pendingConfirmations: { ...state.pendingConfirmations, [conversationId]: { ...confirmation, status } } };
        }),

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

      connectChat: async () => {
        let connections = 0;
        chat.setHandlers({
          ...steps.handlers,
          onToken: ({ conversationId, delta, seq }) => get().applyToken(conversationId, delta, seq),
          onTool: ({ conversationId, tool, status }) => get().applyTool(conversationId, tool, status),
          onCitation: ({ conversationId, citations }) => get().applyCitations(conversationId, citations),
          onReviewFlag: ({ conversationId }) => get().applyReviewFlag(conversationId),
          onConfirmationRequest: (event) => get().applyConfirmationRequest(event),
          onDone: ({ conversationId, reason }) => get().applyDone(conversationId, reason),
          onError: ({ conversationId, code, message }) => {
            if (code === 'confirmation_expired' && conversationId) get().resolveConfirmation(conversationId, 'expired');
            get().applyError(conversationId, message);
          },
          onResumeMissed: ({ conversationId }) => void get().reloadThread(conversationId),
          onUnauthenticated: () => deps.expireSession(),
          onDisconnect: () => {},
          onConnected: () => {
            connections += 1;
            steps.onConnected?.();
            // After a drop the service kept streaming into the void: ask for what was missed. The first connection
            // is resumed below, once the case is open.
            if (connections > 1) resumeStreaming();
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

      disconnectChat: () => chat.disconnect(),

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
        set((state) => ({
          toolProgress:
            status === 'started'
              ? { ...state.toolProgress, [conversationId]: toolLabel(tool) }
              : withoutKey(state.toolProgress, conversationId),
        }));
      },

      applyCitations: (conversationId, citations) => {
        flushTokens();
        updateThread(conversationId, (t) => ({ ...t, messages: withNewestStreaming(t.messages, (m) => ({ ...m, citations })) }));
      },

      applyReviewFlag: (conversationId) => {
        flushTokens();
        updateThread(conversationId, (t) => ({
          ...t,
          messages: withNewestStreaming(t.messages, (m) => ({ ...m, requiresHumanReview: true })),
        }));
      },

      applyConfirmationRequest: ({ conversationId, confirmationId, tool, summary }) => {
        flushTokens();
        set((state) => ({
          pendingConfirmations: {
            ...state.pendingConfirmations,
            [conversationId]: { ...summary, confirmationId, tool, status: 'pending' },
          },
        }));
      },

      applyDone: (conversationId, reason) => {
        flushTokens();
        const status: AnswerStatus = reason === 'cancelled' ? 'cancelled' : 'done';
        set((state) => {
          const confirmation = state.pendingConfirmations[conversationId];
          return {
            toolProgress: withoutKey(state.toolProgress, conversationId),
            pendingConfirmations:
              confirmation?.status === 'pending'
                ? { ...state.pendingConfirmations, [conversationId]: { ...confirmation, status: 'cancelled' } }
                : state.pendingConfirmations,
          };
        });
        updateThread(conversationId, (t) => ({
          ...t,
          messages: t.messages.map((m) => (isStreamingAnswer(m) ? { ...m, status } : m)),
        }));
      },

      applyError: (conversationId, message) => {
        flushTokens();
        if (!conversationId) {
          set({ submitError: message });
          return;
        }
        set((state) => ({ toolProgress: withoutKey(state.toolProgress, conversationId) }));
        updateThread(conversationId, (t) => ({
          ...t,
          messages: t.messages.map((m) => (isStreamingAnswer(m) ? { ...m, status: 'error', errorText: message } : m)),
        }));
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

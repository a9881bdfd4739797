// The conversation store's small rules, apart from the store: local ids, short titles, tool labels, the stored
// context modes and the gate that holds a question back while its attachments are not ready.
import { shownFileName, shownText } from '../format';

/** Every conversation, attachment and case document of the page belongs to this case. */
export const PILOT_CASE_ID = '00000000-0000-4000-8000-000000000003';

export const TEXTS = {
  sendFailed: 'Não foi possível falar com o agente agora. Verifique a conexão e tente novamente.',
  followUpFailed: 'Não foi possível falar com o agente agora. Tente novamente.',
  noConversation: 'Não foi possível iniciar a conversa.',
  caseOpenFailed: 'Não foi possível abrir o caso do piloto agora.',
  confirmationFailed: 'Não foi possível responder à confirmação agora.',
  alreadySending: 'A pergunta anterior ainda está sendo enviada — aguarde a confirmação do envio.',
  answerStreaming: 'A resposta anterior ainda está em andamento — aguarde o fim dela para enviar a pergunta.',
  defaultTool: 'Consultando fontes…',
  uploading: 'Aguarde o envio do arquivo terminar para enviar a pergunta.',
  unreadable: 'o arquivo não pôde ser lido',
  listFailed: 'Não foi possível carregar as conversas agora.',
  messagesFailed: 'Não foi possível carregar as mensagens desta conversa agora.',
  streamLost: 'Resposta interrompida — a conexão com o Quilla caiu e a resposta não foi retomada.',
  streamStalled: 'Resposta interrompida — o Quilla parou de responder.',
  answerFailed: 'Não foi possível concluir a resposta.',
  untitled: 'Conversa sem título',
} as const;

/**
 * How long an answer may go without a sign of life before it is ended as interrupted, so the composer is never
 * locked for good. `quietMs` from its last sign of life, whatever the connection does (a tool may run a while without
 * a word); and once the connection dropped, `resumeMs` too, counted from the drop and again from each reconnection,
 * until the stream moves again. A connection that keeps dropping holds the answer open no longer than `quietMs`.
 */
export interface StreamLimits {
  quietMs: number;
  resumeMs: number;
  /**
   * The waits before each read of a conversation made to settle an end in doubt (see answer-ends.ts), while the
   * service has not stored what the page waits for; their number bounds the reads.
   */
  settleReadsMs: readonly number[];
  /** The time those reads may take in all, counted from the first: a read may never answer. */
  settleWithinMs: number;
}

// The service stores an answer moments after it ends it; the reads back off over some eight seconds, and give up after
// twelve whatever they met (a read may wait out its whole request limit).
export const STREAM_LIMITS: StreamLimits = {
  quietMs: 180_000,
  resumeMs: 30_000,
  settleReadsMs: [250, 500, 1_000, 2_000, 4_000],
  settleWithinMs: 12_000,
};

/** prefix + "-" + 7 characters of a random base-36 number ("msg", "att", "up"). */
export function localId(prefix: 'msg' | 'att' | 'up', random: () => number = Math.random): string {
  return `${prefix}-${random().toString(36).slice(2, 9).padEnd(7, '0')}`;
}

/** The trimmed question; past 72 characters, its first 72 and "…". */
export function shortTitle(text: string): string {
  const characters = Array.from(text.trim());
  return characters.length > 72 ? `${characters.slice(0, 72).join('')}…` : characters.join('');
}

/** Whether a conversation's title shows anything once its direction controls are left out, as they are where drawn. */
export const hasTitle = (title: string | null | undefined): title is string => !!title && shownText(title).trim() !== '';

/** A conversation's name wherever it is drawn: its title, or "Conversa sem título" for one that shows nothing. */
export const conversationTitle = (title: string | null | undefined): string => (hasTitle(title) ? title : TEXTS.untitled);

export const TOOL_LABELS: Readonly<Record<string, string>> = {
  consultar_processo: 'Consultando processo…',
  answer_legal_question: 'Consultando base jurídica…',
  buscar_processos: 'Buscando processos do cliente…',
  search_case_memory: 'Lendo os documentos do caso…',
  buscar_memoria: 'Recordando o que foi memorizado…',
  solicitar_autos: 'Solicitando autos ao tribunal…',
  status_autos: 'Verificando status dos autos…',
  documentos_autos: 'Listando peças dos autos…',
  ler_documento_autos: 'Lendo peça dos autos…',
  ler_emails: 'Lendo o e-mail do escritório…',
  ler_email: 'Lendo a mensagem…',
  enviar_email: 'Preparando o envio do e-mail…',
};

export function toolLabel(tool: string): string {
  return Object.hasOwn(TOOL_LABELS, tool) ? (TOOL_LABELS[tool] ?? TEXTS.defaultTool) : TEXTS.defaultTool;
}

// ---- Context modes --------------------------------------------------------------------------------------------

export type ContextMode = 'case' | 'office';
export const CONTEXT_MODE_KEY = 'quillmora.context-mode';

type ModeStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The stored conversations in office mode; anything unreadable counts as none. */
export function readContextModes(storage: ModeStorage | null): Record<string, 'office'> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage?.getItem(CONTEXT_MODE_KEY) ?? 'null');
  } catch {
    return {};
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
  const modes: Record<string, 'office'> = {};
  for (const [id, mode] of Object.entries(parsed)) if (mode === 'office') modes[id] = 'office';
  return modes;
}

/** Records one conversation's mode; a "case" entry drops out on the next read, which is the same as removing it. */
export function storeContextMode(storage: ModeStorage | null, conversationId: string, mode: ContextMode): void {
  try {
    storage?.setItem(CONTEXT_MODE_KEY, JSON.stringify({ ...readContextModes(storage), [conversationId]: mode }));
  } catch {
    // The mode then lasts only as long as the page.
  }
}

// ---- Composer attachments -------------------------------------------------------------------------------------

export type AttachmentKind = 'image' | 'document';

export interface ComposerAttachment {
  id: string;
  name: string;
  sizeBytes: number;
  kind: AttachmentKind;
  status: 'uploading' | 'registered' | 'indexed' | 'failed';
  /** 0 to 1. */
  progress: number;
  documentId?: string;
  error?: string;
}

/** What blocks sending a question with these attachments, or null. */
export function attachmentGate(attachments: readonly ComposerAttachment[]): string | null {
  if (attachments.some((a) => a.status === 'uploading')) return TEXTS.uploading;
  const failed = attachments.find((a) => a.status === 'failed' && (a.kind === 'document' || !a.documentId));
  if (failed) return `Remova «${shownFileName(failed.name)}» para enviar — ${failed.error || TEXTS.unreadable}.`;
  const reading = attachments.find((a) => a.kind === 'document' && a.status === 'registered');
  if (reading) return `Aguarde a leitura de «${shownFileName(reading.name)}» terminar para enviar a pergunta.`;
  return null;
}

// What the service accepts as a document, and the texts a refused or failed upload shows. Shared by every screen
// that sends files: the composer's attachments, the documents screen, the meetings' minutes and the settings'
// pictures.
import { ApiError } from '../../shared/service-request';
import { shownFileName } from '../format';

/** 50 MiB. */
export const MAX_SIZE_BYTES = 52_428_800;
/** 2 MiB: the largest picture the assistant can read when sent with a question. */
export const MAX_IMAGE_BYTES = 2_097_152;
/** How long the bytes may take to reach the storage. */
export const TRANSFER_LIMIT_MS = 120_000;

/** Accepted extensions and the content type each is sent as. */
export const UPLOAD_TYPES: Readonly<Record<string, string>> = {
  '.pdf': 'application/pdf',
  '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  '.txt': 'text/plain',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
};

/** Markdown: meeting minutes go up so, and documents sent for signature may; only those uploads admit it. */
export const MARKDOWN_TYPE: Readonly<Record<string, string>> = { '.md': 'text/markdown', '.markdown': 'text/markdown' };

export const UPLOAD_TEXTS = {
  tooLarge: 'O arquivo passa de 50 MB.',
  imageTooLarge: 'A imagem passa de 2 MB — o limite que a IA consegue ler. Envie uma versão menor.',
  invalidAddress: 'O endereço de envio do arquivo veio inválido.',
  internalAddress:
    'O armazenamento de documentos está configurado num endereço interno do servidor e não pode ser alcançado daqui. Avise o suporte: o endereço público do storage precisa ser configurado.',
  insecureAddress:
    'O endereço de envio do arquivo não usa conexão segura (https) e foi recusado. Avise o suporte.',
  transferFailed: 'O envio do arquivo falhou. Tente novamente.',
  transferInterrupted: 'O envio do arquivo foi interrompido. Tente novamente.',
  transferTimedOut: 'O envio do arquivo demorou demais e foi interrompido. Verifique a conexão e tente novamente.',
  cancelled: 'Envio cancelado.',
  unsupported: 'O arquivo não é aceito (tipo ou tamanho).',
  incomplete: 'O envio não completou. Tente novamente.',
  outOfScope: 'Este caso não está disponível para você.',
  generic: 'Não foi possível enviar o arquivo agora.',
} as const;

/** A refusal whose message is meant for the user as it is. */
export class UploadRefusedError extends Error {
  override readonly name = 'UploadRefusedError';
}

/** The text from the last "." to the end, lower-cased; "" without a ".". */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
}

/** A picture by its declared type or by its name. */
export function isImageFile(file: { name: string; type?: string }): boolean {
  return (file.type ?? '').startsWith('image/') || /\.(png|jpe?g)$/i.test(file.name);
}

export function refusedTypeText(extension: string): string {
  return `O tipo "${shownFileName(extension) || 'sem extensão'}" não é aceito. Anexe PDF, DOCX, TXT, PNG ou JPEG.`;
}

/** Checks a file before anything is asked of the service: its extension must be accepted and its size within the limit. */
export function checkUploadFile(file: { name: string; size: number }, options: { admitMarkdown?: boolean } = {}): void {
  const extension = extensionOf(file.name);
  const accepted =
    Object.hasOwn(UPLOAD_TYPES, extension) || (options.admitMarkdown === true && Object.hasOwn(MARKDOWN_TYPE, extension));
  if (!accepted) throw new UploadRefusedError(refusedTypeText(extension));
  if (file.size > MAX_SIZE_BYTES) throw new UploadRefusedError(UPLOAD_TEXTS.tooLarge);
}

const SERVICE_CODE_TEXTS: Readonly<Record<string, string>> = {
  unsupported_file: UPLOAD_TEXTS.unsupported,
  object_not_found: UPLOAD_TEXTS.incomplete,
  not_found_in_scope: UPLOAD_TEXTS.outOfScope,
};

/** What a failed upload shows: a refusal's own message, a known service code's text, else the generic text. */
export function uploadErrorText(error: unknown): string {
  if (error instanceof UploadRefusedError) return error.message;
  if (error instanceof ApiError && Object.hasOwn(SERVICE_CODE_TEXTS, error.code)) {
    return SERVICE_CODE_TEXTS[error.code] as string;
  }
  return UPLOAD_TEXTS.generic;
}

const INDEX_FAILURE_REASONS: Readonly<Record<string, string>> = {
  parse_failed: 'o arquivo não pôde ser interpretado',
  no_text_found: 'não foi possível extrair texto do arquivo',
  embedding_unavailable: 'o serviço de leitura está indisponível',
  storage_unavailable: 'o armazenamento está indisponível',
  internal: 'a leitura falhou',
};

/** Why indexing failed, in words; an unknown or missing code reads as an internal failure. */
export function indexFailureReason(code: string | null | undefined): string {
  return code && Object.hasOwn(INDEX_FAILURE_REASONS, code)
    ? (INDEX_FAILURE_REASONS[code] as string)
    : (INDEX_FAILURE_REASONS.internal as string);
}

export function indexFailedText(name: string, code: string | null | undefined): string {
  const reason = indexFailureReason(code);
  return `A leitura de «${shownFileName(name)}» falhou — ${reason}. Reenvie pela tela de Documentos.`;
}

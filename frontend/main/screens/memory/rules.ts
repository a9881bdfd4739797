// The memory screen's own texts: sizes, indexing failures, kinds and origins of saved memories.
import type { Memory, OfficeDocument } from '../../../shared/service-surface';
import { formatDateText } from '../../format';
import { ownEntry } from '../../labels';

/** "1.0 MB" from 1048576 bytes, "2 KB" from 1024 (never below 1), else "500 B". */
export function sizeText(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${bytes} B`;
}

const FAILURE_REASONS: Readonly<Record<string, string>> = {
  parse_failed: 'não foi possível extrair o conteúdo do arquivo',
  no_text_found: 'nenhum texto foi encontrado no arquivo',
  embedding_unavailable: 'o serviço de indexação está indisponível agora',
  storage_unavailable: 'o armazenamento de documentos está indisponível agora',
};
const INTERNAL_REASON = 'algo falhou do nosso lado — tente reindexar';

export const failureReason = (code: string | null | undefined): string => ownEntry(FAILURE_REASONS, code) ?? INTERNAL_REASON;

export function documentState(document: OfficeDocument): string {
  if (document.indexStatus === 'indexed') return `Indexado em ${formatDateText(document.indexedAt)}`;
  if (document.indexStatus === 'index_failed') return `Falhou: ${failureReason(document.failureCode)}`;
  return 'Indexando…';
}

export const documentLine = (document: OfficeDocument): string =>
  `${sizeText(document.sizeBytes)} · adicionado em ${formatDateText(document.acquiredAt)} · ${documentState(document)}`;

const KIND_LABELS: Readonly<Record<string, string>> = { note: 'Anotação', decision: 'Decisão', fact: 'Fato', preference: 'Preferência' };
const ORIGIN_LABELS: Readonly<Record<string, string>> = {
  escavador: 'Escavador',
  datajud: 'DataJud',
  web: 'Web',
  autos: 'Autos do processo',
};

export const kindLabel = (kind: string): string => ownEntry(KIND_LABELS, kind) ?? kind;

export function originLabel(memory: Memory): string {
  const origin = memory.metadata?.origin;
  if (typeof origin !== 'string' || origin === '') return 'Conversa';
  return ownEntry(ORIGIN_LABELS, origin) ?? origin;
}

export const memoryLine = (memory: Memory): string =>
  ` origem ${originLabel(memory)} · salvo em ${formatDateText(memory.createdAt)}`;

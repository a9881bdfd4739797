// What the documents screen computes from the case's documents, apart from drawing them: file kinds, size and date
// texts, status badges, the scopes, and the searched, filtered and sorted list. Pure functions of their arguments.
import type { CaseDocument, IndexStatus } from '../../../shared/service-surface';
import { shownFileName } from '../../format';
import { ownEntry } from '../../labels';
import type { Tone } from '../../ui/primitives';

export type FileKind = 'PDF' | 'IMG' | 'DOC' | 'TXT';

export const KIND_TOOLTIPS: Readonly<Record<FileKind, string>> = {
  PDF: 'Documento PDF',
  IMG: 'Imagem',
  DOC: 'Documento do Word',
  TXT: 'Texto',
};

/** The kind of a file by its name and, when known, its content type. */
export function fileKind(filename: string, contentType = ''): FileKind {
  const lower = filename.toLowerCase();
  const dot = lower.lastIndexOf('.');
  const extension = dot >= 0 ? lower.slice(dot + 1) : lower;
  if (contentType === 'application/pdf' || extension === 'pdf') return 'PDF';
  if (contentType.startsWith('image/') || extension === 'png' || extension === 'jpg' || extension === 'jpeg') return 'IMG';
  if (extension === 'docx' || extension === 'doc') return 'DOC';
  return 'TXT';
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** Binary units with a decimal point: "1023 B", "2 KB", "1.0 MB", "1.0 GB". */
export function sizeText(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
  return `${bytes} B`;
}

const MONTHS = new Intl.DateTimeFormat('pt-BR', { month: 'short' });

/** The updated time of a document in milliseconds: when it was acquired, else when its record was made; NaN when invalid. */
export function updatedTime(document: Pick<CaseDocument, 'acquiredAt' | 'createdAt'>): number {
  return Date.parse(document.acquiredAt ?? document.createdAt);
}

/** "05 dez 2025" in the local time zone; "—" for a time that is not a date. */
export function dateText(time: number): string {
  if (Number.isNaN(time)) return '—';
  const at = new Date(time);
  const month = MONTHS.format(at).replace(/\./g, '').toLowerCase();
  return `${String(at.getDate()).padStart(2, '0')} ${month} ${at.getFullYear()}`;
}

export const STATUS_BADGES: Readonly<Record<IndexStatus, { label: string; tone: Tone }>> = {
  pending_upload: { label: 'Enviando', tone: 'neutral' },
  registered: { label: 'Indexando', tone: 'neutral' },
  indexed: { label: 'Indexado', tone: 'success' },
  index_failed: { label: 'Requer atenção', tone: 'warning' },
};

/**
 * A document's status badge. A state the page does not know yet is shown as the service names it, neutral, its
 * direction controls shown as a file name's are (so "indexando\u202Eexe.fdp" cannot pass for "indexandopdf.exe"); one
 * that names nothing reads as a document still in the queue.
 */
export function statusBadge(status: CaseDocument['indexStatus']): { label: string; tone: Tone } {
  if (status.trim() === '') return STATUS_BADGES.registered;
  return ownEntry(STATUS_BADGES, status) ?? { label: shownFileName(status), tone: 'neutral' };
}

const FAILURE_LINES: Readonly<Record<string, string>> = {
  parse_failed: 'Não foi possível ler o arquivo',
  no_text_found: 'Nenhum texto extraído do arquivo',
  embedding_unavailable: 'O serviço de indexação não respondeu',
  storage_unavailable: 'O arquivo não estava acessível',
};

/** Why indexing failed, in a line; an unknown or missing code reads as the generic failure. */
export function failureLine(code: string | null | undefined): string {
  return ownEntry(FAILURE_LINES, code) ?? 'A indexação falhou';
}

/** The second line under a document's name. */
export function documentLine(document: Pick<CaseDocument, 'indexStatus' | 'failureCode'>): string {
  if (document.indexStatus === 'indexed') return 'Indexado pela IA · Caso do piloto';
  if (document.indexStatus === 'index_failed') return failureLine(document.failureCode);
  return 'Indexando…';
}

export type Scope = 'all' | 'recent' | 'case';
export type SortOrder = 'recent' | 'name' | 'size';
export type StatusFilter = 'all' | 'indexed' | 'processing' | 'attention';

export const SORT_LABELS: Readonly<Record<SortOrder, string>> = {
  recent: 'Atualizados recentemente',
  name: 'Nome (A–Z)',
  size: 'Maiores primeiro',
};

export const FILTER_LABELS: Readonly<Record<StatusFilter, string>> = {
  all: 'Todos os status',
  indexed: 'Indexados',
  processing: 'Indexando',
  attention: 'Requer atenção',
};

const FILTER_STATUS: Readonly<Record<Exclude<StatusFilter, 'all'>, IndexStatus>> = {
  indexed: 'indexed',
  processing: 'registered',
  attention: 'index_failed',
};

export const RECENT_MS = 7 * 24 * 60 * 60 * 1000;

/** Updated less than seven days before `now`; a time that is not a date is never recent. */
export function isRecent(document: Pick<CaseDocument, 'acquiredAt' | 'createdAt'>, now: number): boolean {
  const time = updatedTime(document);
  return !Number.isNaN(time) && now - time < RECENT_MS;
}

export function inScope<D extends Pick<CaseDocument, 'acquiredAt' | 'createdAt'>>(
  documents: readonly D[],
  scope: Scope,
  now: number,
): D[] {
  return scope === 'recent' ? documents.filter((d) => isRecent(d, now)) : documents.slice();
}

const byName = new Intl.Collator('pt-BR');

const COMPARATORS: Readonly<Record<SortOrder, (a: CaseDocument, b: CaseDocument) => number>> = {
  name: (a, b) => byName.compare(a.filename, b.filename),
  size: (a, b) => b.sizeBytes - a.sizeBytes,
  recent: (a, b) => {
    const ta = updatedTime(a);
    const tb = updatedTime(b);
    // A time that is not a date sorts level with anything; the sort is stable, so such documents keep their place.
    return Number.isNaN(ta) || Number.isNaN(tb) ? 0 : tb - ta;
  },
};

export interface ListSettings {
  scope: Scope;
  search: string;
  filter: StatusFilter;
  sort: SortOrder;
}

/** The documents the list shows, in order: the scope, then the search by name, the status filter and the sort. */
export function listedDocuments(documents: readonly CaseDocument[], settings: ListSettings, now: number): CaseDocument[] {
  const needle = settings.search.trim().toLowerCase();
  const wanted = settings.filter === 'all' ? null : FILTER_STATUS[settings.filter];
  return inScope(documents, settings.scope, now)
    .filter((d) => (needle === '' || d.filename.toLowerCase().includes(needle)) && (wanted === null || d.indexStatus === wanted))
    .sort(COMPARATORS[settings.sort]);
}

/** The document the viewer shows: the selected one, else the first in the store's order. */
export function shownDocument<D extends { id: string }>(documents: readonly D[], selectedId: string | null): D | null {
  return documents.find((d) => d.id === selectedId) ?? documents[0] ?? null;
}

/** "Enviando 37%". */
export function uploadingText(progress: number): string {
  return `Enviando ${Math.round(progress * 100)}%`;
}

/** "12.4 MB em 7 documentos". */
export function totalsText(documents: readonly Pick<CaseDocument, 'sizeBytes'>[]): string {
  const bytes = documents.reduce((sum, d) => sum + d.sizeBytes, 0);
  return `${sizeText(bytes)} em ${documents.length} ${documents.length === 1 ? 'documento' : 'documentos'}`;
}

/** The draft the viewer's shortcut puts in the composer, naming the document as the list draws it. */
export function askDraft(filename: string): string {
  return `Sobre o documento “${shownFileName(filename)}”: `;
}

/** "1 trecho indexado · páginas 1–12. O agente responde citando o documento e o trecho." */
export function structureSummary(structure: { chunks: number; pages: { from: number; to: number } | null }): string {
  const chunks = structure.chunks === 1 ? '1 trecho indexado' : `${structure.chunks} trechos indexados`;
  const pages = structure.pages ? ` · páginas ${structure.pages.from}–${structure.pages.to}` : '';
  return `${chunks}${pages}. O agente responde citando o documento e o trecho.`;
}

// The documents screen's own rules: kinds, sizes, dates, failure lines, scopes, and the searched, filtered and
// sorted list.
import { describe, expect, it } from 'vitest';
import type { CaseDocument } from '../shared/service-surface';
import {
  askDraft,
  dateText,
  documentLine,
  fileKind,
  inScope,
  listedDocuments,
  shownDocument,
  sizeText,
  statusBadge,
  structureSummary,
  totalsText,
  updatedTime,
  uploadingText,
  type ListSettings,
} from '../main/screens/documents/document-rules';

const NOW = Date.parse('2025-03-20T12:00:00Z');
const DAY = 86_400_000;

function doc(over: Partial<CaseDocument> & Pick<CaseDocument, 'id'>): CaseDocument {
  return {
    filename: `${over.id}.pdf`,
    contentType: 'application/pdf',
    sizeBytes: 1000,
    indexStatus: 'indexed',
    failureCode: null,
    acquiredAt: null,
    createdAt: new Date(NOW - DAY).toISOString(),
    ...over,
  };
}

const LIST: ListSettings = { scope: 'all', search: '', filter: 'all', sort: 'recent' };
const ids = (documents: readonly { id: string }[]) => documents.map((d) => d.id);

describe('file kind', () => {
  it.each([
    ['contrato.pdf', '', 'PDF'],
    ['sem-extensao', 'application/pdf', 'PDF'],
    ['PARECER.DOCX', '', 'DOC'],
    ['antigo.doc', '', 'DOC'],
    ['foto', 'image/png', 'IMG'],
    ['digitalizacao.JPEG', '', 'IMG'],
    ['scan.jpg', 'application/octet-stream', 'IMG'],
    ['notas.txt', 'text/plain', 'TXT'],
    ['sem-extensao', '', 'TXT'],
    // The whole name counts as the extension when there is no dot.
    ['pdf', '', 'PDF'],
  ])('%s (%s) is %s', (name, type, kind) => {
    expect(fileKind(name, type)).toBe(kind);
  });
});

describe('texts', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [52428800, '50.0 MB'],
    [1073741824, '1.0 GB'],
    [1610612736, '1.5 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('writes dates as day, short month in lower case without its period, and year, in local time', () => {
    expect(dateText(new Date(2025, 2, 5, 10).getTime())).toBe('05 mar 2025');
    expect(dateText(new Date(2025, 11, 5, 23, 59).getTime())).toBe('05 dez 2025');
    expect(dateText(new Date(2024, 4, 31).getTime())).toBe('31 mai 2024');
    expect(dateText(Number.NaN)).toBe('—');
  });

  it('takes the acquired time, else the creation time', () => {
    expect(updatedTime(doc({ id: 'a', acquiredAt: '2025-03-01T00:00:00Z' }))).toBe(Date.parse('2025-03-01T00:00:00Z'));
    expect(updatedTime(doc({ id: 'b', createdAt: '2025-02-01T00:00:00Z' }))).toBe(Date.parse('2025-02-01T00:00:00Z'));
    expect(updatedTime(doc({ id: 'c', createdAt: 'ontem' }))).toBeNaN();
  });

  it.each([
    ['indexed', null, 'Indexado pela IA · Caso do piloto'],
    ['registered', null, 'Indexando…'],
    ['pending_upload', null, 'Indexando…'],
    ['index_failed', 'parse_failed', 'Não foi possível ler o arquivo'],
    ['index_failed', 'no_text_found', 'Nenhum texto extraído do arquivo'],
    ['index_failed', 'embedding_unavailable', 'O serviço de indexação não respondeu'],
    ['index_failed', 'storage_unavailable', 'O arquivo não estava acessível'],
    ['index_failed', 'internal', 'A indexação falhou'],
    ['index_failed', null, 'A indexação falhou'],
    ['index_failed', 'toString', 'A indexação falhou'],
  ] as const)('a document %s (%s) reads %s', (indexStatus, failureCode, line) => {
    expect(documentLine({ indexStatus, failureCode })).toBe(line);
  });

  it.each([
    ['indexed', 'Indexado', 'success'],
    ['index_failed', 'Requer atenção', 'warning'],
    ['registered', 'Indexando', 'neutral'],
    ['pending_upload', 'Enviando', 'neutral'],
    // A state the page does not know yet, or one only every object inherits, is shown as sent.
    ['ocr_pending', 'ocr_pending', 'neutral'],
    ['constructor', 'constructor', 'neutral'],
    // Its direction controls shown as their codes, as in a file name: the word reads in the order it is written.
    ['indexando\u202Eexe.fdp', 'indexando<U+202E>exe.fdp', 'neutral'],
    // A word that shows nothing takes the label of a document still in the queue.
    ['', 'Indexando', 'neutral'],
    [' ', 'Indexando', 'neutral'],
  ])('a document %s has the badge %s (%s)', (indexStatus, label, tone) => {
    expect(statusBadge(indexStatus)).toEqual({ label, tone });
  });

  it('words counts, progress, totals, the structure summary and the draft', () => {
    expect(uploadingText(0)).toBe('Enviando 0%');
    expect(uploadingText(0.374)).toBe('Enviando 37%');
    expect(uploadingText(1)).toBe('Enviando 100%');
    expect(totalsText([])).toBe('0 B em 0 documentos');
    expect(totalsText([{ sizeBytes: 1536 }])).toBe('2 KB em 1 documento');
    expect(totalsText([{ sizeBytes: 1048576 }, { sizeBytes: 524288 }])).toBe('1.5 MB em 2 documentos');
    expect(structureSummary({ chunks: 1, pages: null })).toBe('1 trecho indexado. O agente responde citando o documento e o trecho.');
    expect(structureSummary({ chunks: 14, pages: { from: 1, to: 9 } })).toBe(
      '14 trechos indexados · páginas 1–9. O agente responde citando o documento e o trecho.',
    );
    expect(askDraft('contrato.pdf')).toBe('Sobre o documento “contrato.pdf”: ');
    // The composer draws the draft as plain text: an override in the name would turn the rest of the line around.
    expect(askDraft('contrato\u202Efdp.exe')).toBe('Sobre o documento “contrato<U+202E>fdp.exe”: ');
  });
});

describe('scopes', () => {
  it('lists as recent only what was updated less than seven days ago, by acquisition else creation', () => {
    const documents = [
      doc({ id: 'acquired-8-days', acquiredAt: new Date(NOW - 8 * DAY).toISOString(), createdAt: new Date(NOW).toISOString() }),
      doc({ id: 'created-2-days', createdAt: new Date(NOW - 2 * DAY).toISOString() }),
      doc({ id: 'exactly-7-days', createdAt: new Date(NOW - 7 * DAY).toISOString() }),
      doc({ id: 'just-under-7-days', createdAt: new Date(NOW - 7 * DAY + 1).toISOString() }),
      doc({ id: 'no-date', createdAt: 'sem data' }),
    ];
    expect(ids(inScope(documents, 'recent', NOW))).toEqual(['created-2-days', 'just-under-7-days']);
    expect(ids(inScope(documents, 'all', NOW))).toHaveLength(5);
    expect(ids(inScope(documents, 'case', NOW))).toHaveLength(5);
  });
});

describe('the list', () => {
  const documents = [
    doc({ id: 'zeta', filename: 'Zeta.pdf', sizeBytes: 10, createdAt: '2025-03-10T00:00:00Z' }),
    doc({ id: 'acao', filename: 'ação de cobrança.pdf', sizeBytes: 30, createdAt: '2025-03-15T00:00:00Z' }),
    doc({ id: 'agua', filename: 'Água.png', contentType: 'image/png', sizeBytes: 20, indexStatus: 'registered', createdAt: '2025-03-12T00:00:00Z' }),
    doc({ id: 'abacaxi', filename: 'abacaxi.txt', sizeBytes: 5, indexStatus: 'index_failed', createdAt: '2025-03-01T00:00:00Z' }),
    doc({ id: 'edito', filename: 'Édito.docx', sizeBytes: 40, indexStatus: 'pending_upload', createdAt: '2025-03-18T00:00:00Z' }),
    doc({ id: 'eco', filename: 'eco.pdf', sizeBytes: 15, createdAt: 'inválida' }),
  ];

  it('sorts names in the Brazilian collation: accents and case do not push a name to the end', () => {
    expect(ids(listedDocuments(documents, { ...LIST, sort: 'name' }, NOW))).toEqual(['abacaxi', 'acao', 'agua', 'eco', 'edito', 'zeta']);
  });

  it('sorts by size, largest first', () => {
    expect(ids(listedDocuments(documents, { ...LIST, sort: 'size' }, NOW))).toEqual(['edito', 'acao', 'agua', 'eco', 'zeta', 'abacaxi']);
  });

  it('sorts by updated time, latest first, with an invalid time level with any other', () => {
    const dated = documents.filter((d) => d.id !== 'eco');
    expect(ids(listedDocuments(dated, LIST, NOW))).toEqual(['edito', 'acao', 'agua', 'zeta', 'abacaxi']);
    expect(ids(listedDocuments(documents, LIST, NOW))).toContain('eco');
  });

  it.each([
    ['all', ['zeta', 'acao', 'agua', 'abacaxi', 'edito', 'eco']],
    ['indexed', ['zeta', 'acao', 'eco']],
    ['processing', ['agua']],
    ['attention', ['abacaxi']],
  ] as const)('filters by status %s', (filter, expected) => {
    expect(ids(listedDocuments(documents, { ...LIST, filter, sort: 'size' }, NOW)).sort()).toEqual([...expected].sort());
  });

  it('searches file names, trimmed and without regard to case', () => {
    expect(ids(listedDocuments(documents, { ...LIST, search: '  ÁGUA ' }, NOW))).toEqual(['agua']);
    expect(ids(listedDocuments(documents, { ...LIST, search: '.PDF', sort: 'name' }, NOW))).toEqual(['acao', 'eco', 'zeta']);
    expect(ids(listedDocuments(documents, { ...LIST, search: 'nada disso' }, NOW))).toEqual([]);
  });

  it('applies scope, search and filter together', () => {
    const settings: ListSettings = { scope: 'recent', search: 'a', filter: 'indexed', sort: 'name' };
    expect(ids(listedDocuments(documents, settings, NOW))).toEqual(['acao']);
  });

  it('shows the selected document, else the first in the store order', () => {
    expect(shownDocument(documents, 'agua')?.id).toBe('agua');
    expect(shownDocument(documents, null)?.id).toBe('zeta');
    expect(shownDocument(documents, 'gone')?.id).toBe('zeta');
    expect(shownDocument([], null)).toBeNull();
  });
});

// The fake service's case documents as the documents screen meets them: a varied set of documents with their stored
// originals (a real one-page PDF and a PNG "scan", served with their content types), the structure indexing kept of
// each, and the service finishing the indexing of a document later. Works on the fake's state alone, so page
// scenarios and scripts/screens (through screens-seed.ts) seed the same way.
import { deflateSync, crc32 } from 'node:zlib';
import type { CaseDocument, DocumentStructure, IndexStatus } from '../../../shared/service-surface';
import type { FakeServiceState } from './fake-service-state';
import { FakeError } from './fake-service-state';

const DAY = 86_400_000;

/** A one-page PDF with a title and a few lines of text, laid out with correct offsets so viewers open it. */
export function samplePdf(title: string, lines: readonly string[]): Uint8Array {
  const escape = (text: string) => text.replace(/[\\()]/g, (c) => `\\${c}`);
  const text = [
    'BT /F1 18 Tf 72 760 Td',
    `(${escape(title)}) Tj`,
    '/F1 11 Tf 0 -30 Td 16 TL',
    ...lines.map((line) => `(${escape(line)}) '`),
    'ET',
  ].join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${text.length} >>\nstream\n${text}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ];
  let body = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((object, index) => {
    offsets.push(body.length);
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  body += offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new Uint8Array(Buffer.from(body, 'latin1'));
}

/** A grey-on-white PNG that looks like a scanned page: a heading bar and lines of "text". */
export function sampleScanPng(width = 240, height = 320): Uint8Array {
  const row = width * 3 + 1;
  const pixels = Buffer.alloc(row * height, 0xff);
  const paint = (x0: number, y0: number, w: number, h: number, shade: number) => {
    for (let y = y0; y < Math.min(height, y0 + h); y += 1) {
      for (let x = x0; x < Math.min(width, x0 + w); x += 1) pixels.fill(shade, y * row + 1 + x * 3, y * row + 4 + x * 3);
    }
  };
  for (let y = 0; y < height; y += 1) pixels[y * row] = 0;
  paint(0, 0, width, height, 0xf6);
  paint(24, 28, width - 90, 10, 0x55);
  for (let line = 0, y = 58; y < height - 30; line += 1, y += 16) paint(24, y, width - 48 - ((line * 37) % 60), 5, 0xb4);
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const typed = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc32(typed));
    return Buffer.concat([length, typed, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return new Uint8Array(
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(pixels)),
      chunk('IEND', Buffer.alloc(0)),
    ]),
  );
}

export interface SeededDocument {
  document: CaseDocument;
  /** The stored original, when the storage holds one. */
  original?: { bytes: Uint8Array; contentType: string };
  /** What indexing kept. */
  structure?: DocumentStructure;
}

/** The structures the fake answers with, per state. */
const structures = new WeakMap<FakeServiceState, Map<string, DocumentStructure>>();

/**
 * The state's structure table; the first use makes `getDocumentStructure` answer from it. A document indexing has
 * not reached yet has an empty structure.
 */
function structureTable(state: FakeServiceState): Map<string, DocumentStructure> {
  const existing = structures.get(state);
  if (existing) return existing;
  const table = new Map<string, DocumentStructure>();
  structures.set(state, table);
  state.handlers.getDocumentStructure = ({ params }) => {
    if (!state.documents.some((d) => d.id === params.documentId)) throw new FakeError(404, 'not_found', 'Documento não encontrado.');
    return table.get(params.documentId) ?? { chunks: 0, pages: null, outline: [] };
  };
  return table;
}

/**
 * Puts documents into the fake, in the given order (the store's order is the service's), with their originals in
 * the storage and the structures `getDocumentStructure` answers with.
 */
export function seedCaseDocuments(state: FakeServiceState, seeded: readonly SeededDocument[]): void {
  const table = structureTable(state);
  for (const { document, original, structure } of seeded) {
    state.documents.push(document);
    if (original) state.storage.set(document.id, original);
    if (structure) table.set(document.id, structure);
  }
}

/** The service finishes indexing a document: it is listed with its new status, and its structure when indexed. */
export function finishIndexing(
  state: FakeServiceState,
  id: string,
  outcome: { status: Extract<IndexStatus, 'indexed' | 'index_failed'>; failureCode?: string; structure?: DocumentStructure },
): void {
  const document = state.documents.find((d) => d.id === id);
  if (!document) throw new Error(`no document ${id}`);
  document.indexStatus = outcome.status;
  document.failureCode = outcome.status === 'index_failed' ? (outcome.failureCode ?? null) : null;
  if (outcome.structure) structureTable(state).set(id, outcome.structure);
}

/** A case's worth of documents of every kind and state, dated against `now`. */
export function caseDocumentsSample(now = Date.now()): SeededDocument[] {
  const at = (daysAgo: number) => new Date(now - daysAgo * DAY).toISOString();
  const base = { failureCode: null, acquiredAt: null } as const;
  const contract = samplePdf('Contrato de locacao comercial', [
    'Clausula 1 - Do objeto: imovel situado na Rua das Flores, 120, Sao Paulo.',
    'Clausula 2 - Do prazo: 30 meses, a contar de 1 de marco de 2025.',
    'Clausula 3 - Do aluguel: R$ 4.200,00 mensais, reajustados pelo IPCA.',
    'Clausula 4 - Da multa: 10% sobre o valor do debito em atraso.',
  ]);
  return [
    {
      document: { ...base, id: 'doc-contrato', filename: 'Contrato de locação comercial.pdf', contentType: 'application/pdf', sizeBytes: 1_887_436, indexStatus: 'indexed', createdAt: at(1) },
      original: { bytes: contract, contentType: 'application/pdf' },
      structure: {
        chunks: 42,
        pages: { from: 1, to: 12 },
        outline: [
          { path: '1', label: 'Cláusula 1 — Do objeto', children: [] },
          {
            path: '2',
            label: 'Cláusula 2 — Do prazo e da renovação',
            children: [
              { path: '2.1', label: 'Renovação automática', children: [] },
              { path: '2.2', label: 'Denúncia antecipada pelo locatário e multa proporcional ao tempo restante', children: [] },
            ],
          },
          { path: '3', label: 'Cláusula 3 — Do aluguel e do reajuste', children: [] },
          { path: '4', label: 'Cláusula 4 — Da multa', children: [] },
        ],
      },
    },
    {
      document: { ...base, id: 'doc-procuracao', filename: 'procuração digitalizada.png', contentType: 'image/png', sizeBytes: 734_003, indexStatus: 'indexed', createdAt: at(3) },
      original: { bytes: sampleScanPng(), contentType: 'image/png' },
      structure: { chunks: 1, pages: null, outline: [] },
    },
    {
      document: { ...base, id: 'doc-peticao', filename: 'Petição inicial — ação de despejo.docx', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', sizeBytes: 96_256, indexStatus: 'registered', createdAt: at(0.1) },
    },
    {
      document: { ...base, id: 'doc-laudo', filename: 'Laudo de vistoria.pdf', contentType: 'application/pdf', sizeBytes: 12_582_912, indexStatus: 'index_failed', failureCode: 'no_text_found', createdAt: at(5) },
      original: { bytes: samplePdf('Laudo de vistoria', ['(imagem digitalizada)']), contentType: 'application/pdf' },
    },
    {
      document: { ...base, id: 'doc-notas', filename: 'anotações da reunião.txt', contentType: 'text/plain', sizeBytes: 3_481, indexStatus: 'indexed', acquiredAt: at(9), createdAt: at(2) },
      original: { bytes: new TextEncoder().encode('Cliente relatou atrasos desde janeiro.'), contentType: 'text/plain' },
      structure: { chunks: 2, pages: null, outline: [] },
    },
    {
      document: { ...base, id: 'doc-boletos', filename: 'Boletos em atraso.pdf', contentType: 'application/pdf', sizeBytes: 412_876, indexStatus: 'indexed', createdAt: at(21) },
      original: { bytes: samplePdf('Boletos em atraso', ['Janeiro, fevereiro e marco de 2025.']), contentType: 'application/pdf' },
      structure: { chunks: 6, pages: { from: 1, to: 3 }, outline: [] },
    },
  ];
}

/** `count` documents of a case, newest first, a minute apart, every tenth with a name long enough for two lines. */
export function manyDocuments(count: number, now = Date.now()): SeededDocument[] {
  return Array.from({ length: count }, (_, i) => ({
    document: {
      id: `doc-${i}`,
      filename: i % 10 === 0 ? `Documento ${i} — contrato social consolidado com todas as alterações registradas.pdf` : `Documento ${i}.pdf`,
      contentType: 'application/pdf',
      sizeBytes: 20_000 + i,
      indexStatus: i % 7 === 0 ? 'registered' : 'indexed',
      failureCode: null,
      acquiredAt: null,
      createdAt: new Date(now - i * 60_000).toISOString(),
    },
  }));
}

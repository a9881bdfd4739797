// What the signatures screen computes, apart from the page: labels and progress of a request, the signers of the
// field editor and the geometry of their fields, the contact chips and the request sent. Pure functions.
import type { SignatureField, SignatureRecipient, SignatureRequest } from '../../../shared/service-surface';
import { formatDateText } from '../../format';
import { ownEntry } from '../../labels';
import { MARKDOWN_TYPE } from '../../uploads/rules';

export const STATUS_LABELS: Readonly<Record<string, string>> = {
  draft: 'Rascunho — o envio não saiu',
  pending: 'Aguardando assinatura',
  completed: 'Assinado',
  rejected: 'Recusado pelo signatário',
  cancelled: 'Cancelado',
};

export type SigningOrder = 'parallel' | 'sequential';

export const ORDER_LABELS: Record<SigningOrder, string> = {
  parallel: 'Todos recebem ao mesmo tempo',
  sequential: 'Na ordem da lista, um depois do outro',
};

export const signedCount = (request: SignatureRequest): number =>
  request.recipients.filter((r) => r.status === 'signed').length;

export function signersText(request: SignatureRequest): string {
  const n = request.recipients.length;
  const only = request.recipients[0];
  if (n === 1 && only) return `${only.name} <${only.email}>`;
  return `${n} signatários · ${signedCount(request)}/${n} assinado`;
}

/** The progress of a request, and whether it is a failure to be written in the normal ink. */
export function progressOf(request: SignatureRequest): { text: string; failed: boolean } {
  const n = request.recipients.length;
  if (request.status === 'draft' && request.statusDetail !== null) {
    return { text: `Falhou o envio: ${request.statusDetail || 'o envio falhou'}`, failed: true };
  }
  if (request.status === 'completed') return { text: `Assinado em ${formatDateText(request.completedAt)}`, failed: false };
  if (request.status === 'pending' && n > 1) {
    return { text: `Aguardando assinatura — ${signedCount(request)} de ${n} já assinaram`, failed: false };
  }
  return { text: ownEntry(STATUS_LABELS, request.status) ?? request.status, failed: false };
}

/** The tag at the right of a row; null for a status the page does not know. */
export function tagOf(request: SignatureRequest): string | null {
  const n = request.recipients.length;
  if (request.status === 'pending') return n > 1 ? `${signedCount(request)}/${n}` : 'Aguardando';
  return ownEntry(STATUS_LABELS, request.status) ?? null;
}

export function requestLine(request: SignatureRequest): string {
  return [
    request.caseName ?? 'Documentos do escritório',
    signersText(request),
    `pedido em ${formatDateText(request.createdAt)}`,
    progressOf(request).text,
  ].join(' · ');
}

// ---- Fields ---------------------------------------------------------------------------------------------------

export type FieldType = SignatureField['type'];

export const FIELD_LABELS: Record<FieldType, string> = { SIGNATURE: 'Assinatura', DATE: 'Data' };
export const FIELD_SIZES: Record<FieldType, { width: number; height: number }> = {
  SIGNATURE: { width: 30, height: 5 },
  DATE: { width: 20, height: 3 },
};
export const MIN_FIELD = { width: 2, height: 1 } as const;

export interface PlacedField extends SignatureField {
  key: string;
}

/** Positions and sizes are kept in per cent of the page with two decimals. */
export const round2 = (n: number): number => Math.round(n * 100) / 100;

/** Keeps n between low and high; when high is below low, high wins. */
export const clamp = (n: number, low: number, high: number): number => Math.min(Math.max(n, low), high);

export function fieldKey(type: FieldType, now = Date.now(), random = Math.random): string {
  const tail = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
  return `${type.toLowerCase()}-${now}-${tail}`;
}

/** A new field centred on a point given in per cent of the page, kept inside the page. */
export function fieldDroppedAt(type: FieldType, page: number, xPercent: number, yPercent: number, key = fieldKey(type)): PlacedField {
  const { width, height } = FIELD_SIZES[type];
  return {
    key,
    type,
    page,
    positionX: round2(clamp(xPercent - width / 2, 0, 100 - width)),
    positionY: round2(clamp(yPercent - height / 2, 0, 100 - height)),
    width,
    height,
  };
}

/** A new field placed from the keyboard: horizontally centred, 40 % down the page. */
export function fieldPlacedByKey(type: FieldType, page: number, key = fieldKey(type)): PlacedField {
  const { width, height } = FIELD_SIZES[type];
  return { key, type, page, positionX: round2((100 - width) / 2), positionY: 40, width, height };
}

/** The field moved so that its top-left corner is at (x, y) per cent of the page, kept inside it. */
export function fieldMovedTo(field: PlacedField, page: number, x: number, y: number): PlacedField {
  return {
    ...field,
    page,
    positionX: round2(clamp(x, 0, 100 - field.width)),
    positionY: round2(clamp(y, 0, 100 - field.height)),
  };
}

/** The field resized so that its bottom-right corner is at (x, y) per cent of the page. */
export function fieldResizedTo(field: PlacedField, page: number, x: number, y: number): PlacedField {
  return {
    ...field,
    page,
    width: round2(clamp(x - field.positionX, MIN_FIELD.width, 100 - field.positionX)),
    height: round2(clamp(y - field.positionY, MIN_FIELD.height, 100 - field.positionY)),
  };
}

export const ARROW_STEPS: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// ---- Signers --------------------------------------------------------------------------------------------------

export interface RecipientRow {
  name: string;
  email: string;
  fields: PlacedField[] | null;
}

export interface SenderState {
  signs: boolean;
  name: string;
  email: string;
  fields: PlacedField[] | null;
}

export interface EditorSigner {
  id: string;
  kind: 'recipient' | 'sender';
  label: string;
  fields: PlacedField[];
}

const RECIPIENT_COLOURS = ['sky', 'emerald', 'amber', 'rose', 'cyan'] as const;

export function signerColour(signer: Pick<EditorSigner, 'id' | 'kind'>): string {
  if (signer.kind === 'sender') return 'violet';
  return RECIPIENT_COLOURS[Number(signer.id.slice(1)) % RECIPIENT_COLOURS.length] ?? 'sky';
}

export function editorSigners(rows: readonly RecipientRow[], sender: SenderState): EditorSigner[] {
  return [
    ...rows.map((row, index) => ({
      id: `r${index}`,
      kind: 'recipient' as const,
      label: row.name.trim() || `Signatário ${index + 1}`,
      fields: row.fields ?? [],
    })),
    { id: 'sender', kind: 'sender', label: sender.name.trim() || 'Remetente', fields: sender.fields ?? [] },
  ];
}

/** The composer after the editor's fields were kept: empty lists are none; sender fields make the sender sign. */
export function commitFields(
  rows: readonly RecipientRow[],
  sender: SenderState,
  committed: readonly { id: string; fields: PlacedField[] }[],
): { rows: RecipientRow[]; sender: SenderState } {
  const nextRows = rows.map((row) => ({ ...row }));
  let nextSender = { ...sender };
  for (const { id, fields } of committed) {
    const list = fields.length === 0 ? null : fields;
    if (id === 'sender') {
      nextSender = { ...nextSender, fields: list, signs: list !== null ? true : nextSender.signs };
    } else {
      const row = nextRows[Number(id.slice(1))];
      if (row) row.fields = list;
    }
  }
  return { rows: nextRows, sender: nextSender };
}

export const fieldCountText = (k: number): string => {
  const s = k > 1 ? 's' : '';
  return `${k} campo${s} posicionado${s} no editor`;
};

export const hasFields = (fields: readonly PlacedField[] | null): boolean => (fields?.length ?? 0) > 0;

// ---- Contacts and the request ---------------------------------------------------------------------------------

const sameEmail = (a: string, b: string): boolean => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The rows after a contact chip was chosen: unchanged when a row has the e-mail, else the first blank row filled. */
export function rowsWithContact(rows: readonly RecipientRow[], contact: { name: string; email: string }): RecipientRow[] {
  if (rows.some((row) => sameEmail(row.email, contact.email))) return [...rows];
  const blank = rows.findIndex((row) => row.name.trim() === '' && row.email.trim() === '');
  const filled = { name: contact.name, email: contact.email, fields: null };
  if (blank < 0) return [...rows, filled];
  return rows.map((row, index) => (index === blank ? { ...filled, fields: row.fields } : row));
}

const toSignatureField = ({ type, page, positionX, positionY, width, height }: PlacedField): SignatureField => ({
  type,
  page,
  positionX,
  positionY,
  width,
  height,
});

function recipientOf(name: string, email: string, fields: PlacedField[] | null): SignatureRecipient {
  const recipient: SignatureRecipient = { name: name.trim(), email: email.trim() };
  if (fields && fields.length > 0) recipient.fields = fields.map(toSignatureField);
  return recipient;
}

export const isNamedRow = (row: Pick<RecipientRow, 'name' | 'email'>): boolean =>
  row.name.trim() !== '' && row.email.trim() !== '';

/** The signers sent: the named rows in their order, then the sender when the sender signs. */
export function recipientsToSend(rows: readonly RecipientRow[], sender: SenderState): SignatureRecipient[] {
  const recipients = rows.filter(isNamedRow).map((row) => recipientOf(row.name, row.email, row.fields));
  if (sender.signs) recipients.push(recipientOf(sender.name, sender.email, sender.fields));
  return recipients;
}

/**
 * What can be sent for signature, one list for the chooser, the composer's check and its upload (which admits the
 * Markdown it names): the uploader's documents that are not pictures, and Markdown.
 */
export const SIGNABLE_EXTENSIONS: readonly string[] = ['.pdf', '.docx', '.txt', ...Object.keys(MARKDOWN_TYPE)];

export const isPdfName = (filename: string): boolean => filename.toLowerCase().endsWith('.pdf');

export const sentNotice = (count: number): string =>
  count === 1
    ? 'Pedido enviado — o destinatário recebeu o e-mail com o link.'
    : `Pedido enviado — ${count} destinatários receberam o e-mail com o link.`;

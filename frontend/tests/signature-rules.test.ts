// The signatures screen's rules: request lines, field geometry, signers, contact chips and the request sent.
import { describe, expect, it } from 'vitest';
import type { SignatureRequest } from '../shared/service-surface';
import { formatDateText } from '../main/format';
import {
  commitFields,
  editorSigners,
  fieldDroppedAt,
  fieldKey,
  fieldMovedTo,
  fieldPlacedByKey,
  fieldResizedTo,
  progressOf,
  recipientsToSend,
  requestLine,
  rowsWithContact,
  signerColour,
  tagOf,
  type PlacedField,
  type RecipientRow,
  type SenderState,
} from '../main/screens/signatures/rules';

const request = (over: Partial<SignatureRequest>): SignatureRequest => ({
  id: 's',
  filename: 'a.pdf',
  caseName: null,
  status: 'pending',
  statusDetail: null,
  recipients: [{ name: 'Ana', email: 'ana@x.example', status: 'pending' }],
  createdAt: '2025-03-10',
  completedAt: null,
  ...over,
});
const two = [
  { name: 'Ana', email: 'a@x', status: 'signed' },
  { name: 'Bia', email: 'b@x', status: 'pending' },
];

describe('request rows', () => {
  it.each([
    [request({}), 'Documentos do escritório · Ana <ana@x.example> · pedido em 10/03/2025 · Aguardando assinatura', 'Aguardando', false],
    [request({ recipients: two, caseName: 'Silva' }), 'Silva · 2 signatários · 1/2 assinado · pedido em 10/03/2025 · Aguardando assinatura — 1 de 2 já assinaram', '1/2', false],
    [request({ status: 'draft', statusDetail: '' }), 'Documentos do escritório · Ana <ana@x.example> · pedido em 10/03/2025 · Falhou o envio: o envio falhou', 'Rascunho — o envio não saiu', true],
    [request({ status: 'completed', completedAt: '2025-03-12' }), 'Documentos do escritório · Ana <ana@x.example> · pedido em 10/03/2025 · Assinado em 12/03/2025', 'Assinado', false],
    [request({ status: 'archived' }), 'Documentos do escritório · Ana <ana@x.example> · pedido em 10/03/2025 · archived', null, false],
  ])('%#', (r, line, tag, failed) => {
    expect(requestLine(r)).toBe(line);
    expect(tagOf(r)).toBe(tag);
    expect(progressOf(r).failed).toBe(failed);
  });

  it('shows dates as day/month/year, none as a dash and other texts unchanged', () => {
    expect(formatDateText('2025-03-10')).toBe('10/03/2025');
    expect(formatDateText(null)).toBe('—');
    expect(formatDateText('ontem')).toBe('ontem');
    expect(formatDateText(new Date(2025, 0, 5, 15).toISOString())).toBe('05/01/2025');
  });
});

describe('field geometry (per cent of the page, two decimals, inside the page)', () => {
  it.each([
    ['centred on the pointer', 50, 50, 35, 47.5],
    ['centre 1 % from the right edge: flush right', 99, 50, 70, 47.5],
    ['past the top-left corner', 2, 0.5, 0, 0],
    ['rounded to two decimals', 33.33333, 10.0049, 18.33, 7.5],
  ])('a dropped signature %s', (_, x, y, px, py) => {
    const field = fieldDroppedAt('SIGNATURE', 2, x, y, 'k');
    expect(field).toEqual({ key: 'k', type: 'SIGNATURE', page: 2, positionX: px, positionY: py, width: 30, height: 5 });
  });

  it('places from the keyboard centred at 40 % and moves and resizes inside the page', () => {
    const date = fieldPlacedByKey('DATE', 3, 'k');
    expect(date).toMatchObject({ page: 3, positionX: 40, positionY: 40, width: 20, height: 3 });
    expect(fieldMovedTo(date, 4, 95, -3)).toMatchObject({ page: 4, positionX: 80, positionY: 0 });
    const resized = fieldResizedTo(date, 3, 41, 40.5);
    expect([resized.width, resized.height]).toEqual([2, 1]);
    expect(fieldResizedTo(date, 3, 150, 99.999)).toMatchObject({ width: 60, height: 60 });
    // At the very edge the upper limit wins over the minimum.
    const edge: PlacedField = { ...date, positionX: 99, positionY: 99.5 };
    expect(fieldResizedTo(edge, 3, 120, 120)).toMatchObject({ width: 1, height: 0.5 });
  });

  it('keys fields by type, time and six base-36 characters', () => {
    expect(fieldKey('SIGNATURE', 1700000000000, () => 0.5)).toBe('signature-1700000000000-iiiiii');
  });
});

const row = (name: string, email: string, fields: PlacedField[] | null = null): RecipientRow => ({ name, email, fields });
const sender = (over: Partial<SenderState> = {}): SenderState => ({ signs: false, name: '', email: '', fields: null, ...over });
const field = fieldPlacedByKey('SIGNATURE', 1, 'f');

describe('signers, contacts and the request', () => {
  it('names and colours the editor signers, the sender last', () => {
    const signers = editorSigners([row(' Ana ', ''), row('', ''), ...Array.from({ length: 4 }, () => row('x', ''))], sender());
    expect(signers.map((s) => [s.id, s.label, signerColour(s)])).toEqual([
      ['r0', 'Ana', 'sky'],
      ['r1', 'Signatário 2', 'emerald'],
      ['r2', 'x', 'amber'],
      ['r3', 'x', 'rose'],
      ['r4', 'x', 'cyan'],
      ['r5', 'x', 'sky'],
      ['sender', 'Remetente', 'violet'],
    ]);
  });

  it('keeps committed fields: empty lists become none, sender fields make the sender sign', () => {
    const next = commitFields([row('a', 'a@x', [field]), row('b', 'b@x')], sender(), [
      { id: 'r0', fields: [] },
      { id: 'r1', fields: [field] },
      { id: 'sender', fields: [field] },
    ]);
    expect(next.rows.map((r) => r.fields)).toEqual([null, [field]]);
    expect(next.sender).toMatchObject({ signs: true, fields: [field] });
  });

  it.each([
    ['an e-mail already in a row, in other case and spaces', [row('C', ' CARLOS@cliente.example ')], 1, 'C'],
    ['fills the first blank row', [row('A', 'a@x'), row(' ', ''), row('', '')], 3, 'A'],
    ['adds a row when none is blank', [row('A', 'a@x')], 2, 'A'],
  ])('a contact chip: %s', (_, rows, count, first) => {
    const next = rowsWithContact(rows, { name: 'Carlos', email: 'carlos@cliente.example' });
    expect(next).toHaveLength(count);
    expect(next[0]?.name).toBe(first);
    expect(next.filter((r) => r.email === 'carlos@cliente.example').length).toBe(count === 1 ? 0 : 1);
  });

  it('sends the named rows in order, then the sender; fields only when placed', () => {
    const sent = recipientsToSend(
      [row(' Ana ', ' a@x ', [field]), row('Bia', ''), row('Caio', 'c@x', [])],
      sender({ signs: true, name: 'Eu', email: 'eu@x' }),
    );
    expect(sent).toEqual([
      { name: 'Ana', email: 'a@x', fields: [{ type: 'SIGNATURE', page: 1, positionX: 35, positionY: 40, width: 30, height: 5 }] },
      { name: 'Caio', email: 'c@x' },
      { name: 'Eu', email: 'eu@x' },
    ]);
  });
});

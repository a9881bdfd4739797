// The rules of the agenda, the settings cards and the certificate card, as tables: the month grid in two time zones,
// day chips, e-mail form checks, certificate validity around 30 days, two-factor keys, file names and addresses.
import { afterEach, describe, expect, it } from 'vitest';
import { ApiError } from '../shared/service-request';
import type { CalendarEvent } from '../shared/service-surface';
import {
  chipText,
  dayChips,
  eventDayKey,
  eventsByDay,
  gridDays,
  gridWindow,
  timeLine,
  dayKey,
} from '../main/screens/agenda/month';
import { calendarErrorText, emailErrorText } from '../main/office-accounts';
import {
  certificateErrorText,
  courtRecordsErrorText,
  daysLeft,
  documentFileName,
  isTwoFactorKey,
  validityOf,
  validitySummary,
} from '../main/screens/settings/certificates/rules';
import {
  canSaveAddress,
  EMPTY_EMAIL_FORM,
  emailConnectionOf,
  emailFormProblem,
  formatCep,
  formatCnpj,
  officeWriteOf,
  officeFormOf,
  pictureProblem,
  PHOTO_TEXTS,
  workingAddress,
} from '../main/screens/settings/rules';

// Node's own environment: assigning TZ changes the zone of every Date made afterwards.
declare const process: { env: Record<string, string | undefined> };
const savedZone = process.env.TZ;
afterEach(() => {
  process.env.TZ = savedZone;
});

// Only what the rules read; the rest of an event stays empty.
const event = (id: string, over: Partial<CalendarEvent> & Pick<CalendarEvent, 'start'>): CalendarEvent =>
  ({ id, title: id, end: over.start, all_day: false, attendees: [], ...over }) as CalendarEvent;

describe('month grid', () => {
  const cases = [
    // June 2025 begins on a Sunday: the grid begins on the 1st itself.
    { zone: 'UTC', month: [2025, 5], first: '2025-06-01', last: '2025-07-12', min: '2025-06-01T00:00:00.000Z', max: '2025-07-13T00:00:00.000Z' },
    { zone: 'America/Sao_Paulo', month: [2025, 5], first: '2025-06-01', last: '2025-07-12', min: '2025-06-01T03:00:00.000Z', max: '2025-07-13T03:00:00.000Z' },
    // February of a leap year, beginning on a Thursday.
    { zone: 'UTC', month: [2024, 1], first: '2024-01-28', last: '2024-03-09', min: '2024-01-28T00:00:00.000Z', max: '2024-03-10T00:00:00.000Z' },
    { zone: 'America/Sao_Paulo', month: [2024, 1], first: '2024-01-28', last: '2024-03-09', min: '2024-01-28T03:00:00.000Z', max: '2024-03-10T03:00:00.000Z' },
    // Brazil still kept summer time in 2018: it began at midnight of 4 November, a day that starts at 01:00; the
    // grid still holds each day once.
    { zone: 'America/Sao_Paulo', month: [2018, 10], first: '2018-10-28', last: '2018-12-08', min: '2018-10-28T03:00:00.000Z', max: '2018-12-09T02:00:00.000Z', late: ['2018-11-04'] },
  ];
  it.each(cases)('$zone $month: $first to $last', ({ zone, month, first, last, min, max, late = [] }) => {
    process.env.TZ = zone;
    const shown = new Date(month[0] as number, month[1] as number, 1);
    const days = gridDays(shown);
    expect(days).toHaveLength(42);
    expect(dayKey(days[0] as Date)).toBe(first);
    expect(dayKey(days[41] as Date)).toBe(last);
    expect(new Set(days.map(dayKey)).size).toBe(42);
    expect(days.filter((d) => d.getHours() !== 0).map(dayKey)).toEqual(late);
    expect(gridWindow(shown)).toEqual({ timeMin: min, timeMax: max });
  });

  it.each(['UTC', 'America/Sao_Paulo'])('places events by day in %s', (zone) => {
    process.env.TZ = zone;
    // All-day events by their written date whatever the zone; timed ones by their local date; bad starts nowhere.
    expect(eventDayKey(event('a', { start: '2025-03-20', all_day: true }))).toBe('2025-03-20');
    expect(eventDayKey(event('b', { start: '2025-03-20T00:00:00Z', all_day: true }))).toBe('2025-03-20');
    expect(eventDayKey(event('c', { start: '2025-03-20T01:30:00Z' }))).toBe(zone === 'UTC' ? '2025-03-20' : '2025-03-19');
    expect(eventDayKey(event('d', { start: 'amanhã' }))).toBeNull();
  });
});

describe('day chips', () => {
  it('shows three chips, all-day first, and counts the rest', () => {
    process.env.TZ = 'UTC';
    const day = eventsByDay([
      event('tarde', { start: '2025-03-20T15:00:00Z' }),
      event('manhã', { start: '2025-03-20T09:05:00Z' }),
      event('', { start: '2025-03-20T11:00:00Z' }),
      event('feriado', { start: '2025-03-20', end: '2025-03-20', all_day: true }),
      event('noite', { start: '2025-03-20T20:00:00Z' }),
    ]).get('2025-03-20') as CalendarEvent[];
    expect(day.map((e) => e.id)).toEqual(['feriado', 'manhã', '', 'tarde', 'noite']);
    const { chips, more } = dayChips(day);
    expect(chips.map(chipText)).toEqual(['Dia todo feriado', '09:05 manhã', '11:00 (Sem título)']);
    expect(more).toBe(2);
  });

  it.each([
    [{ start: '2025-03-20', end: '2025-03-20', all_day: true }, 'Dia todo'],
    [{ start: '2025-03-20', end: '2025-03-22', all_day: true }, 'Dia todo · 20 de mar. – 22 de mar.'],
    [{ start: '2025-03-20T09:00:00Z', end: '2025-03-20T10:30:00Z' }, '09:00 – 10:30'],
  ])('time line of %o', (over, expected) => {
    process.env.TZ = 'UTC';
    expect(timeLine(event('x', over))).toBe(expected);
  });
});

describe('office e-mail form', () => {
  const filled = { ...EMPTY_EMAIL_FORM, email: 'a@b.co', imapHost: 'imap.b.co', smtpHost: 'smtp.b.co', password: 'x' };
  it.each([
    [{}, null],
    [{ email: 'a@bco' }, 'Informe um endereço de e-mail válido.'],
    [{ email: 'a@@b.co' }, 'Informe um endereço de e-mail válido.'],
    [{ email: 'a b@c.co' }, 'Informe um endereço de e-mail válido.'],
    [{ email: '  a@b.co  ' }, null],
    [{ smtpHost: '  ' }, 'Informe os servidores de IMAP e de SMTP.'],
    [{ imapPort: '0' }, 'As portas devem ser números entre 1 e 65535.'],
    [{ imapPort: '1' }, null],
    [{ smtpPort: '65535' }, null],
    [{ smtpPort: '65536' }, 'As portas devem ser números entre 1 e 65535.'],
    [{ smtpPort: '9.5' }, 'As portas devem ser números entre 1 e 65535.'],
    [{ smtpPort: '' }, 'As portas devem ser números entre 1 e 65535.'],
    [{ password: '' }, 'Informe a senha da conta.'],
  ])('%o → %s', (over, expected) => {
    expect(emailFormProblem({ ...filled, ...over })).toBe(expected);
  });

  it('always asks for TLS and sends the password exactly as typed', () => {
    const request = emailConnectionOf({ ...filled, email: ' a@b.co ', password: ' p ' }, { agent_can_read: true, agent_can_send: false });
    expect(JSON.stringify(request)).toBe(
      '{"email":"a@b.co","imap":{"host":"imap.b.co","port":993,"tls":true},"smtp":{"host":"smtp.b.co","port":465,"tls":true},"password":" p ","agent_can_read":true,"agent_can_send":false}',
    );
  });
});

describe('account error texts', () => {
  it.each([
    [new ApiError(409, 'x', ''), 'A conexão com a agenda expirou. Reconecte a conta em Configurações › Calendário do escritório.'],
    [new ApiError(500, 'calendar_auth_expired', ''), 'A conexão com a agenda expirou. Reconecte a conta em Configurações › Calendário do escritório.'],
    [new ApiError(400, 'bad', 'Fuso inválido.'), 'Fuso inválido.'],
    [new ApiError(400, 'bad', '  '), 'Não foi possível concluir a operação no calendário do escritório.'],
    [new TypeError('Failed to fetch'), 'reserva'],
  ])('calendar %o', (error, expected) => {
    expect(calendarErrorText(error, 'reserva')).toBe(expected);
  });
  it('e-mail 404', () => {
    expect(emailErrorText(new ApiError(404, '', ''), '')).toBe('Nenhuma conta de e-mail conectada — conecte uma antes de continuar.');
  });
});

describe('certificate validity', () => {
  // Noon of 10 March 2025, local time; the buckets are measured from that day's midnight.
  const now = () => new Date(2025, 2, 10, 12);
  const at = (days: number, hours = 0) => new Date(2025, 2, 10 + days, hours).toISOString();
  it.each([
    [at(-1, 23), 'expired', null],
    [at(0, 18), 'expiring', 0],
    [at(1), 'expiring', 1],
    [at(30), 'expiring', 30],
    [at(30, 1), 'valid', 30],
    [at(31), 'valid', 31],
    [null, null, null],
    ['sem data', null, null],
  ])('%s → %s', (expiry, validity, days) => {
    expect(validityOf(expiry, now())).toBe(validity);
    if (days !== null) expect(daysLeft(expiry as string, now())).toBe(days);
  });

  it('summarizes by the worst validity and the earliest date', () => {
    process.env.TZ = 'UTC';
    const cert = (id: string, expira_em: string | null) => ({ id, nome: null, cpf: null, expira_em });
    expect(validitySummary([], now())).toMatchObject({ badge: 'Nenhum' });
    expect(validitySummary([cert('a', at(40)), cert('b', at(-3)), cert('c', null)], now())).toMatchObject({
      tone: 'danger',
      badge: 'Expirado',
      text: `O certificado expirou em ${new Date(at(-3)).toLocaleDateString('pt-BR')}. Remova-o e registre um novo.`,
    });
    expect(validitySummary([cert('a', at(1)), cert('c', null)], now()).text).toMatch(/ — faltam 1 dia\. Renove-o/);
    expect(validitySummary([cert('c', null)], now())).toMatchObject({ badge: 'Válido', text: 'Certificado válido.' });
  });
});

describe('two-factor key', () => {
  it.each([
    ['JBSW Y3DP EHPK 3PXP', true],
    ['JBSWY3DPEHPK3PX', false],
    ['JBSWY3DPEHPK3PXP', true],
    ['JBSWY3DPEHPK3PX=', false],
    ['JBSWY3DPEHPK3PXP====', true],
    ['jbswy3dpehpk3pxp', false],
    ['JBSWY3DPEHPK3PX1', false],
    ['A'.repeat(64), true],
    ['A'.repeat(65), false],
    ['JBSWY3DP=EHPK3PXP', false],
  ])('%s → %s', (key, accepted) => {
    expect(isTwoFactorKey(key)).toBe(accepted);
  });
});

describe('court records', () => {
  it.each([
    [{ id: '1', nome: 'Petição inicial' }, 'Petição inicial.pdf'],
    [{ id: '2', nome: ' parecer.docx ' }, 'parecer.docx'],
    [{ id: '7', nome: null }, 'documento-autos-7.pdf'],
    [{ id: '8', nome: '   ' }, 'documento-autos-8.pdf'],
    [{ id: '9', nome: 'laudo.x' }, 'laudo.x.pdf'],
    [{ id: '10', nome: 'ata.abcdef' }, 'ata.abcdef.pdf'],
    [{ id: '11', nome: 'Decisão fl. 3' }, 'Decisão fl. 3.pdf'],
    [{ id: '12', nome: 'contrato\u202Efdp.exe' }, 'contratofdp.exe'],
    [{ id: '13', nome: '\u2067\u200F ' }, 'documento-autos-13.pdf'],
  ])('%o saved as %s', (document, name) => {
    expect(documentFileName(document)).toBe(name);
  });

  it.each([
    [new ApiError(402, '', ''), 'Sem saldo de créditos na API do Escavador. Recarregue os créditos e tente de novo.'],
    [
      new ApiError(422, 'validation_error', 'Processo sem autos digitais.'),
      'Processo sem autos digitais. Se o tribunal exigir autenticação 2FA, configure a autenticação no certificado acima.',
    ],
    [
      new ApiError(422, 'validation_error', 'the Escavador API said no'),
      'O Escavador recusou a solicitação de autos. Tente novamente. Se o tribunal exigir autenticação 2FA, configure a autenticação no certificado acima.',
    ],
    [new ApiError(504, 'drain_timeout', 'x'), 'Não foi possível concluir a operação no autos.'],
    [new ApiError(0, 'network_error', 'x'), 'Não foi possível concluir a operação no autos.'],
  ])('records error %o', (error, text) => {
    expect(courtRecordsErrorText(error, '')).toBe(text);
  });

  it.each([
    [new ApiError(413, '', ''), 'O arquivo do certificado é grande demais (máximo 2 MB).'],
    [new ApiError(422, 'validation_error', 'the Escavador API refused'), 'O Escavador recusou o certificado. Confira o arquivo e a senha e tente de novo.'],
    [new ApiError(422, 'validation_error', 'Senha incorreta.'), 'Senha incorreta.'],
    [new ApiError(404, 'certificate_not_found', ''), 'Certificado não encontrado — a lista será atualizada.'],
  ])('certificate error %o', (error, text) => {
    expect(certificateErrorText(error, '')).toBe(text);
  });
});

describe('settings', () => {
  it.each([
    ['', null, 'https://api.b', false],
    ['https://api.b', null, 'https://api.b', false],
    ['https://api.c', null, 'https://api.b', true],
    ['https://api.c', 'https://api.c', 'https://api.b', false],
    ['https://api.b', 'https://api.c', 'https://api.b', true],
  ])('save %s (override %s, installation %s) → %s', (working, override, buildTime, enabled) => {
    expect(canSaveAddress(working, override, buildTime)).toBe(enabled);
  });

  it('reads an address without its trailing slashes', () => {
    expect(workingAddress('  https://api.b/// ')).toBe('https://api.b');
  });

  it.each([
    ['12345678000195', '12.345.678/0001-95'],
    ['1234567800019', '1234567800019'],
    [null, ''],
  ])('CNPJ %s shown as %s', (stored, shown) => {
    expect(formatCnpj(stored)).toBe(shown);
  });

  it.each([
    ['01310100', '01310-100'],
    ['0131010', '0131010'],
  ])('CEP %s shown as %s', (stored, shown) => {
    expect(formatCep(stored)).toBe(shown);
  });

  it('writes digits only and splits the contact addresses', () => {
    const form = { ...officeFormOf(null, 'X'), cnpj: '12.345.678/0001-95', cep: '01310-100', contactEmails: 'a@b.co, ,c@d.co,' };
    expect(officeWriteOf(form)).toMatchObject({ cnpj: '12345678000195', cep: '01310100', contact_emails: ['a@b.co', 'c@d.co'] });
  });

  it.each([
    [{ type: 'image/png', size: 5 * 1024 * 1024 }, null],
    [{ type: 'image/jpeg', size: 5 * 1024 * 1024 + 1 }, 'A foto passa de 5 MB.'],
    [{ type: 'image/webp', size: 10 }, 'A foto deve ser uma imagem JPG ou PNG.'],
  ])('picture %o → %s', (file, problem) => {
    expect(pictureProblem(file, PHOTO_TEXTS)).toBe(problem);
  });
});

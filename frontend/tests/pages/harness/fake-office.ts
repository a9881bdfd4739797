// The office's connected accounts, calendar, certificates and scheduled actions as the fake service holds them:
// helpers that put the fake in the states the settings and agenda scenarios (and scripts/screens) start from.
import type { CalendarEvent, Job, OfficeAccount } from '../../../shared/service-surface';
import type { FakeServiceState } from './fake-service-state';

export function connectedAccount(email: string, provider: string, over: Partial<OfficeAccount> = {}): OfficeAccount {
  return {
    connected: true,
    email,
    provider,
    connected_at: '2025-03-03T13:45:00Z',
    agent_can_read: true,
    agent_can_send: false,
    oauth: { google: true, microsoft: true },
    ...over,
  };
}

export function calendarEvent(id: string, over: Partial<CalendarEvent> & Pick<CalendarEvent, 'start' | 'end'>): CalendarEvent {
  return {
    id,
    title: `Evento ${id}`,
    all_day: false,
    location: null,
    attendees: [],
    description_preview: null,
    web_link: null,
    ...over,
  };
}

/** An instant `days` days after today's local midnight (of the machine running the fake), plus `hours`. */
export function daysFromToday(days: number, hours = 12): string {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, hours).toISOString();
}

const two = (n: number) => String(n).padStart(2, '0');

/** YYYY-MM-DD of the day `days` from today in this machine's zone. */
export function dateFromToday(days: number): string {
  const now = new Date();
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

export function job(id: string, over: Partial<Job> = {}): Job {
  return {
    id,
    prompt: 'Resuma as movimentações da semana dos processos ativos.',
    schedule: '0 9 * * 1-5',
    enabled: true,
    pauseReason: null,
    nextRunAt: '2025-03-17T09:00:00Z',
    lastRunAt: null,
    lastStatus: null,
    lastError: null,
    ...over,
  };
}

/** The office as the screens show it: a connected calendar with this month's events, accounts, certificates, jobs. */
export function seedOffice(state: FakeServiceState): void {
  state.calendar = connectedAccount('agenda@souzalima.adv.br', 'google', { agent_can_send: true });
  state.email = { ...state.email, oauth: { google: true, microsoft: true } };
  state.personalEmail = {
    email: 'ana.souza@gmail.com',
    provider: 'google',
    agent_can_read: true,
    agent_can_send: false,
    connected_at: '2025-03-02T11:20:00Z',
  };
  state.calendarEvents = [
    calendarEvent('ev-a', { title: 'Audiência de instrução — Silva vs. Banco', start: daysFromToday(0, 14), end: daysFromToday(0, 15), location: 'Fórum João Mendes, sala 412', attendees: [{}, {}, {}], web_link: 'https://calendar.google.com/event?eid=a' }),
    calendarEvent('ev-b', { title: 'Prazo: contestação', start: dateFromToday(0), end: dateFromToday(0), all_day: true }),
    calendarEvent('ev-c', { title: 'Reunião com cliente', start: daysFromToday(0, 9), end: daysFromToday(0, 10), description_preview: 'Revisar a minuta do contrato de locação e as cláusulas de multa.' }),
    calendarEvent('ev-d', { title: 'Despacho com o juiz', start: daysFromToday(0, 17), end: daysFromToday(0, 17) }),
    calendarEvent('ev-e', { title: 'Sustentação oral', start: daysFromToday(2, 10), end: daysFromToday(2, 11) }),
    calendarEvent('ev-f', { title: 'Recesso do escritório', start: dateFromToday(5), end: dateFromToday(7), all_day: true }),
  ];
  state.certificates = [
    { id: 'cert-1', nome: 'ANA BEATRIZ SOUZA', cpf: '123.456.789-00', expira_em: daysFromToday(12), autenticacoes: [
      { id: 'auth-tjsp', tribunal: 'TJSP', sistema: 'ESAJ', criado_em: '2025-02-10', atualizado_em: null },
    ] },
  ];
  state.jobs = [
    job('job-1', { lastRunAt: '2025-03-14T09:00:05Z', lastStatus: 'completed' }),
    job('job-2', {
      prompt: 'Verifique novas intimações no DJE e prepare rascunhos de resposta.',
      schedule: '30 7 * * *',
      enabled: false,
      pauseReason: 'confirmation',
      lastRunAt: '2025-03-14T07:30:02Z',
      lastStatus: 'awaiting_confirmation',
    }),
  ];
}

/** A photo or logo upload credential whose storage address takes exactly the headers it names. */
export function pictureCredential(state: FakeServiceState, prefix: string, contentType: string | undefined) {
  const id = state.nextId(prefix);
  const headers = { 'Content-Type': contentType ?? 'image/png' };
  state.credentials.set(id, { headers, scope: 'office', filename: prefix });
  return { uploadUrl: `${state.publicOrigin}/storage/upload/${id}`, method: 'PUT', headers };
}

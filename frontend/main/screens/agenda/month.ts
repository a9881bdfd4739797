// The agenda's calendar arithmetic: the 42-day grid of a month, the window asked of the service, the day an event
// belongs to and the texts of chips and time lines. Days are local midnights built from their parts, so a change of
// daylight-saving time inside the grid never shifts a day.
import type { CalendarEvent } from '../../../shared/service-surface';
import { shownText } from '../../format';

export const GRID_DAYS = 42;
export const CHIPS_PER_DAY = 3;

const two = (n: number) => String(n).padStart(2, '0');

/** The first day of the month of `date`, at local midnight. */
export function monthOf(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

/** The first day of the month `delta` months from `month`. */
export function addMonths(month: Date, delta: number): Date {
  return new Date(month.getFullYear(), month.getMonth() + delta, 1);
}

/** The 42 local midnights of the grid: from the Sunday on or before the 1st, six weeks. */
export function gridDays(month: Date): Date[] {
  const first = monthOf(month);
  const back = first.getDay();
  return Array.from({ length: GRID_DAYS }, (_, i) => new Date(first.getFullYear(), first.getMonth(), 1 - back + i));
}

/** The window asked of the service: the grid's first local midnight to the one after its last day, in UTC. */
export function gridWindow(month: Date): { timeMin: string; timeMax: string } {
  const first = monthOf(month);
  const back = first.getDay();
  const start = new Date(first.getFullYear(), first.getMonth(), 1 - back);
  const end = new Date(first.getFullYear(), first.getMonth(), 1 - back + GRID_DAYS);
  return { timeMin: start.toISOString(), timeMax: end.toISOString() };
}

/** YYYY-MM-DD of a local date. */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The local midnight of a day key. */
export function dateOfKey(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1);
}

/**
 * The day an event is listed on: an all-day event on the date written at the start of `start`, whatever the time
 * zone; any other on the local date of its start. An event whose start is no date-time is listed nowhere.
 */
export function eventDayKey(event: CalendarEvent): string | null {
  if (event.all_day) return /^\d{4}-\d{2}-\d{2}/.test(event.start) ? event.start.slice(0, 10) : null;
  const start = new Date(event.start);
  return Number.isNaN(start.getTime()) ? null : dayKey(start);
}

/** Events by day key, each day's all-day events first, then by start compared as text. */
export function eventsByDay(events: readonly CalendarEvent[]): Map<string, CalendarEvent[]> {
  const days = new Map<string, CalendarEvent[]>();
  for (const event of events) {
    const key = eventDayKey(event);
    if (key === null) continue;
    const list = days.get(key);
    if (list) list.push(event);
    else days.set(key, [event]);
  }
  for (const list of days.values()) {
    list.sort((a, b) => Number(b.all_day) - Number(a.all_day) || (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  }
  return days;
}

/** The title as drawn (`shownText`), or "(Sem título)". */
export const eventTitle = (event: CalendarEvent): string => (event.title ? shownText(event.title) : '(Sem título)');

const clock = (text: string): string => {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? '' : `${two(at.getHours())}:${two(at.getMinutes())}`;
};

/** A day cell's chip: "Dia todo" or the start time, then the title. */
export function chipText(event: CalendarEvent): string {
  return `${event.all_day ? 'Dia todo' : clock(event.start)} ${eventTitle(event)}`;
}

/** What a day cell shows: at most three chips, and how many events are left over. */
export function dayChips(events: readonly CalendarEvent[]): { chips: CalendarEvent[]; more: number } {
  return { chips: events.slice(0, CHIPS_PER_DAY), more: Math.max(0, events.length - CHIPS_PER_DAY) };
}

const shortDay = new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: 'short', timeZone: 'UTC' });

/** A written date (its first ten characters) as two-digit day and short month, read the same in every zone. */
function writtenDay(text: string): string {
  const at = new Date(`${text.slice(0, 10)}T00:00:00Z`);
  return Number.isNaN(at.getTime()) ? text.slice(0, 10) : shortDay.format(at);
}

/** The side list's time line of an event. */
export function timeLine(event: CalendarEvent): string {
  if (event.all_day) {
    return event.start === event.end ? 'Dia todo' : `Dia todo · ${writtenDay(event.start)} – ${writtenDay(event.end)}`;
  }
  return `${clock(event.start)} – ${clock(event.end)}`;
}

const capitalized = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

// Formatters of local dates are made per call: they take the machine's zone as it is when made.

/** "Março de 2025". */
export const monthTitle = (month: Date): string =>
  capitalized(new Intl.DateTimeFormat('pt-BR', { month: 'long', year: 'numeric' }).format(month));

/** "quinta-feira, 20 de março" (a day's accessible label); `capital` for the side list's heading. */
export function longDayText(date: Date, capital = false): string {
  const text = new Intl.DateTimeFormat('pt-BR', { weekday: 'long', day: 'numeric', month: 'long' }).format(date);
  return capital ? capitalized(text) : text;
}

/** "1 evento", "3 eventos", or the empty day's sentence. */
export function eventCountText(count: number): string {
  if (count === 0) return 'Nenhum evento neste dia';
  return `${count} ${count === 1 ? 'evento' : 'eventos'}`;
}

/** "2 participantes", "1 participante"; nothing without attendees. */
export function attendeesText(count: number): string {
  if (count === 0) return '';
  return `${count} ${count === 1 ? 'participante' : 'participantes'}`;
}

/** An address cut to about 26 characters for the toolbar. */
export function shortAddress(address: string, limit = 26): string {
  return address.length > limit ? `${address.slice(0, limit - 1)}…` : address;
}

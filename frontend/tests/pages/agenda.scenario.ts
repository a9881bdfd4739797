// The agenda in Chromium against the fakes: the 42-day window asked for in two time zones, the chips of a busy day,
// months paged faster than the service answers, the expired and disconnected states, and links opened outside.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { seriousViolations } from './harness/accessibility';
import { calendarEvent, connectedAccount } from './harness/fake-office';
import { openMainPage, type MainPageOptions } from './harness/flows';
import { PagesHarness } from './harness/index';
import type { OperationRequest } from './harness/fake-service-state';
import { gate, heldOnce, openAndHandled } from './harness/late-answers';

const POLL = { timeout: 20_000 };
let harness: PagesHarness;

beforeAll(async () => {
  harness = await PagesHarness.start({ pagesDir: inject('pagesDir') });
});
afterAll(async () => {
  await harness.stop();
});

/** The main page on 10 June 2025 at noon in `zone`, with the office calendar connected, showing the agenda. */
async function openAgenda(zone: string, options: MainPageOptions = {}) {
  const scenario = await openMainPage(harness, {
    clock: true,
    timezoneId: zone,
    ...options,
    arrange: (scenario) => {
      harness.service.state.calendar = connectedAccount('agenda@souza.adv.br', 'google');
      return options.arrange?.(scenario);
    },
  });
  await scenario.page.locator('.qm-shell').waitFor(POLL);
  const noon = zone === 'UTC' ? '2025-06-10T12:00:00Z' : '2025-06-10T12:00:00-03:00';
  await scenario.page.clock.setSystemTime(new Date(noon));
  await scenario.page.locator('.qm-nav-item[data-view="agenda"]').click();
  return scenario;
}

const monthTitle = (page: Page) => page.locator('.qm-agenda-month').textContent();

describe('agenda', () => {
  it.each([
    ['UTC', '2025-06-01T00:00:00.000Z', '2025-07-13T00:00:00.000Z'],
    ['America/Sao_Paulo', '2025-06-01T03:00:00.000Z', '2025-07-13T03:00:00.000Z'],
  ])('in %s asks for the 42 days from the Sunday the month begins on, and shows a busy day', async (zone, min, max) => {
    const scenario = await openAgenda(zone, {
      arrange: () => {
        harness.service.state.calendarEvents = [
          calendarEvent('e1', { title: 'Tarde', start: '2025-06-10T18:00:00Z', end: '2025-06-10T19:00:00Z' }),
          calendarEvent('e2', { title: 'Manhã', start: '2025-06-10T13:05:00Z', end: '2025-06-10T14:00:00Z', web_link: 'https://calendar.google.com/e2' }),
          calendarEvent('e3', { title: '', start: '2025-06-10T15:00:00Z', end: '2025-06-10T15:30:00Z', attendees: [{}, {}] }),
          calendarEvent('e4', { title: 'Feriado', start: '2025-06-10', end: '2025-06-10', all_day: true }),
          calendarEvent('e5', { title: 'Noite', start: '2025-06-10T21:00:00Z', end: '2025-06-10T22:00:00Z' }),
          calendarEvent('bad', { title: 'Sem data', start: 'ontem', end: 'ontem' }),
        ];
      },
      bridge: { open_external: { value: null } },
    });
    const { page } = scenario;
    await page.locator('.qm-agenda-grid').waitFor(POLL);
    expect(await monthTitle(page)).toBe('Junho de 2025');
    const query = new URLSearchParams(harness.service.requestsOf('listCalendarEvents')[0]?.query);
    expect([query.get('time_min'), query.get('time_max')]).toEqual([min, max]);
    const days = page.locator('.qm-agenda-cell');
    expect(await days.count()).toBe(42);
    expect(await days.first().getAttribute('data-day')).toBe('2025-06-01');
    expect(await days.last().getAttribute('data-day')).toBe('2025-07-12');

    // Five events on the 10th: three chips, the all-day one first, and the rest counted.
    const tenth = page.locator('[data-day="2025-06-10"]');
    const shift = zone === 'UTC' ? ['13:05', '15:00'] : ['10:05', '12:00'];
    expect(await tenth.locator('.qm-agenda-chip').allTextContents()).toEqual([
      'Dia todo Feriado',
      `${shift[0]} Manhã`,
      `${shift[1]} (Sem título)`,
    ]);
    expect(await tenth.locator('.qm-agenda-more').textContent()).toBe('+2 mais');
    expect(await tenth.getByRole('button').getAttribute('aria-label')).toBe('terça-feira, 10 de junho');
    expect(await page.locator('.qm-agenda-day').count()).toBe(42);
    expect(await page.locator('.qm-agenda-side h3').textContent()).toBe('Terça-feira, 10 de junho');
    expect(await page.locator('.qm-agenda-side > p').first().textContent()).toBe('5 eventos');
    expect(await page.locator('.qm-agenda-title').allTextContents()).toEqual(['Feriado', 'Manhã', '(Sem título)', 'Tarde', 'Noite']);
    expect(await page.getByText('2 participantes').count()).toBe(1);

    // The event's link goes out through the program.
    await page.getByRole('button', { name: 'Abrir no Google' }).click();
    await expect.poll(() => scenario.bridge.callsOf('open_external').map((c) => c.payload), POLL).toEqual([
      { url: 'https://calendar.google.com/e2' },
    ]);
    expect(await seriousViolations(page, '.qm-page')).toEqual([]);
    await scenario.close();
  });

  it('shows the month when the calendar view has no personal account and events have number ids and no title', async () => {
    const scenario = await openAgenda('UTC', {
      arrange: () => {
        harness.service.state.calendarEvents = [
          calendarEvent('e1', { title: 'Audiência', start: '2025-06-10T13:00:00Z', end: '2025-06-10T14:00:00Z' }),
          calendarEvent('e2', { start: '2025-06-10T15:00:00Z', end: '2025-06-10T16:00:00Z' }),
        ];
        harness.service
          .sendsAs('getCalendarAccount', ({ calendar }) => ({ calendar }))
          .sendsAs('listCalendarEvents', ({ calendar_events }) => ({
            calendar_events: {
              ...calendar_events,
              events: calendar_events.events.map((event, index) => ({ ...event, id: index + 1, title: index === 1 ? null : event.title })),
            },
          }));
      },
    });
    const { page } = scenario;
    await page.locator('.qm-agenda-grid').waitFor(POLL);
    expect(await page.locator('[data-day="2025-06-10"] .qm-agenda-chip').allTextContents()).toEqual([
      '13:00 Audiência',
      '15:00 (Sem título)',
    ]);
    expect(await page.locator('.qm-agenda-title').allTextContents()).toEqual(['Audiência', '(Sem título)']);
    await scenario.close();
  });

  it('shows only the last month asked for when the service answers out of order', async () => {
    const scenario = await openAgenda('UTC', {
      arrange: () => {
        harness.service.state.calendarEvents = [
          calendarEvent('jul', { title: 'Julho', start: '2025-07-15T10:00:00Z', end: '2025-07-15T11:00:00Z' }),
          calendarEvent('ago', { title: 'Agosto', start: '2025-08-12T10:00:00Z', end: '2025-08-12T11:00:00Z' }),
        ];
      },
    });
    const { page } = scenario;
    await page.locator('.qm-agenda-grid').waitFor(POLL);
    const july = gate();
    harness.service.answer('listCalendarEvents', async ({ query }) => {
      const min = query.get('time_min') ?? '';
      const events = harness.service.state.calendarEvents.filter((e) => e.start >= min && e.start < (query.get('time_max') ?? ''));
      if (min.startsWith('2025-06-29')) await july.passed; // July's grid begins on 29 June
      return { calendar_events: { events, truncated: false } };
    });
    await page.getByRole('button', { name: 'Próximo mês' }).click();
    await page.getByRole('button', { name: 'Próximo mês' }).click();
    await expect.poll(() => page.locator('.qm-agenda-chip').allTextContents(), POLL).toEqual(['10:00 Agosto']);
    await openAndHandled(page, july, '/office/calendar/events');
    expect(await monthTitle(page)).toBe('Agosto de 2025');
    expect(await page.locator('.qm-agenda-chip').allTextContents()).toEqual(['10:00 Agosto']);
    // The first day of the month shown is selected.
    expect(await page.locator('.qm-agenda-side h3').textContent()).toBe('Sexta-feira, 1 de agosto');
    await scenario.close();
  });

  it('keeps the connection a newer check found when an older check answers last', async () => {
    const scenario = await openAgenda('UTC', {
      arrange: () => (harness.service.state.calendar = { ...harness.service.state.calendar, connected: false }),
    });
    const { page } = scenario;
    await page.getByText('Nenhuma agenda conectada').waitFor(POLL);
    const view = heldOnce((request: OperationRequest<'getCalendarAccount'>) => harness.service.state.handlers.getCalendarAccount(request));
    harness.service.answer('getCalendarAccount', view.route);
    const first = view.hold();
    const recheck = page.getByRole('button', { name: 'Já conectei — atualizar' });
    const read = harness.service.requestsOf('getCalendarAccount').length;
    await recheck.click();
    await expect.poll(() => harness.service.requestsOf('getCalendarAccount').length, POLL).toBe(read + 1);
    harness.service.state.calendar = connectedAccount('agenda@souza.adv.br', 'google');
    await recheck.click();
    const grid = page.locator('.qm-agenda-grid');
    await grid.waitFor(POLL);
    await openAndHandled(page, first, '/office/calendar');
    expect(await grid.count()).toBe(1);
    await scenario.close();
  });

  it.each([
    [{ status: 409, body: { code: 'conflict', message: 'x' } }, 'A conexão com a agenda expirou'],
    [{ status: 400, body: { code: 'calendar_auth_expired', message: 'x' } }, 'A conexão com a agenda expirou'],
    [{ status: 404, body: { code: 'calendar_not_connected', message: 'x' } }, 'Nenhuma agenda conectada'],
  ])('turns %o into "%s" with the connect buttons and no error line', async (reply, title) => {
    const scenario = await openAgenda('UTC', {
      arrange: () => harness.service.answer('listCalendarEvents', reply),
      bridge: { open_external: { error: 'only https addresses are opened' } },
    });
    const { page } = scenario;
    await expect.poll(() => page.locator('.qm-empty h2').textContent(), POLL).toBe(title);
    expect(await page.getByRole('alert').count()).toBe(0);
    // The program refuses the address: the agenda says the connection did not start.
    await page.getByRole('button', { name: 'Conectar com Microsoft' }).click();
    await expect.poll(() => page.getByRole('alert').textContent(), POLL).toBe('Não foi possível iniciar a conexão.');
    expect(scenario.bridge.callsOf('open_external')[0]?.payload).toEqual({
      url: 'https://accounts.microsoft.example/authorize?scope=calendar',
    });
    await scenario.close();
  });
});

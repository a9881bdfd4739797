// The agenda screen: the office calendar's month as a 42-day grid, with the selected day's events beside it. Only
// the newest month request is shown; a late answer of a month already left is dropped.
import { CalendarDays, ChevronLeft, ChevronRight, ExternalLink } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ApiError } from '../../../shared/service-request';
import { acceptableGivenUrl, openGivenAddress, openOutside } from '../../host';
import { calendarErrorText, linkProviderLabel, offeredProviders, PROVIDER_NAMES } from '../../office-accounts';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
import { Button, EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import './agenda.css';
import {
  addMonths,
  attendeesText,
  chipText,
  dateOfKey,
  dayChips,
  dayKey,
  eventCountText,
  eventsByDay,
  eventTitle,
  gridDays,
  gridWindow,
  longDayText,
  monthOf,
  monthTitle,
  shortAddress,
  timeLine,
} from './month';

const WEEKDAYS = ['dom', 'seg', 'ter', 'qua', 'qui', 'sex', 'sáb'];

export function AgendaScreen() {
  const [month, setMonth] = useState(() => monthOf(new Date()));
  const [truncated, setTruncated] = useState(false);
  // The screen's one error line: the connection's read, the month's or a connection attempt, whichever failed last.
  const [error, setError] = useState<string | null>(null);
  const [expired, setExpired] = useState(false);
  const [selected, setSelected] = useState(() => dayKey(new Date()));

  // The connection is read on opening and on each "atualizar" or retry, which may be pressed again while a read is on
  // its way: only the newest read is shown.
  const accountRead = useServiceRead((_recheck?: boolean) => appServices().api.getCalendarAccount(), {
    onUnauthenticated: endsPageSession,
    log: (recheck) => (recheck ? 'calendar account check failed' : 'calendar account load failed'),
    failureText: (failure, recheck) => {
      setError(
        recheck
          ? calendarErrorText(failure, 'Não foi possível verificar a conexão.')
          : 'Não foi possível carregar a conexão de calendário.',
      );
      return null;
    },
  });
  const account = accountRead.data;
  const { update: updateAccount } = accountRead;

  const monthRead = useServiceRead(
    (shownMonth: Date) => {
      const { timeMin, timeMax } = gridWindow(shownMonth);
      return appServices().api.listCalendarEvents(timeMin, timeMax);
    },
    {
      onUnauthenticated: endsPageSession,
      log: 'calendar events load failed',
      failureText: (failure) => {
        if (failure instanceof ApiError && (failure.code === 'calendar_auth_expired' || failure.status === 409)) {
          setExpired(true);
        } else if (failure instanceof ApiError && failure.code === 'calendar_not_connected') {
          updateAccount((current) => (current ? { ...current, connected: false } : current));
        } else {
          setError(
            failure instanceof ApiError
              ? calendarErrorText(failure, '')
              : 'Não foi possível carregar a agenda. Verifique a API e a rede.',
          );
        }
        return null;
      },
      onEntry: false,
      taken: (window) => {
        setTruncated(window.truncated);
        setExpired(false);
      },
    },
  );
  const events = monthRead.data?.events ?? null;
  const { clear: clearMonth, reload: readMonth } = monthRead;
  const loadMonth = useCallback(
    (shownMonth: Date) => {
      clearMonth();
      setError(null);
      void readMonth(shownMonth);
    },
    [clearMonth, readMonth],
  );

  const connected = account?.connected === true;
  useEffect(() => {
    if (connected) loadMonth(month);
  }, [connected, month, loadMonth]);

  const recheck = async () => {
    const wasConnected = connected;
    setError(null);
    const read = await accountRead.reload(true);
    if (read?.connected) {
      setExpired(false);
      if (wasConnected) loadMonth(month);
    }
  };

  const connect = async (provider: 'google' | 'microsoft') => {
    setError(null);
    try {
      await openGivenAddress(await appServices().api.getCalendarOAuthAuthorizeUrl(provider));
    } catch (failure) {
      if (endsPageSession(failure)) return;
      console.error('calendar connection failed', failure);
      setError(calendarErrorText(failure, 'Não foi possível iniciar a conexão.'));
    }
  };

  const goToMonth = (target: Date) => {
    setMonth(target);
    setSelected(dayKey(target));
  };

  const byDay = useMemo(() => eventsByDay(events ?? []), [events]);

  let body;
  if (account && (!account.connected || expired)) {
    const providers = offeredProviders(account.oauth);
    body = (
      <EmptyState
        icon={<CalendarDays size={20} />}
        title={expired ? 'A conexão com a agenda expirou' : 'Nenhuma agenda conectada'}
        description={
          expired
            ? 'O provedor recusou a credencial guardada. Reconecte a conta para voltar a ver os compromissos do escritório aqui.'
            : 'Conecte o Google Agenda ou o Microsoft Outlook do escritório para ver os compromissos aqui. Os tokens ficam cifrados no servidor — nunca neste app.'
        }
      >
        {error && <p className="qm-error-line" role="alert">{error}</p>}
        <div className="qm-row qm-agenda-connect">
          {providers.map((provider) => (
            <Button key={provider} variant="primary" onClick={() => void connect(provider)}>
              Conectar com {PROVIDER_NAMES[provider]}
            </Button>
          ))}
        </div>
        <Button size="small" variant="ghost" onClick={() => void recheck()}>
          Já conectei — atualizar
        </Button>
        {providers.length === 0 && <p className="qm-muted">Este ambiente não tem OAuth de calendário configurado.</p>}
      </EmptyState>
    );
  } else if (!account) {
    body = error ? (
      <div className="qm-stack" style={{ alignItems: 'flex-start' }}>
        <p className="qm-error-line" role="alert">{error}</p>
        <Button onClick={() => void recheck()}>Tentar de novo</Button>
      </div>
    ) : (
      <p className="qm-muted">Carregando a agenda…</p>
    );
  } else {
    const days = gridDays(month);
    const today = dayKey(new Date());
    const dayEvents = byDay.get(selected) ?? [];
    const linkLabel = linkProviderLabel(account.provider);
    body = (
      <div className="qm-agenda">
        <div className="qm-agenda-toolbar">
          <Button
            size="small"
            onClick={() => {
              setMonth(monthOf(new Date()));
              setSelected(dayKey(new Date()));
            }}
          >
            Hoje
          </Button>
          <Button size="small" variant="ghost" aria-label="Mês anterior" onClick={() => goToMonth(addMonths(month, -1))}>
            <ChevronLeft size={16} aria-hidden="true" />
          </Button>
          <Button size="small" variant="ghost" aria-label="Próximo mês" onClick={() => goToMonth(addMonths(month, 1))}>
            <ChevronRight size={16} aria-hidden="true" />
          </Button>
          <h2 className="qm-agenda-month">{monthTitle(month)}</h2>
          <span className="qm-agenda-account" title={account.email}>
            {shortAddress(account.email)}
          </span>
        </div>
        {error && (
          <div className="qm-row">
            <p className="qm-error-line" role="alert">{error}</p>
            <Button size="small" onClick={() => loadMonth(month)}>
              Tentar de novo
            </Button>
          </div>
        )}
        {truncated && !error && (
          <p className="qm-agenda-truncated">
            A janela tem mais eventos do que a consulta traz de uma vez — alguns podem não aparecer neste mês.
          </p>
        )}
        {events === null ? (
          !error && <p className="qm-muted">Carregando a agenda…</p>
        ) : (
          <div className="qm-agenda-body">
            <div className="qm-agenda-grid" role="grid" aria-label={monthTitle(month)}>
              <div className="qm-agenda-heads" role="row">
                {WEEKDAYS.map((day) => (
                  <span key={day} role="columnheader" className="qm-agenda-head">
                    {day}
                  </span>
                ))}
              </div>
              {[0, 1, 2, 3, 4, 5].map((week) => (
                <div key={week} className="qm-agenda-week" role="row">
                  {days.slice(week * 7, week * 7 + 7).map((day) => {
                    const key = dayKey(day);
                    const { chips, more } = dayChips(byDay.get(key) ?? []);
                    const classes = ['qm-agenda-cell'];
                    if (day.getMonth() !== month.getMonth()) classes.push('is-outside');
                    if (key === today) classes.push('is-today');
                    if (key === selected) classes.push('is-selected');
                    // The button covers the whole cell and names the day; the chips under it only show.
                    return (
                      <div key={key} role="gridcell" aria-selected={key === selected} className={classes.join(' ')} data-day={key}>
                        <button type="button" className="qm-agenda-day" aria-label={longDayText(day)} onClick={() => setSelected(key)}>
                          <span className="qm-agenda-number">{day.getDate()}</span>
                        </button>
                        <div className="qm-agenda-chips">
                          {chips.map((event) => (
                            <span key={event.id} className={event.all_day ? 'qm-agenda-chip is-all-day' : 'qm-agenda-chip'}>
                              {chipText(event)}
                            </span>
                          ))}
                          {more > 0 && <span className="qm-agenda-more">+{more} mais</span>}
                        </div>
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>
            <aside className="qm-agenda-side" aria-label="Eventos do dia">
              <h3>{longDayText(dateOfKey(selected), true)}</h3>
              <p className="qm-muted">{eventCountText(dayEvents.length)}</p>
              <ul className="qm-agenda-events">
                {dayEvents.map((event) => {
                  const link = acceptableGivenUrl(event.web_link, appServices().config.apiBaseUrl);
                  const attendees = attendeesText(event.attendees.length);
                  return (
                    <li key={event.id} className="qm-agenda-event">
                      <p className="qm-agenda-time">{timeLine(event)}</p>
                      <p className="qm-agenda-title">{eventTitle(event)}</p>
                      {event.location && <p className="qm-muted">{event.location}</p>}
                      {attendees && <p className="qm-muted">{attendees}</p>}
                      {event.description_preview && <p className="qm-agenda-preview">{event.description_preview}</p>}
                      {link && (
                        <Button size="small" variant="ghost" onClick={() => void openOutside(link)}>
                          <ExternalLink size={14} aria-hidden="true" /> Abrir no {linkLabel}
                        </Button>
                      )}
                    </li>
                  );
                })}
              </ul>
            </aside>
          </div>
        )}
      </div>
    );
  }

  return <ScreenPage view="agenda">{body}</ScreenPage>;
}

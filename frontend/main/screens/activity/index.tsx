// The activity view: the office's event log, newest as the service orders it.
import { Activity } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import type { ActivityEvent } from '../../../shared/service-surface';
import { formatDateTime } from '../../format';
import { endsSession } from '../../host';
import { ownEntry } from '../../labels';
import { appServices } from '../../service/app-services';
import { pageStores } from '../../stores/page-stores';
import { Button, EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';

export const ACTIVITY_LABELS: Readonly<Record<string, string>> = {
  cases_imported: 'Processos importados',
  case_imported_by_cnj: 'Caso adicionado por CNJ',
  document_upload_authorized: 'Documento enviado',
  document_upload_denied: 'Envio de documento recusado',
  document_registered: 'Documento registrado',
  document_download_authorized: 'Documento aberto',
  document_access_denied: 'Acesso a documento negado',
  document_reindex_requested: 'Documento reenviado para indexação',
  deadlines_analyzed: 'Análise de prazos executada',
  deadline_confirmed: 'Prazo confirmado',
  deadline_discarded: 'Prazo descartado',
  chat_turn_rejected: 'Turno do chat recusado',
  case_room_denied: 'Acesso a conversa negado',
};

/** The event's first line: its label (or its raw name) and what it concerned. */
export function activityLine(event: ActivityEvent): string {
  const label = ownEntry(ACTIVITY_LABELS, event.event) ?? event.event;
  const detail = event.detail ?? {};
  const suffix =
    typeof detail.filename === 'string'
      ? ` — ${detail.filename}`
      : typeof detail.cnj === 'string'
        ? ` — CNJ ${detail.cnj}`
        : typeof detail.oab === 'string'
          ? ` — OAB ${detail.oab}`
          : '';
  return `${label}${suffix}`;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; events: ActivityEvent[] };

export function ActivityScreen() {
  const [load, setLoad] = useState<Load>({ state: 'loading' });

  const fetchEvents = useCallback(() => {
    let live = true;
    setLoad({ state: 'loading' });
    appServices()
      .api.listActivity()
      .then(
        (answer) => live && setLoad({ state: 'ready', events: answer.events }),
        (error: unknown) => {
          if (!live || endsSession(error, () => pageStores().session.getState().expire())) return;
          console.error('activity load failed', error);
          setLoad({ state: 'failed' });
        },
      );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => fetchEvents(), [fetchEvents]);

  return (
    <ScreenPage view="activity">
      {load.state === 'loading' && <p className="qm-muted">Carregando a atividade…</p>}
      {load.state === 'failed' && (
        <div className="qm-stack" style={{ alignItems: 'flex-start' }}>
          <p className="qm-error-line">Não foi possível carregar a atividade. Verifique a API e a rede.</p>
          <Button onClick={() => fetchEvents()}>Tentar de novo</Button>
        </div>
      )}
      {load.state === 'ready' && load.events.length === 0 && (
        <EmptyState
          icon={<Activity size={20} />}
          title="Nada aconteceu ainda"
          description="O registro do escritório alimenta esta lista: importações, envios de documento, indexações, prazos confirmados. Use o Quillmora e o histórico aparece aqui."
        />
      )}
      {load.state === 'ready' && load.events.length > 0 && (
        <ol className="qm-activity-list">
          {load.events.map((event, index) => (
            <li key={index} className="qm-activity-item">
              <p className="qm-activity-line">{activityLine(event)}</p>
              <p className="qm-muted">{formatDateTime(event.createdAt)}</p>
            </li>
          ))}
        </ol>
      )}
    </ScreenPage>
  );
}

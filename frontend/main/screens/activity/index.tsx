// The activity view: the office's event log, newest as the service orders it.
import { Activity } from 'lucide-react';
import type { ActivityEvent } from '../../../shared/service-surface';
import { formatDateTime, shownFileName } from '../../format';
import { ownEntry } from '../../labels';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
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
      ? ` — ${shownFileName(detail.filename)}`
      : typeof detail.cnj === 'string'
        ? ` — CNJ ${detail.cnj}`
        : typeof detail.oab === 'string'
          ? ` — OAB ${detail.oab}`
          : '';
  return `${label}${suffix}`;
}

export function ActivityScreen() {
  const log = useServiceRead(async () => (await appServices().api.listActivity()).events, {
    onUnauthenticated: endsPageSession,
    log: 'activity load failed',
    failureText: null,
  });
  // A retry shows the wait again rather than what an earlier read brought.
  const events = log.loading || log.failed ? null : log.data;

  return (
    <ScreenPage view="activity">
      {log.loading && <p className="qm-muted">Carregando a atividade…</p>}
      {!log.loading && log.failed && (
        <div className="qm-stack" style={{ alignItems: 'flex-start' }}>
          <p className="qm-error-line">Não foi possível carregar a atividade. Verifique a API e a rede.</p>
          <Button onClick={() => void log.reload()}>Tentar de novo</Button>
        </div>
      )}
      {events?.length === 0 && (
        <EmptyState
          icon={<Activity size={20} />}
          title="Nada aconteceu ainda"
          description="O registro do escritório alimenta esta lista: importações, envios de documento, indexações, prazos confirmados. Use o Quillmora e o histórico aparece aqui."
        />
      )}
      {events && events.length > 0 && (
        <ol className="qm-activity-list">
          {events.map((event, index) => (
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

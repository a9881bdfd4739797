// One case of the list: its head (title, number, court, facts, next deadline), the archive button beside it, and,
// opened, the parties and movements the service stored for its process. The detail is fetched once per card and
// kept while the card is shown, so reloading the list does not fetch it again.
import { Archive, ArchiveRestore, ChevronDown, ChevronRight } from 'lucide-react';
import { memo, useState } from 'react';
import type { CaseDetail, CaseParty, CaseRecord, Deadline } from '../../../shared/service-surface';
import { courtLine, formatCnj, formatDate, formatDaysRemaining, poleText, shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { Badge } from '../../ui/primitives';
import { bucketOf, displayTitle } from './case-list';

type Detail = { state: 'idle' | 'loading' | 'error'; detail: CaseDetail | null };

/** The facts of the case's process; the next deadline's phrase follows it apart (see `dueText`). */
export function factsLine(record: CaseRecord): string {
  const process = record.process;
  let line = `Última movimentação: ${process?.lastMovementDate ? formatDate(process.lastMovementDate) : '—'}`;
  if (process) {
    if (process.movementCount !== null && process.movementCount !== undefined) {
      line += ` · ${process.movementCount} movimentações`;
    }
    if (process.partiesCount > 0) line += ` · ${process.partiesCount} ${process.partiesCount === 1 ? 'parte' : 'partes'}`;
    if (process.movementsStored > 0) line += ` · ${process.movementsStored} guardadas`;
  }
  return line;
}

/** " · Prazo: venceu há 2 dia(s)"; empty without a next deadline that has days remaining. */
export function dueText(next: Pick<Deadline, 'daysRemaining'> | undefined): string {
  const phrase = formatDaysRemaining(next?.daysRemaining);
  return phrase ? ` · Prazo: ${phrase}` : '';
}

const personTypeText = (type: string) =>
  type === 'FISICA' ? 'Pessoa física' : type === 'JURIDICA' ? 'Pessoa jurídica' : type;

function PartyEntry({ party }: { party: CaseParty }) {
  const roles = party.roles.map((role) => `${role.label ?? role.type}${role.pole ? ` (${poleText(role.pole)})` : ''}`);
  return (
    <li className="qm-legal-entry">
      <p>
        <strong dir="auto">{shownText(party.name)}</strong>
        {party.document && (
          <>
            {' · '}
            <span className="qm-mono">{party.document}</span>
          </>
        )}
        {party.personType && ` · ${personTypeText(party.personType)}`}
      </p>
      <p className="qm-muted">
        {roles.length > 0 ? roles.join(', ') : 'Papel não informado pela fonte'}
        {party.lawyers.length > 0 && ` — representado por ${party.lawyers.join(', ')}`}
      </p>
    </li>
  );
}

function CaseDetailView({ detail }: { detail: CaseDetail }) {
  const process = detail.process;
  if (!process) return null;
  const declared = process.movementCount ?? process.movementsStored;
  return (
    <div className="qm-legal-detail">
      <section>
        <h4 className="qm-legal-subhead">Partes</h4>
        {process.parties.length === 0 ? (
          <p className="qm-muted">
            A fonte ainda não trouxe as partes deste processo — atualizar Meus casos ou adicionar o CNJ de novo relê a
            fonte e as traz.
          </p>
        ) : (
          <ul className="qm-legal-entries">
            {process.parties.map((party) => (
              <PartyEntry key={party.id} party={party} />
            ))}
          </ul>
        )}
      </section>
      <section>
        <h4 className="qm-legal-subhead">Movimentações</h4>
        {process.movementsStored < declared && (
          <p className="qm-legal-note">
            Guardadas: {process.movementsStored} de {declared} que a fonte declara — a primeira consulta traz as mais
            recentes, não a história inteira.
          </p>
        )}
        {process.movements.length === 0 ? (
          <p className="qm-muted">Nenhuma movimentação guardada ainda — atualizar a fonte as traz.</p>
        ) : (
          <ul className="qm-legal-entries">
            {process.movements.map((movement) => (
              <li key={movement.id} className="qm-legal-entry">
                <p>
                  <span className="qm-mono">{formatDate(movement.date)}</span>
                  {movement.type && ` · ${movement.type}`}
                  {movement.sourceName && ` · ${movement.sourceName}`}
                </p>
                {movement.content && <p className="qm-legal-content">{movement.content}</p>}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

/** Memoised: a keystroke in the search re-renders only the cards whose case or deadline changed. */
export const CaseCard = memo(function CaseCard({
  record,
  next,
  archiving,
  onArchive,
}: {
  record: CaseRecord;
  next: Deadline | undefined;
  archiving: boolean;
  onArchive: (record: CaseRecord) => void;
}) {
  const [open, setOpen] = useState(false);
  const [detail, setDetail] = useState<Detail>({ state: 'idle', detail: null });
  const title = displayTitle(record);
  const hasProcess = record.process !== null;

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    if (detail.detail !== null || detail.state === 'loading') return;
    setDetail({ state: 'loading', detail: null });
    // The detail is a convenience of the card: its failure stays in the card and does not end the session.
    appServices()
      .api.getCaseDetail(record.id)
      .then(
        (fetched) => setDetail({ state: 'idle', detail: fetched }),
        (error: unknown) => {
          console.error('case detail failed', error);
          setDetail({ state: 'error', detail: null });
        },
      );
  };

  const archived = record.archivedAt !== null;
  const action = archived ? 'Restaurar caso' : 'Arquivar caso';
  const bodyId = `case-body-${record.id}`;
  return (
    <li className="qm-card qm-case-card" data-case={record.id}>
      <div className="qm-case-head">
        <button
          type="button"
          className="qm-case-toggle"
          disabled={!hasProcess}
          aria-expanded={hasProcess ? open : undefined}
          aria-controls={hasProcess && open ? bodyId : undefined}
          onClick={toggle}
        >
          <span className="qm-case-title">
            <strong dir="auto">{shownText(title)}</strong>
            {archived && <Badge>Arquivado</Badge>}
          </span>
          {record.cnj && <span className="qm-mono qm-case-cnj">{formatCnj(record.cnj)}</span>}
          <span className="qm-case-court">{courtLine(record.process ?? { court: null, courtUnit: null, state: null })}</span>
          <span className="qm-case-facts">
            {factsLine(record)}
            {next && dueText(next) && <span className={`qm-case-due is-${bucketOf(next)}`}>{dueText(next)}</span>}
          </span>
          {hasProcess && (
            <span className="qm-case-chevron" aria-hidden="true">
              {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
            </span>
          )}
        </button>
        <button
          type="button"
          className="qm-button is-ghost is-small qm-case-archive"
          title={action}
          aria-label={`${action} ${title}`}
          disabled={archiving}
          onClick={() => onArchive(record)}
        >
          {archived ? <ArchiveRestore size={16} /> : <Archive size={16} />}
        </button>
      </div>
      {hasProcess && open && (
        <div id={bodyId} className="qm-case-body">
          {detail.state === 'loading' && <p className="qm-muted">Abrindo o processo guardado…</p>}
          {detail.state === 'error' && (
            <p className="qm-error-line">Não foi possível abrir o detalhe do processo. Verifique a API e a rede.</p>
          )}
          {detail.state === 'idle' && detail.detail && <CaseDetailView detail={detail.detail} />}
        </div>
      )}
    </li>
  );
});

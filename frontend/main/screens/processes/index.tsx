// The processes screen: a CNJ lookup that does not import the process. The number is checked in the page (check
// digits included) and then sent as typed; the process found also becomes the context panel's last consulted one.
import { FileText, Search } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import type { ProcessParty, ProcessRecord } from '../../../shared/service-surface';
import { courtLine, formatCnj, formatDate, formatPole, isValidCnj, shownText } from '../../format';
import { failureText, INVALID_CNJ, lookupErrorText } from '../../legal-failures';
import { appServices } from '../../service/app-services';
import { pageStores } from '../../stores/page-stores';
import { CnjField } from '../../ui/cnj-field';
import { Badge, Button } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import '../../ui/legal.css';

/** The document and every role ("Autora (polo ativo)") of a party, joined by " · "; empty when it has neither. */
export function partyLine(party: Pick<ProcessParty, 'document' | 'roles'>): string {
  const roles = (party.roles ?? []).map((role) => {
    const pole = formatPole(role.pole);
    return pole ? `${role.label ?? ''} (${pole})` : (role.label ?? '');
  });
  return [...(party.document ? [party.document] : []), ...roles].join(' · ');
}

function ProcessCard({ process }: { process: ProcessRecord }) {
  const parties = process.parties ?? [];
  const movements = process.movements ?? [];
  return (
    <article className="qm-card qm-stack" aria-label={`Processo ${formatCnj(process.cnj)}`}>
      <div className="qm-process-head">
        <div>
          <p className="qm-mono qm-process-cnj">{formatCnj(process.cnj)}</p>
          <p className="qm-case-court">{courtLine(process)}</p>
        </div>
        <div className="qm-process-facts">
          <p>
            Última movimentação: <strong>{formatDate(process.lastMovementDate)}</strong>
          </p>
          <p>
            Movimentações: <strong>{process.movementCount ?? '—'}</strong>
          </p>
        </div>
      </div>
      <div className="qm-process-poles">
        <div className="qm-process-pole">
          <h4 className="qm-legal-subhead">Polo ativo</h4>
          <p>{process.activePoleTitle ?? '—'}</p>
        </div>
        <div className="qm-process-pole">
          <h4 className="qm-legal-subhead">Polo passivo</h4>
          <p>{process.passivePoleTitle ?? '—'}</p>
        </div>
      </div>
      <section>
        <h4 className="qm-legal-subhead">Partes · {parties.length}</h4>
        <ul className="qm-legal-entries">
          {parties.map((party, index) => {
            const line = partyLine(party);
            const lawyers = party.lawyers ?? [];
            return (
              <li key={index} className="qm-legal-entry">
                <p>
                  <strong dir="auto">{shownText(party.name ?? '')}</strong>
                </p>
                {line && <p className="qm-case-court">{line}</p>}
                {lawyers.length > 0 && <p className="qm-case-facts">Advogados: {lawyers.join(', ')}</p>}
              </li>
            );
          })}
        </ul>
      </section>
      <section>
        <h4 className="qm-legal-subhead">Movimentações · {movements.length}</h4>
        <ul className="qm-legal-entries">
          {movements.map((movement, index) => (
            <li key={index} className="qm-legal-entry">
              <p className="qm-row">
                <span className="qm-mono">{formatDate(movement.date)}</span>
                {movement.type && <Badge>{movement.type}</Badge>}
              </p>
              {movement.content && <p className="qm-legal-content">{movement.content}</p>}
              {movement.sourceName && <p className="qm-case-facts">Fonte: {movement.sourceName}</p>}
            </li>
          ))}
        </ul>
      </section>
    </article>
  );
}

export function ProcessesScreen() {
  const [input, setInput] = useState('');
  const [inFlight, setInFlight] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<ProcessRecord | null>(null);
  const flight = useRef(false);

  const lookup = async (event: FormEvent) => {
    event.preventDefault();
    if (flight.current) return;
    const typed = input.trim();
    if (!isValidCnj(typed)) {
      setError(INVALID_CNJ);
      setShown(null);
      return;
    }
    flight.current = true;
    setInFlight(true);
    setError(null);
    try {
      // Sent as typed, punctuation and all: the service reads the number itself.
      const process = await appServices().api.lookupProcess(typed);
      setShown(process);
      pageStores().session.getState().setLastConsultedProcess(process);
    } catch (failure) {
      // The context panel keeps the process looked up before.
      setShown(null);
      setError(failureText(failure, lookupErrorText, 'process lookup failed'));
    } finally {
      flight.current = false;
      setInFlight(false);
    }
  };

  return (
    <ScreenPage view="processes">
      <div className="qm-legal-column qm-stack">
        <form className="qm-legal-form" onSubmit={(event) => void lookup(event)}>
          <CnjField
            value={input}
            onChange={setInput}
            placeholder="Número CNJ — 0000000-00.0000.0.00.0000"
            label="Número CNJ do processo"
            disabled={inFlight}
            icon={<FileText size={16} aria-hidden="true" />}
          />
          <Button type="submit" variant="primary" disabled={inFlight || input.trim() === ''}>
            <Search size={15} aria-hidden="true" />
            {inFlight ? 'Consultando…' : 'Consultar'}
          </Button>
        </form>
        {error && (
          <p className="qm-legal-alert" role="alert">
            {error}
          </p>
        )}
        {shown && <ProcessCard process={shown} />}
      </div>
    </ScreenPage>
  );
}

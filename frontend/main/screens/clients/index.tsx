// The clients screen: the parties of the imported cases, one entry per name, with the cases each one is part of.
import { Users } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import type { PartyEntry } from '../../../shared/service-surface';
import { formatCnj } from '../../format';
import { endsSession } from '../../host';
import { appServices } from '../../service/app-services';
import { Badge, Button, EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import { useNewestRead } from '../../use-repeat-while';
import { poleText } from '../cases/CaseCard';
import { expireSession } from '../cases/failures';
import '../cases/legal.css';

export function partiesSummary(count: number, casesRead: number): string {
  return (
    `${count} ${count === 1 ? 'parte' : 'partes'} em ${casesRead} ` +
    `${casesRead === 1 ? 'processo importado' : 'processos importados'} — os nomes são os títulos que o tribunal sumarizou.`
  );
}

export function ClientsScreen() {
  const [parties, setParties] = useState<PartyEntry[] | null>(null);
  const [casesRead, setCasesRead] = useState(0);
  const [error, setError] = useState<string | null>(null);

  // The retry stays on screen while its read is on its way, so reads may overlap: only the newest one is shown.
  const beginRead = useNewestRead();
  const load = useCallback(async () => {
    const newest = beginRead();
    try {
      const listing = await appServices().api.listCaseParties();
      if (!newest()) return;
      setParties(listing.parties);
      setCasesRead(listing.casesRead);
      setError(null);
    } catch (failure) {
      if (endsSession(failure, expireSession) || !newest()) return;
      console.error('parties load failed', failure);
      setError('Não foi possível carregar as partes. Verifique a API e a rede.');
    }
  }, [beginRead]);

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <ScreenPage view="clients">
      <div className="qm-legal-column is-medium qm-stack">
        {error && (
          <div className="qm-stack qm-legal-tight" style={{ alignItems: 'flex-start' }}>
            <p className="qm-legal-alert" role="alert">
              {error}
            </p>
            <Button onClick={() => void load()}>Tentar de novo</Button>
          </div>
        )}
        {!error && parties === null && <p className="qm-muted">Carregando as partes…</p>}
        {!error && parties?.length === 0 && (
          <EmptyState
            icon={<Users size={20} />}
            title="Nenhuma parte ainda"
            description={
              casesRead === 0
                ? 'Os processos importados em Meus casos são o que alimenta esta lista — importe os seus processos pela OAB e as partes aparecem aqui.'
                : 'Os processos importados não trouxeram nomes de partes desta vez — a fonte não os sumarizou. Reimportar em Meus casos pode trazê-los.'
            }
          />
        )}
        {parties && parties.length > 0 && (
          <>
            <p className="qm-case-court">{partiesSummary(parties.length, casesRead)}</p>
            <ul className="qm-legal-entries">
              {parties.map((party) => (
                <li key={party.name} className="qm-legal-entry">
                  <p>
                    <strong>{party.name}</strong>
                  </p>
                  {party.cases.map((entry, index) => (
                    <p key={index} className="qm-client-case">
                      {entry.pole && (
                        <>
                          <Badge>{poleText(entry.pole)}</Badge>{' '}
                        </>
                      )}
                      <span>
                        {entry.title ?? `Processo ${formatCnj(entry.cnj)}`} · <span className="qm-mono">{formatCnj(entry.cnj)}</span>
                      </span>
                    </p>
                  ))}
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </ScreenPage>
  );
}

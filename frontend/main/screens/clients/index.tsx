// The clients screen: the parties of the imported cases, one entry per name, with the cases each one is part of.
import { Users } from 'lucide-react';
import { formatCnj, poleText, shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
import { Badge, Button, EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import '../../ui/legal.css';

export function partiesSummary(count: number, casesRead: number): string {
  return (
    `${count} ${count === 1 ? 'parte' : 'partes'} em ${casesRead} ` +
    `${casesRead === 1 ? 'processo importado' : 'processos importados'} — os nomes são os títulos que o tribunal sumarizou.`
  );
}

export function ClientsScreen() {
  // The retry stays on screen while its read is on its way, so reads may overlap: only the newest one is shown.
  const listing = useServiceRead(() => appServices().api.listCaseParties(), {
    onUnauthenticated: endsPageSession,
    log: 'parties load failed',
    failureText: 'Não foi possível carregar as partes. Verifique a API e a rede.',
  });
  const parties = listing.data?.parties ?? null;
  const casesRead = listing.data?.casesRead ?? 0;
  const error = listing.error;

  return (
    <ScreenPage view="clients">
      <div className="qm-legal-column is-medium qm-stack">
        {error && (
          <div className="qm-stack qm-legal-tight" style={{ alignItems: 'flex-start' }}>
            <p className="qm-legal-alert" role="alert">
              {error}
            </p>
            <Button onClick={() => void listing.reload()}>Tentar de novo</Button>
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
                    <strong dir="auto">{shownText(party.name)}</strong>
                  </p>
                  {party.cases.map((entry, index) => (
                    <p key={index} className="qm-client-case">
                      {entry.pole && (
                        <>
                          <Badge>{poleText(entry.pole)}</Badge>{' '}
                        </>
                      )}
                      <span>
                        <bdi>{shownText(entry.title ?? `Processo ${formatCnj(entry.cnj)}`)}</bdi> ·{' '}
                        <span className="qm-mono">{formatCnj(entry.cnj)}</span>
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

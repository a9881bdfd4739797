// "Diagnóstico": whether the service's parts answer, probed anew each time.
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSessionOn401 } from '../../stores/page-stores';
import { Alert, SettingsCard } from '../../ui/card';
import { Button } from '../../ui/primitives';
import { diagnosticsRows } from './rules';

export function DiagnosticsCard() {
  const check = useServiceRead(
    async () => {
      const { api, config } = appServices();
      return diagnosticsRows(await api.getAgentDiagnostics(true), config.apiBaseUrl);
    },
    { onUnauthenticated: endsPageSessionOn401, log: 'diagnostics failed', failureText: 'Não foi possível ler o estado dos serviços.' },
  );
  const rows = check.data;
  const checking = check.loading;

  return (
    <SettingsCard
      title="Diagnóstico"
      badge={
        <Button size="small" disabled={checking} onClick={() => void check.reload()}>
          {checking ? 'Verificando…' : 'Atualizar'}
        </Button>
      }
    >
      {rows && (
        <ul className="qm-settings-diagnostics">
          {rows.map((row) => (
            <li key={row.label}>
              <span className={row.good ? 'qm-dot is-good' : 'qm-dot is-amber'} aria-hidden="true" />
              <span>{row.label}</span>
              <span className="qm-mono qm-settings-ellipsis" title={row.value}>
                {row.value}
              </span>
            </li>
          ))}
        </ul>
      )}
      <Alert text={checking ? null : check.error} />
    </SettingsCard>
  );
}

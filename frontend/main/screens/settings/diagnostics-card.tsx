// "Diagnóstico": whether the service's parts answer, probed anew each time.
import { useCallback, useEffect, useState } from 'react';
import { appServices } from '../../service/app-services';
import { Button } from '../../ui/primitives';
import { expiresOn401 } from '../agenda/account-actions';
import { Alert, SettingsCard } from './card';
import { diagnosticsRows, type DiagnosticsRow } from './rules';

export function DiagnosticsCard() {
  const [rows, setRows] = useState<DiagnosticsRow[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const check = useCallback(async () => {
    const { api, config } = appServices();
    setChecking(true);
    setError(null);
    try {
      setRows(diagnosticsRows(await api.getAgentDiagnostics(true), config.apiBaseUrl));
    } catch (failure) {
      if (expiresOn401(failure)) return;
      console.error('diagnostics failed', failure);
      setError('Não foi possível ler o estado dos serviços.');
    } finally {
      setChecking(false);
    }
  }, []);

  useEffect(() => {
    void check();
  }, [check]);

  return (
    <SettingsCard
      title="Diagnóstico"
      badge={
        <Button size="small" disabled={checking} onClick={() => void check()}>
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
      <Alert text={error} />
    </SettingsCard>
  );
}

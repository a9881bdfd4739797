// "Conexão da API": the address this device's pages consult, kept as an override of the installation's one.
import { useState, type FormEvent } from 'react';
import { readApiBaseUrlOverride } from '../../../shared/session';
import type { HealthResult } from '../../../shared/session';
import { appServices } from '../../service/app-services';
import { Alert, Field, Notice, SettingsCard } from '../../ui/card';
import { Badge, Button } from '../../ui/primitives';
import { canSaveAddress, saveAddress, workingAddress } from './rules';

/** The address the service is reached at in production, shown as the field's example. */
export const PRODUCTION_API_ADDRESS = 'https://api.quillmora.com.br';

export function ApiConnectionCard() {
  const { config, api } = appServices();
  const buildTime = config.buildTimeApiBaseUrl;
  const [override, setOverride] = useState<string | null>(() => readApiBaseUrlOverride());
  const [field, setField] = useState(() => override ?? '');
  const [testing, setTesting] = useState(false);
  const [test, setTest] = useState<HealthResult | null>(null);
  const [notice, setNotice] = useState<{ ok: boolean; text: string } | null>(null);
  const working = workingAddress(field);

  const runTest = async () => {
    setTesting(true);
    setTest(null);
    try {
      setTest(await api.healthCheck(working));
    } finally {
      setTesting(false);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!canSaveAddress(working, override, buildTime)) return;
    const outcome = saveAddress(working, buildTime);
    setNotice(outcome);
    if (outcome.ok) {
      setTest(null);
      setOverride(readApiBaseUrlOverride());
    }
  };

  return (
    <SettingsCard
      title="Conexão da API"
      badge={
        <Badge tone={override ? 'warning' : 'neutral'}>{override ? 'Override deste dispositivo' : 'Padrão da instalação'}</Badge>
      }
    >
      <p className="qm-muted">
        Endereço da API que este app consulta. O padrão vem da instalação (<span className="qm-mono">{buildTime}</span>
        ); um override é útil quando o app foi instalado apontando para um host que mudou.
      </p>
      <form className="qm-stack" onSubmit={save}>
        <Field label="Endereço da API">
          <input
            className="qm-mono"
            value={field}
            placeholder={PRODUCTION_API_ADDRESS}
            spellCheck={false}
            autoComplete="off"
            autoCapitalize="off"
            onChange={(event) => {
              setField(event.target.value);
              setTest(null);
              setNotice(null);
            }}
          />
        </Field>
        <div className="qm-row">
          <Button disabled={working === '' || testing} onClick={() => void runTest()}>
            {testing ? 'Testando…' : 'Testar'}
          </Button>
          <Button type="submit" variant="primary" disabled={!canSaveAddress(working, override, buildTime)}>
            Salvar conexão
          </Button>
        </div>
      </form>
      {test &&
        (test.ok ? (
          <Notice text={`A API respondeu em ${test.latencyMs} ms.`} />
        ) : (
          <Alert text={`Sem resposta da API: ${test.detail}`} />
        ))}
      {notice && (notice.ok ? <Notice text={notice.text} /> : <Alert text={notice.text} />)}
    </SettingsCard>
  );
}

// "Agente jurídico": the model, the passages of the legal base and the longest wait of each answer.
import { useState, type FormEvent } from 'react';
import { serviceMessageOr } from '../../../shared/service-request';
import type { AgentSettings } from '../../../shared/service-surface';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSessionOn401 } from '../../stores/page-stores';
import { Alert, Field, Notice, SettingsCard } from '../../ui/card';
import { Button } from '../../ui/primitives';
import { formatDateTimeSeconds, isValidTopK, RESPONSE_TIMES_MS, responseTimeLabel } from './rules';

const NO_MODELS: string[] = [];

export function AgentSettingsCard() {
  const [settings, setSettings] = useState<AgentSettings | null>(null);
  const [model, setModel] = useState('');
  const [topK, setTopK] = useState('8');
  const [jurisdiction, setJurisdiction] = useState('BR');
  const [timeoutMs, setTimeoutMs] = useState(45000);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const read = useServiceRead(
    async () => {
      const { api } = appServices();
      const [settings, diagnostics] = await Promise.all([api.getSettings(), api.getAgentDiagnostics()]);
      return { settings, models: diagnostics.models };
    },
    {
      onUnauthenticated: endsPageSessionOn401,
      log: 'agent settings load failed',
      failureText: 'Não foi possível carregar as configurações do agente.',
      taken: (answer) => {
        setSettings(answer.settings);
        setModel(answer.settings.qa_model ?? '');
        setTopK(String(answer.settings.top_k));
        setJurisdiction(answer.settings.jurisdiction);
        setTimeoutMs(answer.settings.timeout_ms);
      },
    },
  );
  const models = read.data?.models ?? NO_MODELS;

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!settings || saving || !isValidTopK(topK)) return;
    setSaving(true);
    setError(null);
    setNotice(null);
    try {
      const saved = await appServices().api.putSettings({
        qa_model: model === '' ? null : model,
        top_k: Number(topK),
        jurisdiction,
        timeout_ms: timeoutMs,
      });
      setSettings(saved);
      setNotice(`Salvo${saved.updated_by ? ` por ${saved.updated_by}` : ''} e aplicado a partir da próxima pergunta.`);
    } catch (failure) {
      if (endsPageSessionOn401(failure)) return;
      console.error('agent settings save failed', failure);
      setError(serviceMessageOr(failure, 'Não foi possível salvar as configurações.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SettingsCard title="Agente jurídico">
      <p className="qm-muted">
        Como o Quilla responde: o modelo que produz a resposta (catálogo aprovado para este ambiente), quantos trechos
        da base jurídica alimentam cada resposta e o tempo máximo de espera.
      </p>
      <form className="qm-stack" onSubmit={(event) => void save(event)}>
        {settings && (
          <div className="qm-settings-grid">
            <Field label="Modelo da resposta">
              <select value={model} onChange={(event) => setModel(event.target.value)}>
                <option value="">Padrão do serviço</option>
                {models.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Tempo máximo de resposta">
              <select value={timeoutMs} onChange={(event) => setTimeoutMs(Number(event.target.value))}>
                {RESPONSE_TIMES_MS.map((ms) => (
                  <option key={ms} value={ms}>
                    {responseTimeLabel(ms)}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Trechos da base por resposta (top_k)">
              <input
                type="number"
                min={1}
                max={20}
                step={1}
                required
                value={topK}
                onChange={(event) => setTopK(event.target.value)}
              />
            </Field>
            <Field label="Jurisdição (vazio desliga o filtro)">
              <input
                className="qm-mono"
                maxLength={8}
                value={jurisdiction}
                spellCheck={false}
                onChange={(event) => setJurisdiction(event.target.value)}
              />
            </Field>
          </div>
        )}
        <div className="qm-row">
          <Button type="submit" variant="primary" disabled={!settings || saving}>
            {saving ? 'Salvando…' : 'Salvar'}
          </Button>
        </div>
      </form>
      <Alert text={read.error ?? error} />
      <Notice text={notice} />
      <p className="qm-muted qm-settings-foot">
        {settings?.updated_at
          ? `Última alteração: ${formatDateTimeSeconds(settings.updated_at)}`
          : 'Nenhuma alteração salva ainda — vale o padrão.'}
      </p>
    </SettingsCard>
  );
}

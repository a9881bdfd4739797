// "Configurar autenticação (2FA)": a court, its systems that use a second factor, and the Base32 key the provider
// makes the codes from. The key goes out with the setup and nothing keeps it; the field is emptied once the setup is
// saved (a refused attempt keeps it to try again).
import { useState } from 'react';
import { ApiError } from '../../../../shared/service-request';
import { appServices } from '../../../service/app-services';
import { useServiceRead } from '../../../service/use-service-read';
import { endsPageSessionOn401 } from '../../../stores/page-stores';
import { Alert, Notice, RetryAlert } from '../../../ui/card';
import { Button } from '../../../ui/primitives';
import { certificateErrorText, isTwoFactorKey, TWO_FACTOR_KEY_TEXT } from './rules';

interface Court {
  sigla: string;
  nome: string | null;
}

export function TwoFactorSetup({
  certificateId,
  onSaved,
  onNotFound,
}: {
  certificateId: string;
  onSaved: () => void;
  onNotFound: () => void;
}) {
  const [court, setCourt] = useState('');
  const [ticked, setTicked] = useState<string[]>([]);
  const [key, setKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const courtsRead = useServiceRead(async (): Promise<Court[]> => (await appServices().api.listTribunais()).items, {
    onUnauthenticated: endsPageSessionOn401,
    log: 'courts load failed',
    failureText: null,
  });
  const courts = courtsRead.data;
  // A court chosen while the last one's systems are on their way: only the newest court's systems are shown.
  const systemsRead = useServiceRead(
    async (chosen: string) =>
      (await appServices().api.listSistemas({ tribunal: chosen, utiliza2fa: true })).items.map((item) => item.sistema_nome),
    { onUnauthenticated: endsPageSessionOn401, log: 'court systems load failed', failureText: null, onEntry: false },
  );
  const systems = systemsRead.data;

  const chooseCourt = (chosen: string) => {
    setCourt(chosen);
    setTicked([]);
    systemsRead.clear();
    setError(null);
    setNotice(null);
    if (chosen !== '') void systemsRead.reload(chosen);
  };

  const save = async () => {
    if (saving || court === '' || ticked.length === 0 || key === '') return;
    setError(null);
    setNotice(null);
    if (!isTwoFactorKey(key)) {
      setError(TWO_FACTOR_KEY_TEXT);
      return;
    }
    setSaving(true);
    try {
      await appServices().api.upsertAuthentications(certificateId, { tribunal: court, sistemas: ticked, secret_2fa: key });
      setKey('');
      setNotice(`Autenticação configurada para ${court}.`);
      onSaved();
    } catch (failure) {
      if (endsPageSessionOn401(failure)) return;
      if (failure instanceof ApiError && failure.code === 'certificate_not_found') {
        onNotFound();
        return;
      }
      console.error('two-factor setup failed', failure);
      setError(certificateErrorText(failure, 'Não foi possível configurar a autenticação.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="qm-cert-twofactor qm-stack">
      <h4>Configurar autenticação (2FA)</h4>
      <p className="qm-muted">
        O Escavador gera o código 2FA no login do tribunal a partir desta chave — o Quillmora nunca a exibe nem a guarda.
      </p>
      {courtsRead.failed && !courtsRead.loading && (
        <RetryAlert text="Não foi possível carregar os tribunais." onRetry={() => void courtsRead.reload()} />
      )}
      <label className="qm-field">
        <span>Tribunal</span>
        <select
          aria-label="Tribunal da autenticação"
          value={court}
          disabled={courts === null}
          onChange={(event) => chooseCourt(event.target.value)}
        >
          <option value="">{courts === null ? 'Carregando tribunais…' : 'Escolha o tribunal'}</option>
          {(courts ?? []).map((c) => (
            <option key={c.sigla} value={c.sigla}>
              {c.nome ? `${c.sigla} — ${c.nome}` : c.sigla}
            </option>
          ))}
        </select>
      </label>
      {court !== '' && (
        <fieldset className="qm-settings-group">
          <legend>Sistemas com 2FA do tribunal</legend>
          {systemsRead.failed ? (
            <RetryAlert text="Não foi possível carregar os sistemas do tribunal." onRetry={() => chooseCourt(court)} />
          ) : systems === null ? (
            <p className="qm-muted">Carregando sistemas…</p>
          ) : systems.length === 0 ? (
            <p className="qm-muted">Nenhum sistema com 2FA para este tribunal.</p>
          ) : (
            systems.map((system) => (
              <label key={system} className="qm-row qm-cert-check">
                <input
                  type="checkbox"
                  aria-label={`Sistema ${system}`}
                  checked={ticked.includes(system)}
                  onChange={(event) => {
                    setNotice(null);
                    setTicked((current) =>
                      event.target.checked ? [...current, system] : current.filter((s) => s !== system),
                    );
                  }}
                />
                <span>{system}</span>
              </label>
            ))
          )}
        </fieldset>
      )}
      <label className="qm-field">
        <span>Chave 2FA (Base32 do QR de MFA)</span>
        <input
          type="password"
          className="qm-mono"
          value={key}
          spellCheck={false}
          autoComplete="off"
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.preventDefault();
          }}
          onChange={(event) => {
            setKey(event.target.value);
            setNotice(null);
          }}
        />
      </label>
      <p className="qm-muted qm-cert-help">
        No portal do tribunal, ative o MFA e escaneie o QR com um app autenticador; a chave Base32 aparece abaixo do QR
        (ou em "não consegue escanear?"). Cole aqui essa chave.
      </p>
      <div className="qm-row">
        <Button
          variant="primary"
          disabled={court === '' || ticked.length === 0 || key === '' || saving}
          onClick={() => void save()}
        >
          {saving ? 'Salvando…' : 'Configurar autenticação'}
        </Button>
      </div>
      <Alert text={error} />
      <Notice text={notice} />
    </div>
  );
}

// "Certificado digital": the lawyer's A1 certificates kept by the court-records provider, their validity, their
// court authentications, and the records asked for with them. The certificate's password goes out with the file and
// is never kept; the field is emptied once the certificate is registered (a refused attempt keeps it to try again).
import { useRef, useState, type FormEvent } from 'react';
import { appServices } from '../../../service/app-services';
import { useServiceRead } from '../../../service/use-service-read';
import { endsPageSessionOn401 } from '../../../stores/page-stores';
import { Alert, Field, Notice, SettingsCard } from '../../../ui/card';
import { Badge, Button } from '../../../ui/primitives';
import { CertificateRow } from './certificate-row';
import './certificates.css';
import { CourtRecordsPanel } from './court-records';
import { CERTIFICATE_NOT_FOUND, certificateErrorText, validitySummary } from './rules';

export function CertificatesCard() {
  const [file, setFile] = useState<File | null>(null);
  const [password, setPassword] = useState('');
  const [registering, setRegistering] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);

  const list = useServiceRead(async () => (await appServices().api.listCertificates()).items, {
    onUnauthenticated: endsPageSessionOn401,
    log: 'certificates load failed',
    failureText: 'Não foi possível carregar os certificados registrados.',
  });
  const certificates = list.data;
  const load = list.reload;

  const register = async (event: FormEvent) => {
    event.preventDefault();
    if (!file || password === '' || registering) return;
    setRegistering(true);
    setError(null);
    setNotice(null);
    try {
      const answer = await appServices().api.uploadCertificate(file, password, file.name);
      setPassword('');
      setFile(null);
      if (chooser.current) chooser.current.value = '';
      setNotice(`Certificado${answer.nome ? ` "${answer.nome}"` : ''} registrado com sucesso.`);
      await load();
    } catch (failure) {
      if (endsPageSessionOn401(failure)) return;
      console.error('certificate registration failed', failure);
      setError(certificateErrorText(failure, 'Não foi possível registrar o certificado.'));
    } finally {
      setRegistering(false);
    }
  };

  const count = certificates?.length ?? 0;
  const summary = certificates ? validitySummary(certificates) : null;

  return (
    <SettingsCard
      title="Certificado digital"
      badge={count > 0 && <Badge tone="neutral">{`${count} ${count === 1 ? 'registrado' : 'registrados'}`}</Badge>}
    >
      <p className="qm-muted">
        O certificado A1 (e-CPF) de advogado permite consultar autos que exigem identificação no tribunal. O arquivo é
        enviado ao Escavador, que o guarda cifrado — a senha e o arquivo não ficam no Quillmora.
      </p>
      {summary && (
        <div className="qm-row qm-cert-summary">
          <Badge tone={summary.tone}>{summary.badge}</Badge>
          <span>{summary.text}</span>
        </div>
      )}
      <form className="qm-settings-grid" onSubmit={(event) => void register(event)}>
        <Field label="Arquivo do certificado (.pfx ou .p12, até 2 MB)">
          <input
            ref={chooser}
            type="file"
            accept=".pfx,.p12"
            onChange={(event) => {
              setFile(event.target.files?.[0] ?? null);
              setNotice(null);
            }}
          />
        </Field>
        <Field label="Senha do certificado">
          <input
            type="password"
            value={password}
            autoComplete="off"
            onChange={(event) => {
              setPassword(event.target.value);
              setNotice(null);
            }}
          />
        </Field>
        <p className="qm-muted is-wide">A senha viaja apenas no envio — nunca é guardada.</p>
        <div className="qm-row is-wide">
          <Button type="submit" variant="primary" disabled={!file || password === '' || registering}>
            {registering ? 'Registrando…' : 'Registrar certificado'}
          </Button>
        </div>
      </form>
      <Alert text={list.error} />
      <Alert text={error} />
      <Notice text={notice} />
      {certificates && certificates.length > 0 && (
        <ul className="qm-settings-list">
          {certificates.map((certificate) => (
            <CertificateRow
              key={certificate.id}
              certificate={certificate}
              onRefresh={() => void load()}
              onGone={() => {
                setNotice(null);
                setError(CERTIFICATE_NOT_FOUND);
                void load();
              }}
            />
          ))}
        </ul>
      )}
      {certificates && <CourtRecordsPanel />}
    </SettingsCard>
  );
}

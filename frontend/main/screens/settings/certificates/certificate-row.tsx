// One registered certificate: its header (holder, CPF, validity, removal) and, expanded, its detail with the court
// authentications and the two-factor setup.
import { ChevronDown, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { ApiError } from '../../../../shared/service-request';
import type { Certificate, ResponseBodies } from '../../../../shared/service-surface';
import { appServices } from '../../../service/app-services';
import { useServiceRead } from '../../../service/use-service-read';
import { endsPageSessionOn401 } from '../../../stores/page-stores';
import { Alert } from '../../../ui/card';
import { Badge, Button } from '../../../ui/primitives';
import { certificateErrorText, rowValidity, shortDate } from './rules';
import { TwoFactorSetup } from './two-factor-setup';

type Detail = ResponseBodies['getCertificate'];

const isNotFound = (error: unknown) => error instanceof ApiError && error.code === 'certificate_not_found';

export function CertificateRow({
  certificate,
  onRefresh,
  onGone,
}: {
  certificate: Certificate;
  onRefresh: () => void;
  /** The certificate is gone at the service; the row itself leaves with the list read again, so the card says why. */
  onGone: () => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [authConfirm, setAuthConfirm] = useState<string | null>(null);
  const [authRemoving, setAuthRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  /** The certificate is gone at the service: the row closes and the card reads the list again. */
  const gone = () => {
    setExpanded(false);
    setConfirmRemove(false);
    setAuthConfirm(null);
    onGone();
  };

  /** What a failure shows: the row closes when the certificate is gone, else the row's error says what failed. */
  const showFailure = (failure: unknown, otherwise: string): void => {
    if (isNotFound(failure)) gone();
    else setError(certificateErrorText(failure, otherwise));
  };

  const handleFailure = (failure: unknown, otherwise: string): void => {
    if (endsPageSessionOn401(failure)) return;
    console.error('certificate operation failed', failure);
    showFailure(failure, otherwise);
  };

  // Opening the row again or a change of its authentications reads the detail anew: only the newest read is shown.
  const detailRead = useServiceRead((): Promise<Detail> => appServices().api.getCertificate(certificate.id), {
    onUnauthenticated: endsPageSessionOn401,
    log: 'certificate operation failed',
    failureText: (failure) => {
      showFailure(failure, 'Não foi possível carregar o detalhe do certificado.');
      return null;
    },
    onEntry: false,
  });
  const detail = detailRead.data;
  const readDetail = detailRead.reload;

  const toggle = () => {
    setError(null);
    if (expanded) {
      setExpanded(false);
      return;
    }
    setExpanded(true);
    detailRead.clear();
    void readDetail();
  };

  const removeCertificate = async () => {
    setRemoving(true);
    setError(null);
    try {
      await appServices().api.removeCertificate(certificate.id);
      setConfirmRemove(false);
      onRefresh();
    } catch (failure) {
      handleFailure(failure, 'Não foi possível remover o certificado.');
    } finally {
      setRemoving(false);
    }
  };

  const removeAuthentication = async (authenticationId: string) => {
    setAuthRemoving(authenticationId);
    setError(null);
    try {
      await appServices().api.removeAuthentication(certificate.id, authenticationId);
      setAuthConfirm(null);
      await readDetail();
    } catch (failure) {
      handleFailure(failure, 'Não foi possível remover a autenticação.');
    } finally {
      setAuthRemoving(null);
    }
  };

  const validity = rowValidity(certificate);
  const name = certificate.nome ?? 'Certificado sem nome';

  return (
    <li className="qm-cert-row">
      <div className="qm-settings-card-head">
        <button type="button" className="qm-cert-toggle" aria-expanded={expanded} onClick={toggle}>
          {expanded ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
          <span className="qm-cert-name">{name}</span>
          <span className="qm-muted">{certificate.cpf ? `CPF ${certificate.cpf}` : 'CPF não informado'}</span>
        </button>
        <div className="qm-row">
          {validity.tone ? <Badge tone={validity.tone}>{validity.text}</Badge> : <span className="qm-muted">{validity.text}</span>}
          {confirmRemove ? (
            <>
              <Button size="small" variant="dark" disabled={removing} onClick={() => void removeCertificate()}>
                {removing ? 'Removendo…' : 'Confirmar remoção'}
              </Button>
              <Button size="small" variant="ghost" disabled={removing} onClick={() => setConfirmRemove(false)}>
                Cancelar
              </Button>
            </>
          ) : (
            <Button size="small" onClick={() => setConfirmRemove(true)}>
              Remover
            </Button>
          )}
        </div>
      </div>
      {expanded && (
        <div className="qm-cert-detail qm-stack">
          {detail === null ? (
            !error && <p className="qm-muted">Carregando autenticações…</p>
          ) : (
            <>
              <dl className="qm-cert-facts">
                <dt>Titular</dt>
                <dd>{detail.nome ?? 'Certificado sem nome'}</dd>
                <dt>CPF</dt>
                <dd>{detail.cpf ?? 'não informado'}</dd>
                <dt>Validade</dt>
                <dd>{detail.expira_em ? shortDate(detail.expira_em) : 'não informada'}</dd>
              </dl>
              <div>
                <h4>Autenticações</h4>
                {detail.autenticacoes.length === 0 ? (
                  <p className="qm-muted">Nenhuma autenticação de tribunal configurada ainda.</p>
                ) : (
                  <ul className="qm-settings-list">
                    {detail.autenticacoes.map((auth) => (
                      <li key={auth.id} className="qm-row">
                        <span className="qm-cert-auth-text">
                          {[auth.tribunal, auth.sistema].filter(Boolean).join(' · ') || 'Autenticação'}
                          {auth.criado_em ? ` — desde ${shortDate(auth.criado_em)}` : ''}
                          {auth.atualizado_em ? ` · atualizada em ${shortDate(auth.atualizado_em)}` : ''}
                        </span>
                        {authConfirm === auth.id ? (
                          <>
                            <Button
                              size="small"
                              variant="dark"
                              disabled={authRemoving !== null}
                              onClick={() => void removeAuthentication(auth.id)}
                            >
                              {authRemoving === auth.id ? 'Removendo…' : 'Confirmar remoção'}
                            </Button>
                            <Button size="small" variant="ghost" disabled={authRemoving !== null} onClick={() => setAuthConfirm(null)}>
                              Cancelar
                            </Button>
                          </>
                        ) : (
                          <Button size="small" variant="ghost" onClick={() => setAuthConfirm(auth.id)}>
                            Remover
                          </Button>
                        )}
                      </li>
                    ))}
                  </ul>
                )}
              </div>
              <TwoFactorSetup
                certificateId={certificate.id}
                onSaved={() => void readDetail()}
                onNotFound={gone}
              />
            </>
          )}
        </div>
      )}
      <Alert text={error} />
    </li>
  );
}

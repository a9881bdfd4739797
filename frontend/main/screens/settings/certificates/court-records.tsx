// "Autos com certificado": a process's records asked for by its CNJ number, the request's status checked by hand,
// and its documents saved as files. Nothing is consulted in the background. A new request may be made while the
// documents of the last one are still being read: only the newest read of documents is shown, so every document
// listed belongs to the number it is downloaded with.
import { useRef, useState } from 'react';
import { ApiError } from '../../../../shared/service-request';
import type { AutosState } from '../../../../shared/service-surface';
import { shownFileName } from '../../../format';
import { appServices } from '../../../service/app-services';
import { useServiceRead } from '../../../service/use-service-read';
import { endsPageSessionOn401 } from '../../../stores/page-stores';
import { Alert, Notice, RetryAlert } from '../../../ui/card';
import { Badge, Button } from '../../../ui/primitives';
import { courtRecordsErrorText, documentFileName, recordsStatusDisplay } from './rules';

interface RecordsDocument {
  id: string;
  nome: string | null;
}

const two = (n: number) => String(n).padStart(2, '0');
const clockOf = (at: Date) => `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;

export function CourtRecordsPanel() {
  const [field, setField] = useState('');
  const [cnj, setCnj] = useState<string | null>(null);
  const [status, setStatus] = useState<AutosState | null>(null);
  const [checkedAt, setCheckedAt] = useState<Date | null>(null);
  const [running, setRunning] = useState<'request' | 'check' | null>(null);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // The number whose status is shown, as the answers of earlier requests find it.
  const shown = useRef<string | null>(null);
  const documentsRead = useServiceRead(
    async (number: string): Promise<RecordsDocument[]> => (await appServices().api.listAutosDocuments(number)).items,
    {
      onUnauthenticated: endsPageSessionOn401,
      log: 'court records documents load failed',
      failureText: null,
      onEntry: false,
    },
  );
  const documents = documentsRead.data;

  /** The documents of this number, read anew: none is shown until they answer. */
  const loadDocuments = (number: string) => {
    documentsRead.clear();
    void documentsRead.reload(number);
  };

  const apply = (number: string, state: AutosState) => {
    shown.current = number;
    setStatus(state);
    setCheckedAt(new Date());
    if (state.status === 'SUCESSO') loadDocuments(number);
    else documentsRead.clear();
  };

  const start = () => {
    setError(null);
    setNotice(null);
  };

  const failed = (failure: unknown, otherwise: string) => {
    if (endsPageSessionOn401(failure)) return;
    console.error('court records operation failed', failure);
    setError(courtRecordsErrorText(failure, otherwise));
  };

  const request = async () => {
    const number = field.trim();
    if (number === '' || running) return;
    start();
    setRunning('request');
    try {
      const state = await appServices().api.requestAutos(number);
      setCnj(number);
      setNotice('Solicitação enviada ao Escavador.');
      apply(number, state);
    } catch (failure) {
      failed(failure, 'Não foi possível solicitar os autos.');
    } finally {
      setRunning(null);
    }
  };

  const check = async () => {
    if (cnj === null || running) return;
    start();
    setRunning('check');
    try {
      apply(cnj, await appServices().api.getAutosStatus(cnj));
    } catch (failure) {
      failed(failure, 'Não foi possível verificar o status dos autos.');
    } finally {
      setRunning(null);
    }
  };

  const download = async (document: RecordsDocument) => {
    if (cnj === null || downloading) return;
    start();
    setDownloading(document.id);
    try {
      await appServices().api.downloadAutosDocument(cnj, document.id, documentFileName(document));
    } catch (failure) {
      failed(failure, 'Não foi possível baixar o documento.');
      // Read again only while this number's documents are still the ones shown.
      if (failure instanceof ApiError && failure.code === 'certificate_not_found' && shown.current === cnj) {
        loadDocuments(cnj);
      }
    } finally {
      setDownloading(null);
    }
  };

  const display = status ? recordsStatusDisplay(status.status) : null;

  return (
    <div className="qm-cert-records qm-stack">
      <h4>Autos com certificado</h4>
      <p className="qm-muted">
        Solicite os autos de um processo pelo CNJ. O pedido usa o certificado e a autenticação 2FA configurados acima; o
        status é verificado por você — nada é consultado em segundo plano.
      </p>
      <div className="qm-row">
        <input
          className="qm-mono qm-cert-cnj"
          aria-label="CNJ do processo para autos"
          placeholder="0000000-00.0000.0.00.0000"
          value={field}
          spellCheck={false}
          onKeyDown={(event) => {
            if (event.key === 'Enter') event.preventDefault();
          }}
          onChange={(event) => setField(event.target.value)}
        />
        <Button variant="primary" disabled={field.trim() === '' || running !== null} onClick={() => void request()}>
          {running === 'request' ? 'Solicitando…' : 'Solicitar autos'}
        </Button>
      </div>
      {status && display && (
        <div className="qm-stack qm-cert-status">
          <div className="qm-row qm-settings-wrap">
            <Badge tone={display.tone}>{display.label}</Badge>
            <span>
              {status.mensagem || display.sentence}
              {checkedAt ? ` · Última verificação: ${clockOf(checkedAt)}` : ''}
            </span>
            <Button size="small" disabled={running !== null} onClick={() => void check()}>
              {running === 'check' ? 'Verificando…' : 'Verificar status'}
            </Button>
          </div>
          {status.status === 'SUCESSO' &&
            (documentsRead.failed ? (
              <RetryAlert
                text="Não foi possível carregar os documentos do autos."
                onRetry={() => cnj !== null && loadDocuments(cnj)}
              />
            ) : documents === null ? (
              <p className="qm-muted">Carregando documentos…</p>
            ) : documents.length === 0 ? (
              <p className="qm-muted">Nenhum documento no autos.</p>
            ) : (
              <ul className="qm-settings-list">
                {documents.map((document) => (
                  <li key={document.id} className="qm-row">
                    <span className="qm-cert-auth-text" dir="auto">
                      {document.nome ? shownFileName(document.nome) : `Documento ${document.id}`}
                    </span>
                    <Button size="small" disabled={downloading !== null} onClick={() => void download(document)}>
                      {downloading === document.id ? 'Baixando…' : 'Baixar'}
                    </Button>
                  </li>
                ))}
              </ul>
            ))}
        </div>
      )}
      <Alert text={error} />
      <Notice text={notice} />
    </div>
  );
}

// The office memory screen: the documents every answer of the assistant may cite, with their indexing state, and
// the memories the service saves by itself from searches and conversations.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ExternalLink, FileText, Plus, RotateCcw } from 'lucide-react';
import { shownFileName } from '../../format';
import { appServices } from '../../service/app-services';
import { useRepeatWhile } from '../../service/use-repeat-while';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
import { Badge, Button, EmptyState, SectionLabel } from '../../ui/primitives';
import { RetryLine } from '../../ui/retry-line';
import { ScreenPage } from '../../ui/screen-page';
import { openSignedUrl, sharedUploader, UploadRefusedError } from '../../uploads';
import { documentLine, kindLabel, memoryLine } from './rules';
import './memory.css';

const TEXTS = {
  documentsFailure: 'Não foi possível carregar a memória do escritório. Verifique a API e a rede.',
  memoriesFailure: 'Não foi possível carregar as memórias salvas. Verifique a API e a rede.',
  uploadFailure: 'Não foi possível enviar o arquivo. Tente novamente.',
  reindexFailure: 'Não foi possível recolocar o documento na fila de indexação.',
  openFailure: 'Não foi possível abrir o arquivo original.',
} as const;

const ACCEPTED = '.pdf,.docx,.txt,.png,.jpg,.jpeg';

const api = () => appServices().api;

export function MemoryScreen() {
  const [notice, setNotice] = useState<string | null>(null);
  const [uploading, setUploading] = useState<string | null>(null);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const chooser = useRef<HTMLInputElement>(null);

  const documentsRead = useServiceRead(() => api().listOfficeDocuments(), {
    onUnauthenticated: endsPageSession,
    log: 'office documents load failed',
    failureText: TEXTS.documentsFailure,
    onEntry: false,
  });
  const memoriesRead = useServiceRead(async () => (await api().listMemories()).memories, {
    onUnauthenticated: endsPageSession,
    log: 'saved memories load failed',
    failureText: TEXTS.memoriesFailure,
    onEntry: false,
  });
  const documents = documentsRead.data;
  const memories = memoriesRead.data;
  const { reload: readDocuments } = documentsRead;
  const { reload: readMemories } = memoriesRead;
  // Both lists, one after the other: on entry, after each change and, while a document is being indexed, again.
  const load = useCallback(async () => {
    await readDocuments();
    await readMemories();
  }, [readDocuments, readMemories]);

  useEffect(() => {
    void load();
  }, [load]);
  useRepeatWhile(documents?.some((d) => d.indexStatus === 'registered') ?? false, load);

  const upload = async (file: File) => {
    setUploading(file.name);
    try {
      await sharedUploader().uploadOffice({ file });
      await load();
    } catch (failure) {
      if (endsPageSession(failure)) return;
      console.error('office document upload failed', failure);
      setNotice(failure instanceof UploadRefusedError ? failure.message : TEXTS.uploadFailure);
    } finally {
      setUploading(null);
    }
  };

  const withBusy = async (id: string, work: () => Promise<void>, failureText: string) => {
    setBusy((set) => new Set(set).add(id));
    try {
      await work();
    } catch (failure) {
      if (endsPageSession(failure)) return;
      console.error('office document action failed', failure);
      setNotice(failureText);
    } finally {
      setBusy((set) => {
        const next = new Set(set);
        next.delete(id);
        return next;
      });
    }
  };

  const reindex = (id: string) =>
    withBusy(
      id,
      async () => {
        await api().reindexOfficeDocument(id);
        await load();
      },
      TEXTS.reindexFailure,
    );

  const open = (id: string) =>
    withBusy(
      id,
      async () => {
        const { downloadUrl } = await api().requestOfficeDownloadCredential(id);
        await openSignedUrl(downloadUrl, appServices().config.apiBaseUrl);
      },
      TEXTS.openFailure,
    );

  return (
    <ScreenPage view="memory">
      <div className="qm-stack qm-mem-screen">
        <div className="qm-row qm-mem-intro">
          <p>Documentos que o escritório inteiro alimenta — toda resposta pode citar o que está aqui.</p>
          <Button
            variant="primary"
            disabled={uploading !== null}
            onClick={() => {
              setNotice(null);
              chooser.current?.click();
            }}
          >
            <Plus size={14} aria-hidden="true" />
            {uploading !== null ? `Enviando ${shownFileName(uploading)}…` : 'Adicionar documento'}
          </Button>
          <input
            ref={chooser}
            type="file"
            hidden
            accept={ACCEPTED}
            aria-label="Arquivo para a memória do escritório"
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Cleared at once, so choosing the same file again is seen as a new choice.
              event.target.value = '';
              if (file) void upload(file);
            }}
          />
        </div>

        <section className="qm-card qm-stack" aria-labelledby="qm-mem-saved">
          <div id="qm-mem-saved">
            <SectionLabel>{memories === null ? 'Memórias salvas' : `Memórias salvas (${memories.length})`}</SectionLabel>
          </div>
          <p className="qm-mem-muted">O que a busca do app e o agente obtêm é salvo aqui sozinho — sem botão e sem ação.</p>
          {memoriesRead.error ? (
            <RetryLine text={memoriesRead.error} onRetry={() => void load()} />
          ) : memories === null ? (
            <p className="qm-mem-muted">Carregando as memórias…</p>
          ) : memories.length === 0 ? (
            <p className="qm-mem-muted">
              Nada salvo ainda. Consulte um processo pela busca ou converse com o agente: o que for obtido aparece aqui
              sozinho.
            </p>
          ) : (
            <ul className="qm-mem-list">
              {memories.map((memory) => (
                <li key={memory.id} className="qm-mem-memory">
                  <p>{memory.content}</p>
                  <p className="qm-mem-muted">
                    <Badge>{kindLabel(memory.kind)}</Badge>
                    {memoryLine(memory)}
                  </p>
                </li>
              ))}
            </ul>
          )}
        </section>

        {notice && (
          <p className="qm-error-line" role="alert">
            {notice}
          </p>
        )}

        {documentsRead.error ? (
          <RetryLine text={documentsRead.error} onRetry={() => void load()} />
        ) : documents === null ? (
          <p className="qm-mem-muted">Carregando a memória…</p>
        ) : documents.length === 0 ? (
          <EmptyState
            icon={<FileText size={22} />}
            title="A memória do escritório está vazia"
            description="Adicione o primeiro documento — uma tese, um modelo, uma digitalização. Ele é indexado e passa a responder perguntas, citando o trecho e a origem."
          />
        ) : (
          <ul className="qm-mem-list" aria-label="Documentos do escritório">
            {documents.map((document) => {
              const failed = document.indexStatus === 'index_failed';
              return (
                <li key={document.id} className="qm-card qm-mem-document">
                  <div>
                    <strong dir="auto">{shownFileName(document.filename)}</strong>
                    <p className={failed ? 'qm-mem-line is-failed' : 'qm-mem-line'}>{documentLine(document)}</p>
                  </div>
                  <div className="qm-row">
                    {failed && (
                      <Button size="small" disabled={busy.has(document.id)} onClick={() => void reindex(document.id)}>
                        <RotateCcw size={13} aria-hidden="true" /> Reindexar
                      </Button>
                    )}
                    <Button
                      size="small"
                      variant="ghost"
                      aria-label={`Abrir ${shownFileName(document.filename)}`}
                      disabled={busy.has(document.id)}
                      onClick={() => void open(document.id)}
                    >
                      <ExternalLink size={14} aria-hidden="true" />
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </ScreenPage>
  );
}

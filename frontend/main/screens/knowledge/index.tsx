// The knowledge screen: ask the office's semantic graph, review the findings waiting for a lawyer, and the library
// of approved findings with their publication. Extraction, the graph and publication run in the service.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { BookOpen, Loader2, Search, ShieldCheck, X } from 'lucide-react';
import type { CaseRecord, Finding, KnowledgeAnswer, Provenance } from '../../../shared/service-surface';
import { shownFileName, shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { Button, EmptyState, Tabs } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import {
  findingLine,
  knowledgeErrorText,
  libraryLine,
  LIBRARY_STATUSES,
  QUESTION_TOO_SHORT,
  REASON_REQUIRED,
  REVIEW_STATUSES,
  SCOPES,
  verificationLabel,
  type Scope,
} from './rules';
import './knowledge.css';

type Tab = 'buscar' | 'revisar' | 'biblioteca';

const api = () => appServices().api;

const NO_CASES: CaseRecord[] = [];
const NO_FINDINGS: Finding[] = [];

export function KnowledgeScreen() {
  const [tab, setTab] = useState<Tab>('buscar');
  const [caseId, setCaseId] = useState<string | null>(null);

  // Read on entry and after every decision or publication, also while an earlier read is on its way: only the newest
  // read counts, so a count from before a decision cannot come back. The screen's reads end no session (its operations
  // show a refused session as their failure, knowledgeErrorText); a failed read only says so on the console.
  const overviewRead = useServiceRead(() => api().knowledgeOverview(), {
    onUnauthenticated: null,
    log: 'knowledge overview load failed',
    failureText: null,
  });
  const overview = overviewRead.data;
  const readOverview = overviewRead.reload;
  const casesRead = useServiceRead(() => api().listCases(), {
    onUnauthenticated: null,
    log: 'knowledge cases load failed',
    failureText: null,
    taken: (list) => setCaseId((chosen) => chosen ?? list[0]?.id ?? null),
  });
  const cases = casesRead.data ?? NO_CASES;

  const tabs = [
    { key: 'buscar' as const, label: 'Buscar' },
    { key: 'revisar' as const, label: overview ? `Revisar (${overview.pendingReview})` : 'Revisar' },
    { key: 'biblioteca' as const, label: 'Biblioteca' },
  ];

  return (
    <ScreenPage view="knowledge">
      <div className="qm-stack qm-kn-screen">
        {overview && !overview.workspace.configured && (
          <p className="qm-kn-banner" role="status">
            A plataforma de conhecimento ainda não está configurada neste ambiente — a fila de revisão continua disponível;
            a busca ao grafo avisa quando falhar.
          </p>
        )}
        <nav aria-label="Conhecimento">
          <Tabs tabs={tabs} selected={tab} onSelect={setTab} label="Conhecimento" />
        </nav>
        {tab === 'buscar' && <AskTab cases={cases} caseId={caseId} onCase={setCaseId} />}
        {tab === 'revisar' && <ReviewTab onDecided={readOverview} />}
        {tab === 'biblioteca' && <LibraryTab onPublished={readOverview} />}
      </div>
    </ScreenPage>
  );
}

function AskTab({ cases, caseId, onCase }: { cases: CaseRecord[]; caseId: string | null; onCase: (id: string) => void }) {
  const [question, setQuestion] = useState('');
  const [scope, setScope] = useState<Scope>('office');
  const [asking, setAsking] = useState(false);
  const [answer, setAnswer] = useState<KnowledgeAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);

  const ask = async (event?: FormEvent) => {
    event?.preventDefault();
    const trimmed = question.trim();
    if (trimmed.length < 3) {
      setError(QUESTION_TOO_SHORT);
      return;
    }
    setError(null);
    setAnswer(null);
    setAsking(true);
    try {
      const reply = await api().knowledgeAsk(trimmed, scope, scope === 'case' ? (caseId ?? undefined) : undefined);
      if (reply.error) setError(reply.error);
      setAnswer(reply);
    } catch (failure) {
      console.error('knowledge question failed', failure);
      setError(knowledgeErrorText(failure));
    } finally {
      setAsking(false);
    }
  };

  return (
    <section className="qm-stack" aria-label="Buscar">
      <form className="qm-card qm-stack" onSubmit={(event) => void ask(event)}>
        <div className="qm-row qm-kn-scope">
          <label className="qm-field">
            <span>Escopo</span>
            <select value={scope} onChange={(event) => setScope(event.target.value as Scope)}>
              {SCOPES.map((s) => (
                <option key={s.key} value={s.key}>
                  {s.label}
                </option>
              ))}
            </select>
          </label>
          {scope === 'case' && (
            <label className="qm-field">
              <span>Caso</span>
              <select value={caseId ?? ''} onChange={(event) => onCase(event.target.value)}>
                {cases.map((c) => (
                  <option key={c.id} value={c.id}>
                    {shownText(c.title ?? c.id)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
        <div className="qm-row qm-kn-question">
          <label className="qm-field">
            <span>Pergunta</span>
            <input
              value={question}
              placeholder="o que a decisão disse sobre o prazo…"
              onChange={(event) => setQuestion(event.target.value)}
            />
          </label>
          <Button type="submit" variant="primary" disabled={asking}>
            {asking ? <Loader2 size={14} className="qm-kn-spin" aria-hidden="true" /> : <Search size={14} aria-hidden="true" />}
            Perguntar
          </Button>
        </div>
        {error && (
          <p className="qm-error-line" role="alert">
            {error}
          </p>
        )}
      </form>
      {answer ? (
        <article className="qm-card qm-kn-answer" aria-label="Resposta">
          <p className="qm-kn-answer-text">{answer.answer ? answer.answer : 'O grafo não respondeu a esta pergunta.'}</p>
          {(answer.sources ?? []).length > 0 && (
            <ul className="qm-kn-sources">
              {(answer.sources ?? []).map((source, index) => (
                <li key={`${source.uri}-${index}`} dir="auto">
                  {shownFileName(source.title ?? source.uri)}
                </li>
              ))}
            </ul>
          )}
        </article>
      ) : (
        !error && (
          <EmptyState
            icon={<Search size={22} />}
            title="Pergunte ao conhecimento do escritório"
            description="A resposta vem do grafo semântico limitado por contrato — com as fontes que a sustentam."
          />
        )
      )}
    </section>
  );
}

function ReviewTab({ onDecided }: { onDecided: () => Promise<unknown> }) {
  const [items, setItems] = useState<Finding[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<Finding | null>(null);
  const [provenance, setProvenance] = useState<Provenance | null>(null);
  const [reason, setReason] = useState('');
  const [deciding, setDeciding] = useState(false);
  const selection = useRef<string | null>(null);

  const loadQueue = async () => {
    setLoading(true);
    try {
      const page = await api().knowledgeFindings({ statuses: REVIEW_STATUSES, limit: 50 });
      setItems(page.items);
      setTotal(page.total);
    } catch (failure) {
      console.error('knowledge review queue load failed', failure);
      setError(knowledgeErrorText(failure));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    void loadQueue();
  }, []);

  const select = (finding: Finding) => {
    selection.current = finding.id;
    setSelected(finding);
    setProvenance(null);
    setReason('');
    api()
      .knowledgeProvenance(finding.id)
      .then(
        (found) => selection.current === finding.id && setProvenance(found),
        (failure: unknown) => {
          console.error('knowledge provenance load failed', failure);
          if (selection.current === finding.id) setProvenance({ canonical: null, graph: null });
        },
      );
  };

  const close = () => {
    selection.current = null;
    setSelected(null);
  };

  const decide = async (approve: boolean) => {
    if (!selected) return;
    const id = selected.id;
    const trimmed = reason.trim();
    if (!approve && trimmed === '') {
      setError(REASON_REQUIRED);
      return;
    }
    setError(null);
    setDeciding(true);
    try {
      if (approve) await api().approveKnowledgeFinding(id);
      else await api().rejectKnowledgeFinding(id, trimmed);
      // Another finding may have been opened meanwhile: only the decided one's inspector closes.
      if (selection.current === id) close();
      await Promise.all([loadQueue(), onDecided()]);
    } catch (failure) {
      console.error('knowledge decision failed', failure);
      if (selection.current === id) setError(knowledgeErrorText(failure));
    } finally {
      setDeciding(false);
    }
  };

  return (
    <section className="qm-kn-review" aria-label="Revisar">
      <div className="qm-kn-queue">
        <p className="qm-visually-hidden" aria-live="polite">
          {total} itens na fila
        </p>
        {loading && items.length === 0 ? (
          <p className="qm-row qm-kn-muted" role="status">
            <Loader2 size={14} className="qm-kn-spin" aria-hidden="true" /> carregando a fila…
          </p>
        ) : items.length === 0 ? (
          <EmptyState
            icon={<ShieldCheck size={22} />}
            title="Nada aguardando revisão"
            description="Achados do copiloto e extractions validadas chegam aqui antes de qualquer publicação."
          />
        ) : (
          <ul className="qm-kn-list">
            {items.map((finding) => (
              <li key={finding.id}>
                <button
                  type="button"
                  className={selected?.id === finding.id ? 'qm-kn-finding is-selected' : 'qm-kn-finding'}
                  aria-pressed={selected?.id === finding.id}
                  onClick={() => select(finding)}
                >
                  <span className="qm-kn-statement">{finding.statement}</span>
                  <span className="qm-kn-meta">{findingLine(finding)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <aside className="qm-card qm-kn-inspector" aria-label="Inspetor de evidência">
        {selected ? (
          <div className="qm-stack">
            <div className="qm-row qm-kn-inspector-head">
              <h2>{selected.statement}</h2>
              <Button size="small" variant="ghost" aria-label="Fechar inspetor" onClick={close}>
                <X size={14} aria-hidden="true" />
              </Button>
            </div>
            <dl className="qm-kn-facts">
              <dt>Estado</dt>
              <dd>{selected.status}</dd>
              <dt>Verificação</dt>
              <dd>{verificationLabel(selected.verificationStatus)}</dd>
              <dt>Origem</dt>
              <dd>{selected.graphId ?? '—'}</dd>
            </dl>
            {(provenance?.canonical?.evidence ?? []).map((entry, index) => (
              <div key={index} className="qm-kn-evidence">
                <p className="qm-kn-source">
                  {entry.documentId ?? entry.sourceId}
                  {entry.pageFrom !== null && entry.pageFrom !== undefined && ` · p. ${entry.pageFrom}`}
                  {entry.sectionPath && ` · ${entry.sectionPath}`}
                </p>
                {entry.passage && <blockquote>“{entry.passage}”</blockquote>}
              </div>
            ))}
            {provenance?.graph !== null && provenance?.graph !== undefined && (
              <details className="qm-kn-graph">
                <summary>linhagem no grafo (motor)</summary>
                <pre>{JSON.stringify(provenance.graph, null, 2)}</pre>
              </details>
            )}
            <label className="qm-field">
              <span>Motivo da recusa</span>
              <textarea
                rows={2}
                value={reason}
                placeholder="por que este achado está errado? (obrigatório para recusar)"
                onChange={(event) => setReason(event.target.value)}
              />
            </label>
            {error && (
              <p className="qm-error-line" role="alert">
                {error}
              </p>
            )}
            <div className="qm-row">
              <Button variant="primary" disabled={deciding} onClick={() => void decide(true)}>
                Aprovar
              </Button>
              <Button disabled={deciding || reason.trim() === ''} onClick={() => void decide(false)}>
                Recusar
              </Button>
            </div>
          </div>
        ) : (
          <EmptyState
            title="Selecione um achado"
            description="A evidência — fonte, página, trecho — aparece aqui, junto do estado de verificação."
          />
        )}
      </aside>
    </section>
  );
}

function LibraryTab({ onPublished }: { onPublished: () => Promise<unknown> }) {
  const [publishing, setPublishing] = useState(false);
  const [notice, setNotice] = useState<{ text: string; failed: boolean } | null>(null);

  // A publication reads the library again while the tab's first read may still be on its way: only the newest read
  // is shown, and a library that cannot be read shows as empty.
  const library = useServiceRead(async () => (await api().knowledgeFindings({ statuses: LIBRARY_STATUSES, limit: 50 })).items, {
    onUnauthenticated: null,
    log: 'knowledge library load failed',
    failureText: null,
  });
  const items = library.failed ? NO_FINDINGS : (library.data ?? NO_FINDINGS);

  const publish = async () => {
    setPublishing(true);
    try {
      const publication = await api().publishKnowledge();
      setNotice({
        text: `Publicação ${publication.id} (${publication.itemCount} itens) — acompanhe o estado na fila do worker.`,
        failed: false,
      });
      await library.reload();
      await onPublished();
    } catch (failure) {
      console.error('knowledge publication failed', failure);
      setNotice({ text: knowledgeErrorText(failure), failed: true });
    } finally {
      setPublishing(false);
    }
  };

  return (
    <section className="qm-stack" aria-label="Biblioteca">
      <div className="qm-card qm-row qm-kn-publish">
        <Button variant="primary" disabled={publishing} onClick={() => void publish()}>
          {publishing && <Loader2 size={14} className="qm-kn-spin" aria-hidden="true" />}
          Publicar aprovados
        </Button>
        <span className="qm-kn-muted">só o que um advogado aprovou sai do rascunho para o grafo do escritório.</span>
      </div>
      {notice && (
        <p className={notice.failed ? 'qm-error-line' : 'qm-kn-notice'} role={notice.failed ? 'alert' : 'status'}>
          {notice.text}
        </p>
      )}
      {items.length === 0 ? (
        <EmptyState
          icon={<BookOpen size={22} />}
          title="Nada publicado ainda"
          description="A biblioteca cresce da fila de revisão: approvações viram conhecimento institucional publicado."
        />
      ) : (
        <ul className="qm-kn-list">
          {items.map((finding) => (
            <li key={finding.id} className="qm-card qm-kn-library-item">
              <span className="qm-kn-statement">{finding.statement}</span>
              <span className="qm-kn-meta">{libraryLine(finding)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

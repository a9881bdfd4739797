// The cases screen: the office's cases with their next deadline, import by OAB, add by CNJ, filters and detail.
import { Briefcase, Plus, RefreshCw, Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { ApiError } from '../../../shared/service-request';
import type { CaseRecord, Deadline } from '../../../shared/service-surface';
import { cnjDigits, formatCnj, formatOab, isValidCnj } from '../../format';
import { failureText, importErrorText, INVALID_CNJ, lookupErrorText } from '../../legal-failures';
import { appServices } from '../../service/app-services';
import { useWrittenMeanwhile } from '../../service/use-repeat-while';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession, useProfileStore } from '../../stores/page-stores';
import { CnjField } from '../../ui/cnj-field';
import { Button, EmptyState, SectionLabel, Tabs } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import { CaseCard } from './case-card';
import {
  PAGE_SIZE,
  filtersActive,
  filteredCases,
  sortedCases,
  nextDeadlines,
  pageCount,
  shownPage,
  type CaseSort,
  type DeadlineFilter,
  type StatusFilter,
} from './case-list';
import { caseListFilters, useCaseListFilters } from './filters-store';
import '../../ui/legal.css';

/** How long the source's rate limit keeps the import button waiting. */
export const RATE_LIMIT_WAIT_SECONDS = 30;

const NO_DEADLINES: Deadline[] = [];

type ImportState = { kind: 'idle' } | { kind: 'flight' } | { kind: 'waiting'; seconds: number };
type ImportResult = { imported: number; updated: number; truncated: boolean };
type AddResult = { imported: boolean; cnj: string };

const SORT_CHOICES: readonly [CaseSort, string][] = [
  ['name-asc', 'Nome: A–Z'],
  ['name-desc', 'Nome: Z–A'],
  ['newest', 'Mais recentes (importação)'],
  ['oldest', 'Mais antigos (importação)'],
  ['deadline', 'Prazo mais próximo'],
];
const DEADLINE_CHOICES: readonly [DeadlineFilter, string][] = [
  ['all', 'Todos os prazos'],
  ['overdue', 'Vencidos'],
  ['today', 'Vencem hoje'],
  ['next7', 'Próximos 7 dias'],
  ['none', 'Sem prazo'],
];

export function importResultText({ imported, updated }: ImportResult): string {
  return (
    `Atualização concluída — ${imported} ${imported === 1 ? 'novo caso' : 'novos casos'}, ` +
    `${updated} ${updated === 1 ? 'já estava no Quillmora' : 'já estavam no Quillmora'}.`
  );
}

export function listLabel(listed: number, total: number, active: boolean): string {
  if (active) return `${listed} de ${total} ${total === 1 ? 'caso' : 'casos'} no Quillmora`;
  return total === 1 ? '1 caso no Quillmora' : `${total} casos no Quillmora`;
}

export function CasesScreen() {
  const profile = useProfileStore((s) => s.profile);
  const registration =
    profile?.oabNumber && profile.oabState ? formatOab(profile.oabNumber, profile.oabState) : null;

  const [importState, setImportState] = useState<ImportState>({ kind: 'idle' });
  const [importError, setImportError] = useState<string | null>(null);
  const [importResult, setImportResult] = useState<ImportResult | null>(null);
  const [archivingId, setArchivingId] = useState<string | null>(null);
  const [archiveError, setArchiveError] = useState<string | null>(null);
  const [cnjInput, setCnjInput] = useState('');
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState<string | null>(null);
  const [addResult, setAddResult] = useState<AddResult | null>(null);
  // The guards read refs: two presses within one render must not send two requests.
  const busy = useRef({ importing: false, adding: false, archiving: false });

  // An import and an addition each read the list again, also while the screen's first read or the other's is still on
  // its way: only the newest read is shown, with the archivings and restorations confirmed after it began. The
  // deadlines follow each read of the list; they only add their phrase to the cards, so their failure shows nothing.
  const archived = useWrittenMeanwhile<CaseRecord>();
  const casesRead = useServiceRead(
    async () => {
      const withChanges = archived.begin();
      return withChanges(await appServices().api.listCases());
    },
    {
      onUnauthenticated: endsPageSession,
      log: 'cases load failed',
      failureText: 'Não foi possível carregar os seus casos. Verifique a API e a rede.',
      onEntry: false,
    },
  );
  const deadlinesRead = useServiceRead(() => appServices().api.listDeadlines(), {
    onUnauthenticated: endsPageSession,
    log: 'deadlines load failed',
    failureText: null,
    onEntry: false,
  });
  const cases = casesRead.data;
  const deadlines = deadlinesRead.data ?? NO_DEADLINES;
  const loadError = casesRead.error;
  const { reload: readCases } = casesRead;
  const { reload: readDeadlines } = deadlinesRead;
  const load = useCallback(async () => {
    await readCases();
    await readDeadlines();
  }, [readCases, readDeadlines]);

  useEffect(() => {
    void load();
  }, [load]);

  // The wait after a rate limit counts down once a second; leaving the screen ends it.
  const waiting = importState.kind === 'waiting';
  useEffect(() => {
    if (!waiting) return;
    const timer = setInterval(() => {
      setImportState((state) =>
        state.kind !== 'waiting' || state.seconds <= 1 ? { kind: 'idle' } : { kind: 'waiting', seconds: state.seconds - 1 },
      );
    }, 1000);
    return () => clearInterval(timer);
  }, [waiting]);

  const importCases = async () => {
    if (busy.current.importing || importState.kind !== 'idle' || !registration) return;
    busy.current.importing = true;
    setImportState({ kind: 'flight' });
    setImportError(null);
    setImportResult(null);
    let next: ImportState = { kind: 'idle' };
    try {
      setImportResult(await appServices().api.importCasesFromOab());
      await load();
    } catch (error) {
      if (error instanceof ApiError && error.code === 'provider_rate_limited' && !error.isUnauthenticated) {
        next = { kind: 'waiting', seconds: RATE_LIMIT_WAIT_SECONDS };
      } else {
        setImportError(failureText(error, importErrorText, 'case import failed'));
      }
    } finally {
      busy.current.importing = false;
      setImportState(next);
    }
  };

  const addCase = async (event: FormEvent) => {
    event.preventDefault();
    if (busy.current.adding) return;
    const typed = cnjInput.trim();
    if (!isValidCnj(typed)) {
      setAddError(INVALID_CNJ);
      return;
    }
    busy.current.adding = true;
    setAdding(true);
    setAddError(null);
    setAddResult(null);
    try {
      setAddResult(await appServices().api.importCaseByCnj(cnjDigits(typed) as string));
      setCnjInput('');
      await load();
    } catch (error) {
      setAddError(failureText(error, lookupErrorText, 'case addition failed'));
    } finally {
      busy.current.adding = false;
      setAdding(false);
    }
  };

  const toggleArchive = async (record: CaseRecord) => {
    if (busy.current.archiving) return;
    busy.current.archiving = true;
    setArchivingId(record.id);
    setArchiveError(null);
    try {
      const { api } = appServices();
      const changed = record.archivedAt === null ? await api.archiveCase(record.id) : await api.restoreCase(record.id);
      archived.note(changed);
      casesRead.update((list) => list?.map((item) => (item.id === changed.id ? changed : item)) ?? list);
    } catch (error) {
      if (!endsPageSession(error)) {
        console.error('case archive failed', error);
        setArchiveError('Não foi possível alterar o status do caso. Verifique a API e a rede.');
      }
    } finally {
      busy.current.archiving = false;
      setArchivingId(null);
    }
  };

  const hasCases = cases !== null && cases.length > 0;
  const importLabel =
    importState.kind === 'flight'
      ? 'Atualizando…'
      : importState.kind === 'waiting'
        ? `Aguarde ${importState.seconds} s`
        : 'Atualizar Processos';

  return (
    <ScreenPage view="cases">
      <div className="qm-legal-column qm-stack">
        <div className="qm-card qm-cases-source">
          {registration ? (
            <p>
              A fonte é consultada pela sua inscrição na OAB: <span className="qm-mono">{registration}</span>
            </p>
          ) : (
            <p>
              Nenhuma inscrição na OAB foi encontrada no seu perfil — conclua o onboarding para importar os seus casos,
              ou adicione um processo pelo número abaixo.
            </p>
          )}
          <Button
            variant={hasCases ? 'secondary' : 'primary'}
            disabled={importState.kind !== 'idle' || !registration}
            onClick={() => void importCases()}
          >
            <RefreshCw size={15} aria-hidden="true" />
            {importLabel}
          </Button>
        </div>

        <form className="qm-legal-form" onSubmit={(event) => void addCase(event)}>
          <CnjField
            value={cnjInput}
            onChange={setCnjInput}
            placeholder="Número do processo — 0000000-00.0000.0.00.0000"
            label="Número do processo (CNJ) para adicionar um caso"
            disabled={adding}
          />
          <Button type="submit" disabled={adding}>
            <Plus size={15} aria-hidden="true" />
            {adding ? 'Buscando…' : 'Adicionar caso'}
          </Button>
        </form>

        {addError && (
          <p className="qm-legal-alert" role="alert">
            {addError}
          </p>
        )}
        {addResult && (
          <p className="qm-legal-success" role="status">
            {addResult.imported
              ? 'Caso adicionado — o processo entrou com as partes e as movimentações que a fonte trouxe.'
              : 'Caso atualizado — as partes e as movimentações da fonte foram relidas para este processo.'}{' '}
            <span className="qm-mono">{formatCnj(addResult.cnj)}</span>
          </p>
        )}
        {importState.kind === 'flight' && (
          <p className="qm-legal-note" role="status">
            Buscando os processos na fonte processual. Quando a fonte está sob limite de consultas, a busca espera e
            retenta — a resposta pode levar até um minuto.
          </p>
        )}
        {importState.kind === 'waiting' && (
          <p className="qm-legal-warning" role="status">
            A fonte limitou as consultas agora. Aguarde {importState.seconds} s para tentar de novo.
          </p>
        )}
        {importError && (
          <p className="qm-legal-alert" role="alert">
            {importError}
          </p>
        )}
        {importResult && (
          <div className="qm-stack qm-legal-tight">
            <p className="qm-legal-success" role="status">
              {importResultText(importResult)}
            </p>
            {importResult.truncated && (
              <p className="qm-legal-warning">
                A fonte tem mais processos do que esta busca coletou — a lista acima está limitada às primeiras
                páginas.
              </p>
            )}
          </div>
        )}
        {loadError && (
          <p className="qm-legal-alert" role="alert">
            {loadError}
          </p>
        )}
        {archiveError && (
          <p className="qm-legal-alert" role="alert">
            {archiveError}
          </p>
        )}

        {cases === null ? (
          <p className="qm-muted">Carregando os seus casos…</p>
        ) : cases.length === 0 ? (
          <EmptyState
            icon={<Briefcase size={20} />}
            title="Importe os seus processos pela OAB, ou adicione um pelo número"
            description={
              registration
                ? 'O Quillmora busca na fonte processual os processos em que você atua e os guarda como casos do escritório — clique em Atualizar Processos. Para um processo específico, digite o número dele (CNJ) acima e clique em Adicionar caso. Repetir nunca duplica, e cada caso guarda as partes e as movimentações que a fonte trouxe.'
                : 'Conclua o onboarding com o seu número de inscrição para que o Quillmora importe os seus casos da fonte processual — ou adicione um processo específico digitando o número dele (CNJ) acima.'
            }
          />
        ) : (
          <CaseList cases={cases} deadlines={deadlines} archivingId={archivingId} onArchive={toggleArchive} />
        )}
      </div>
    </ScreenPage>
  );
}

function Choice<K extends string>({
  label,
  value,
  choices,
  onChange,
}: {
  label: string;
  value: K;
  choices: readonly [K, string][];
  onChange: (value: K) => void;
}) {
  return (
    <label className="qm-legal-select">
      <span>{label}</span>
      <select value={value} onChange={(event) => onChange(event.target.value as K)}>
        {choices.map(([key, text]) => (
          <option key={key} value={key}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function CaseList({
  cases,
  deadlines,
  archivingId,
  onArchive,
}: {
  cases: CaseRecord[];
  deadlines: Deadline[];
  archivingId: string | null;
  onArchive: (record: CaseRecord) => void;
}) {
  const status = useCaseListFilters((s) => s.status);
  const deadline = useCaseListFilters((s) => s.deadline);
  const sort = useCaseListFilters((s) => s.sort);
  const search = useCaseListFilters((s) => s.search);
  const storedPage = useCaseListFilters((s) => s.page);
  const { setStatus, setDeadline, setSort, setSearch, setPage, clearFilters } = caseListFilters.getState();

  const next = useMemo(() => nextDeadlines(deadlines), [deadlines]);
  const sorted = useMemo(() => sortedCases(cases, next, sort), [cases, next, sort]);
  const listed = useMemo(
    () => filteredCases(sorted, next, { status, deadline, search }),
    [sorted, next, status, deadline, search],
  );
  const counts = useMemo(() => {
    const archived = cases.reduce((n, record) => n + (record.archivedAt === null ? 0 : 1), 0);
    return { all: cases.length, active: cases.length - archived, archived };
  }, [cases]);
  const active = filtersActive({ status, deadline, sort, search });
  const pages = pageCount(listed.length);
  const page = shownPage(storedPage, pages);
  const shown = listed.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);

  const tabs: { key: StatusFilter; label: string; count: number }[] = [
    { key: 'all', label: 'Todos', count: counts.all },
    { key: 'active', label: 'Ativos', count: counts.active },
    { key: 'archived', label: 'Arquivados', count: counts.archived },
  ];

  return (
    <div className="qm-stack">
      <div className="qm-cases-filters">
        <label className="qm-legal-search">
          <Search size={15} aria-hidden="true" />
          <input
            type="search"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Buscar por nome ou número do processo…"
            aria-label="Buscar casos por nome ou número do processo"
          />
        </label>
        <Choice label="Ordenar por" value={sort} choices={SORT_CHOICES} onChange={setSort} />
        <Choice label="Filtrar por prazo" value={deadline} choices={DEADLINE_CHOICES} onChange={setDeadline} />
        {active && (
          <Button variant="ghost" size="small" onClick={clearFilters}>
            Limpar filtros
          </Button>
        )}
      </div>
      <Tabs tabs={tabs} selected={status} onSelect={setStatus} label="Status dos casos" />

      {listed.length === 0 ? (
        <EmptyState
          icon={<Search size={20} />}
          title="Nenhum processo encontrado"
          description="Nenhum caso combina a busca e os filtros atuais. Limpe os filtros para ver todos os seus casos de novo."
        >
          <Button onClick={clearFilters}>Limpar filtros</Button>
        </EmptyState>
      ) : (
        <>
          <SectionLabel>{listLabel(listed.length, cases.length, active)}</SectionLabel>
          <ul className="qm-case-list">
            {shown.map((record) => (
              <CaseCard
                key={record.id}
                record={record}
                next={next.get(record.id)}
                archiving={archivingId === record.id}
                onArchive={onArchive}
              />
            ))}
          </ul>
          {pages > 1 && (
            <nav className="qm-legal-pager" aria-label="Paginação dos casos">
              <Button size="small" disabled={page <= 1} onClick={() => setPage(page - 1)}>
                Anterior
              </Button>
              <span>
                Página {page} de {pages}
              </span>
              <Button size="small" disabled={page >= pages} onClick={() => setPage(page + 1)}>
                Próxima
              </Button>
            </nav>
          )}
        </>
      )}
    </div>
  );
}

// The deadlines screen: the analysis of deadlines and their editor.
import { Pencil, RefreshCw, Search } from 'lucide-react';
import { useMemo, useRef, useState } from 'react';
import { ApiError } from '../../../shared/service-request';
import type { Deadline, DeadlineAnalysis } from '../../../shared/service-surface';
import { formatCnj, shownText } from '../../format';
import { appServices } from '../../service/app-services';
import { useServiceRead } from '../../service/use-service-read';
import { endsPageSession } from '../../stores/page-stores';
import { Button, EmptyState } from '../../ui/primitives';
import { ScreenPage } from '../../ui/screen-page';
import '../../ui/legal.css';
import { GROUPS, MAX_DEADLINE_DAYS, editorValue, groupOf, tagOf, type GroupKey } from './deadline-rules';

/** How often a running analysis's status is asked. */
const ANALYSIS_POLL_MS = 2500;

export function progressText(status: DeadlineAnalysis): string {
  const failed = status.failed > 0 ? `, ${status.failed} falharam` : '';
  return status.running
    ? `Analisando a base: ${status.analyzed}/${status.total} processos consultados${failed} — ${status.detected} prazos encontrados até agora. Pode levar alguns minutos; pode fechar esta tela sem medo, a análise continua do lado do servidor.`
    : `Análise concluída: ${status.analyzed}/${status.total} processos lidos${failed}, ${status.detected} prazos novos.`;
}

/** The line under a deadline's description, after its tag. */
export function deadlineLine(deadline: Deadline): string {
  const due = deadline.dueDate ? `vencimento ${deadline.dueDate} · ` : '';
  const cnj = formatCnj(deadline.cnj);
  const published = deadline.movementDate ? ` · publicação ${deadline.movementDate}` : '';
  // The case's title without its direction controls: an override in it would turn the number after it around.
  return `${due}${shownText(deadline.caseTitle ?? `Processo ${cnj}`)} · ${cnj}${published}`;
}

function Intro() {
  return (
    <p>
      Cada análise consulta <strong>todos os processos da base</strong> na fonte e separa por urgência: urgentes vencem
      em até 7 dias ou já venceram. Tudo nasce confirmado — o <strong>Editar</strong> existe para corrigir o que o
      detector errar. O termo inicial é a publicação e o vencimento conta em <strong>dias úteis</strong>, pulando fins
      de semana, feriados nacionais e o recesso (20/12–31/1); a contagem só é em dias corridos quando a movimentação diz
      "corridos". Feriados estaduais/municipais e pontos facultativos não estão no calendário — corrija com o{' '}
      <strong>Editar</strong>.
    </p>
  );
}

function DeadlineEditor({
  deadline,
  onSave,
  onCancel,
}: {
  deadline: Deadline;
  onSave: (days: number | null) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(deadline.days === null ? '' : String(deadline.days));
  const [unreadable, setUnreadable] = useState(false);
  const value = editorValue(text, unreadable);
  const inputId = `deadline-days-${deadline.id}`;
  return (
    <div className="qm-deadline-editor">
      <label className="qm-field" htmlFor={inputId}>
        Dias do prazo
        <input
          id={inputId}
          type="number"
          min={1}
          max={MAX_DEADLINE_DAYS}
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            setUnreadable(event.target.validity.badInput);
          }}
        />
      </label>
      <Button variant="primary" size="small" disabled={!value.valid} onClick={() => onSave(value.days)}>
        Salvar correção
      </Button>
      <Button size="small" onClick={() => onSave(null)}>
        Não é um prazo (descartar)
      </Button>
      <Button variant="ghost" size="small" onClick={onCancel}>
        Cancelar
      </Button>
    </div>
  );
}

export function DeadlinesScreen() {
  const [error, setError] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const starting = useRef(false);
  const saving = useRef(false);

  // The list is read again after each correction, at the analysis's end and on a retry, without waiting for a read
  // already on its way: only the newest read is shown. The screen's one alert tells what failed last, this list, the
  // analysis's start or a correction, and a list read that answers takes it away.
  const list = useServiceRead(() => appServices().api.listDeadlines(), {
    onUnauthenticated: endsPageSession,
    log: 'deadlines load failed',
    failureText: () => {
      setError('Não foi possível carregar os prazos. Verifique a API e a rede.');
      return null;
    },
    taken: () => setError(null),
  });
  const deadlines = list.data;
  const load = list.reload;

  // The analysis runs in the service; its status is asked every interval while it runs, one question at a time, and
  // only while the screen is shown (leaving stops the questions, not the analysis). A question that fails is silent:
  // the next one follows. A start is newer than any question still on its way.
  const analysis = useServiceRead(() => appServices().api.analyzeDeadlinesStatus(), {
    onUnauthenticated: null,
    log: null,
    failureText: null,
    onEntry: false,
    repeatWhile: (status) => status.running,
    intervalMs: ANALYSIS_POLL_MS,
    taken: (status) => {
      if (!status.running) void load();
    },
  });
  const status = analysis.data;

  const startAnalysis = async () => {
    if (starting.current) return;
    starting.current = true;
    setError(null);
    try {
      const answer = await appServices().api.analyzeDeadlines();
      analysis.show(answer);
      if (!answer.running) void load();
    } catch (failure) {
      if (!endsPageSession(failure)) {
        console.error('deadline analysis start failed', failure);
        setError('Não foi possível iniciar a análise. Tente de novo.');
      }
    } finally {
      starting.current = false;
    }
  };

  const save = async (deadline: Deadline, days: number | null) => {
    if (saving.current) return;
    saving.current = true;
    const { api } = appServices();
    try {
      if (days === null) await api.discardDeadline(deadline.id);
      else await api.editDeadline(deadline.id, days);
      setEditingId(null);
      void load();
    } catch (failure) {
      // The editor stays open with what was typed, so the correction can be sent again.
      if (!endsPageSession(failure)) {
        console.error('deadline correction failed', failure);
        setError(
          failure instanceof ApiError && failure.status === 400 && failure.message.trim() !== ''
            ? failure.message
            : 'Não foi possível salvar a correção. Tente de novo.',
        );
      }
    } finally {
      saving.current = false;
    }
  };

  const running = status?.running === true;
  const grouped = useMemo(() => {
    const groups = new Map<GroupKey, Deadline[]>(GROUPS.map((group) => [group.key, []]));
    for (const deadline of deadlines ?? []) groups.get(groupOf(deadline))?.push(deadline);
    return groups;
  }, [deadlines]);

  return (
    <ScreenPage view="deadlines">
      <div className="qm-legal-column is-wide qm-stack">
        <div className="qm-deadlines-intro">
          <Intro />
          <Button variant="primary" disabled={running} onClick={() => void startAnalysis()}>
            <Search size={15} aria-hidden="true" />
            {running ? 'Analisando…' : 'Analisar prazos'}
          </Button>
        </div>
        {status && (running || status.finishedAt) && (
          <p className={running ? 'qm-legal-note' : 'qm-legal-success'} role="status">
            {progressText(status)}
          </p>
        )}
        {error && (
          <div className="qm-stack qm-legal-tight" style={{ alignItems: 'flex-start' }}>
            <p className="qm-legal-alert" role="alert">
              {error}
            </p>
            <Button onClick={() => void load()}>
              <RefreshCw size={15} aria-hidden="true" />
              Tentar de novo
            </Button>
          </div>
        )}
        {deadlines === null && !error && <p className="qm-muted">Carregando os prazos…</p>}
        {deadlines?.length === 0 && !error && !running && (
          <EmptyState
            icon={<Search size={20} />}
            title="Nenhum prazo ainda"
            description="Rode a análise: todos os seus processos importados são consultados na fonte e as movimentações que mencionam prazo aparecem aqui, separadas por urgência."
          />
        )}
        {GROUPS.map((group) => {
          const members = grouped.get(group.key) ?? [];
          if (members.length === 0) return null;
          const urgent = group.key === 'urgent';
          return (
            <section key={group.key} className="qm-deadline-group" data-group={group.key}>
              <h3>
                {group.title}{' '}
                <span>
                  ({members.length} — {group.hint})
                </span>
              </h3>
              <ul className="qm-legal-entries">
                {members.map((deadline) => (
                  <li key={deadline.id} className="qm-legal-entry" data-deadline={deadline.id}>
                    <p className={urgent ? 'qm-deadline-description' : 'qm-deadline-description is-clamped'}>
                      {deadline.description}
                    </p>
                    <p className="qm-deadline-line">
                      <span className={urgent ? 'qm-deadline-tag is-urgent' : 'qm-deadline-tag'}>{tagOf(deadline)}</span>{' '}
                      {deadlineLine(deadline)}
                    </p>
                    {editingId === deadline.id ? (
                      <DeadlineEditor
                        deadline={deadline}
                        onSave={(days) => void save(deadline, days)}
                        onCancel={() => setEditingId(null)}
                      />
                    ) : (
                      <Button size="small" variant="ghost" className="qm-deadline-edit" onClick={() => setEditingId(deadline.id)}>
                        <Pencil size={14} aria-hidden="true" />
                        Editar
                      </Button>
                    )}
                  </li>
                ))}
              </ul>
            </section>
          );
        })}
      </div>
    </ScreenPage>
  );
}

// The desktop-session cards of the conversations: the assistant's request to act on the lawyer's computer, with
// the scope the lawyer grants, and the live view of a running session with its controls.
import { MonitorSmartphone } from 'lucide-react';
import { useId, useState } from 'react';
import { shownText } from '../format';
import type { DesktopSessionRequest, DesktopSessionView } from '../stores/desktop-sessions-slice';
import { pageStores } from '../stores/page-stores';
import { Badge, Button, type Tone } from '../ui/primitives';
import {
  clockTime,
  domainsOf,
  durationLabel,
  lifecycleLabel,
  nearestDuration,
  outcomeLabel,
  positiveWhole,
  sessionDurationChoices,
  stepDetail,
  stepLabel,
  toolLabelOf,
} from './labels';
import './cards.css';

export const REQUEST_TEXTS = {
  heading: 'Autorização de acesso ao computador',
  intro:
    'O agente pediu acesso ao seu computador. Escolha as janelas que ele pode ler, e ajuste os limites da sessão antes de aprovar. Nada é executado sem a sua autorização.',
  noWindows: 'Nenhuma janela listada — recuse e peça novamente com o computador aberto.',
  domains: 'Domínios permitidos (separados por vírgula; opcional)',
  domainsPlaceholder: 'p.ex. pje.tjsp.jus.br, esaj.tjsp.jus.br',
  duration: 'Duração da sessão',
  rounds: 'Máximo de chamadas',
  fullscreen: 'Ver a tela inteira',
  fullscreenNote:
    'Se você autorizar, o modelo de visão receberá um quadro da sua tela inteira — pode conter dados de outras janelas. Sem esta opção, o agente só enxerga as janelas que você conceder acima.',
  frames: 'Quadros de visão (capturas de pixels; opcional)',
  approve: 'Aprovar sessão',
  refuse: 'Recusar',
  scopeNote: 'O agente só enxerga o que você conceder.',
  approved: 'Sessão autorizada — o agente opera o computador apenas dentro do escopo concedido.',
  refused: 'Sessão recusada — nenhuma janela do seu computador será lida.',
  expired: 'O pedido de autorização expirou sem resposta — nenhuma sessão foi concedida.',
} as const;

export function windowLabel(window: { app: string; title: string | null }): string {
  const app = window.app.trim() || 'Janela';
  return window.title?.trim() ? `${app} — ${window.title}` : app;
}

export function SessionRequestCard({ request }: { request: DesktopSessionRequest }) {
  const id = useId();
  const [chosen, setChosen] = useState<ReadonlySet<number>>(new Set());
  const [domains, setDomains] = useState('');
  const [duration, setDuration] = useState(() => nearestDuration(request.defaults.durationMs));
  const [rounds, setRounds] = useState(String(request.defaults.maxRounds));
  const [fullscreen, setFullscreen] = useState(false);
  const [frames, setFrames] = useState(request.defaults.visionFrames === undefined ? '' : String(request.defaults.visionFrames));
  const pending = request.status === 'pending';
  const maxRounds = positiveWhole(rounds);
  const visionFrames = frames.trim() === '' ? undefined : positiveWhole(frames);
  const canApprove = chosen.size > 0 && maxRounds !== null && visionFrames !== null;

  const toggle = (windowId: number) =>
    setChosen((old) => {
      const next = new Set(old);
      if (next.has(windowId)) next.delete(windowId);
      else next.add(windowId);
      return next;
    });

  const respond = (approved: boolean) => {
    const store = pageStores().workspace.getState();
    if (!approved) {
      void store.respondSessionRequest(request.requestId, false);
      return;
    }
    if (!canApprove || maxRounds === null || visionFrames === null) return;
    void store.respondSessionRequest(request.requestId, true, {
      windowIds: request.windows.filter((w) => chosen.has(w.window_id)).map((w) => w.window_id),
      domains: domainsOf(domains),
      durationMs: duration,
      maxRounds,
      fullscreen,
      ...(visionFrames === undefined ? {} : { visionFrames }),
    });
  };

  const statusLine =
    request.error ??
    (request.status === 'approved'
      ? REQUEST_TEXTS.approved
      : request.status === 'refused'
        ? REQUEST_TEXTS.refused
        : REQUEST_TEXTS.expired);

  return (
    <article className="qm-session-card" aria-labelledby={`${id}-heading`} data-session-request={request.status}>
      <h3 id={`${id}-heading`}>
        <MonitorSmartphone size={15} aria-hidden="true" /> {REQUEST_TEXTS.heading}
      </h3>
      <p className="qm-session-intro">{REQUEST_TEXTS.intro}</p>
      <fieldset className="qm-session-windows" disabled={!pending}>
        <legend>
          Janelas concedidas ({chosen.size} de {request.windows.length})
        </legend>
        {request.windows.length === 0 ? (
          <p className="qm-muted">{REQUEST_TEXTS.noWindows}</p>
        ) : (
          request.windows.map((window) => (
            <label key={window.window_id} className="qm-session-check">
              <input type="checkbox" checked={chosen.has(window.window_id)} onChange={() => toggle(window.window_id)} />
              <span dir="auto">{shownText(windowLabel(window))}</span>
              {!window.available && <Badge tone="warning">fora da tela</Badge>}
            </label>
          ))
        )}
      </fieldset>
      <fieldset className="qm-session-limits" disabled={!pending}>
        <label className="qm-field is-wide">
          {REQUEST_TEXTS.domains}
          <input value={domains} placeholder={REQUEST_TEXTS.domainsPlaceholder} onChange={(e) => setDomains(e.target.value)} />
        </label>
        <label className="qm-field">
          {REQUEST_TEXTS.duration}
          <select value={duration} onChange={(e) => setDuration(Number(e.target.value))}>
            {sessionDurationChoices.map((choice) => (
              <option key={choice} value={choice}>
                {durationLabel(choice)}
              </option>
            ))}
          </select>
        </label>
        <label className="qm-field">
          {REQUEST_TEXTS.rounds}
          <input type="number" min={1} max={100} step={1} value={rounds} onChange={(e) => setRounds(e.target.value)} />
        </label>
        <label className="qm-field">
          {REQUEST_TEXTS.frames}
          <input
            type="number"
            min={1}
            max={50}
            step={1}
            value={frames}
            placeholder={request.defaults.visionFrames === undefined ? 'padrão do servidor' : String(request.defaults.visionFrames)}
            onChange={(e) => setFrames(e.target.value)}
          />
        </label>
        <label className="qm-session-check is-wide">
          <input type="checkbox" checked={fullscreen} onChange={(e) => setFullscreen(e.target.checked)} />
          <span>{REQUEST_TEXTS.fullscreen}</span>
        </label>
        <p className="qm-session-note is-wide">{REQUEST_TEXTS.fullscreenNote}</p>
      </fieldset>
      {pending ? (
        <>
          {request.error && (
            <p className="qm-error-line" role="alert">
              {request.error}
            </p>
          )}
          <div className="qm-row">
            <Button variant="primary" disabled={!canApprove || request.answering} onClick={() => respond(true)}>
              {REQUEST_TEXTS.approve}
            </Button>
            <Button disabled={request.answering} onClick={() => respond(false)}>
              {REQUEST_TEXTS.refuse}
            </Button>
            <span className="qm-session-note">{REQUEST_TEXTS.scopeNote}</span>
          </div>
        </>
      ) : (
        <p className={`qm-session-status is-${request.status}`} role="status">
          {statusLine}
        </p>
      )}
    </article>
  );
}

const LIFECYCLE_TONES: Readonly<Record<string, Tone>> = {
  active: 'success',
  paused: 'warning',
  taken_over: 'info',
  closed: 'neutral',
};

export const MONITOR_TEXTS = {
  heading: 'Sessão ao vivo no seu computador',
  agent: 'Agente: Assistente do Quilla',
  awaiting: 'Aguardando sua aprovação',
  liveFrame: 'Quadro ao vivo',
  nothingYet: 'Nenhuma ação executada até agora — o agente está planejando.',
  report: 'Histórico de ações — registro da sessão',
  history: 'Histórico de ações',
  lost: 'O computador não recebeu o comando — o controle já vale pela ponte, e a máquina alcança esse estado quando reconectar.',
  stopNote: 'O stop interrompe na hora: nenhuma ação nova roda depois dele.',
} as const;

export function SessionMonitorCard({
  view,
  taskLabel,
  parkedApproval,
}: {
  view: DesktopSessionView;
  taskLabel: string | null;
  parkedApproval: boolean;
}) {
  const id = useId();
  const control = (action: 'pause' | 'resume' | 'takeover' | 'stop') =>
    void pageStores().workspace.getState().respondDesktopSessionControl(action);
  const known = view.lifecycle in LIFECYCLE_TONES ? view.lifecycle : 'active';
  const closed = view.lifecycle === 'closed';
  const vision =
    view.framesUsed !== undefined && view.visionFrames !== undefined
      ? `Visão: ${view.framesUsed} de ${view.visionFrames} quadros de pixels`
      : null;
  const screen = view.fullscreen === undefined ? null : `tela inteira: ${view.fullscreen ? 'concedida' : 'não concedida'}`;
  const showReport = closed && (view.report?.length ?? 0) > 0;
  const kindLabel = (kind: string) => (kind === 'action' ? 'ação' : 'leitura');

  return (
    <article className="qm-session-card is-monitor" aria-labelledby={`${id}-heading`} data-session-view={view.lifecycle}>
      <h3 id={`${id}-heading`}>
        <MonitorSmartphone size={15} aria-hidden="true" /> {MONITOR_TEXTS.heading}
      </h3>
      <div className="qm-row qm-session-meta">
        <Badge tone={LIFECYCLE_TONES[known]}>{lifecycleLabel(view.lifecycle)}</Badge>
        <span>{MONITOR_TEXTS.agent}</span>
        {parkedApproval && <Badge tone="gold">{MONITOR_TEXTS.awaiting}</Badge>}
      </div>
      {taskLabel && <p className="qm-session-line">Tarefa: {taskLabel}</p>}
      <p className="qm-session-line">
        {view.roundsUsed} de {view.maxRounds} chamadas · término previsto {clockTime(view.deadlineAt)}
      </p>
      {(vision || screen) && <p className="qm-session-line">{[vision, screen].filter(Boolean).join(' · ')}</p>}
      <section className="qm-session-frame" aria-label={MONITOR_TEXTS.liveFrame}>
        <h4>{MONITOR_TEXTS.liveFrame}</h4>
        {view.lastAction ? (
          <>
            <p>
              {toolLabelOf(view.lastAction.tool)} ({kindLabel(view.lastAction.kind)} · {outcomeLabel(view.lastAction.state)})
            </p>
            {view.lastAction.digest && <p className="qm-session-digest">{view.lastAction.digest}</p>}
          </>
        ) : (
          <p className="qm-muted">{MONITOR_TEXTS.nothingYet}</p>
        )}
      </section>
      {showReport ? (
        <section className="qm-session-history">
          <h4>{MONITOR_TEXTS.report}</h4>
          <ol>
            {(view.report ?? []).map((step, index) => (
              <li key={index}>
                <span className="qm-mono">{clockTime(step.created_at)}</span> {stepLabel(step)} ·{' '}
                {step.agent === 'lawyer' ? 'advogado' : 'agente'} · {stepDetail(step)}
              </li>
            ))}
          </ol>
        </section>
      ) : (
        (view.trail.length > 0 || view.history.length > 0) && (
          <section className="qm-session-history">
            <h4>{MONITOR_TEXTS.history}</h4>
            <ol>
              {view.trail.map((entry, index) => (
                <li key={`t${index}`}>
                  {toolLabelOf(entry.tool)} — {kindLabel(entry.kind)} · {outcomeLabel(entry.state)}
                </li>
              ))}
              {view.history.map((step, index) => (
                <li key={`h${index}`}>
                  {stepLabel(step)} — {stepDetail(step)}
                </li>
              ))}
            </ol>
          </section>
        )
      )}
      {view.error ? (
        <p className="qm-error-line" role="alert">
          {view.error}
        </p>
      ) : (
        view.desktopDelivery === 'lost' && <p className="qm-session-note">{MONITOR_TEXTS.lost}</p>
      )}
      <div className="qm-row qm-session-controls">
        <Button
          size="small"
          aria-label="Pausar sessão"
          disabled={closed || view.lifecycle === 'paused' || view.lifecycle === 'taken_over'}
          onClick={() => control('pause')}
        >
          Pausar
        </Button>
        <Button
          size="small"
          aria-label="Retomar sessão"
          disabled={closed || view.lifecycle === 'active'}
          onClick={() => control('resume')}
        >
          Retomar
        </Button>
        <Button
          size="small"
          title="Assumir o controle"
          disabled={closed || view.lifecycle === 'taken_over'}
          onClick={() => control('takeover')}
        >
          Assumir controle
        </Button>
        <Button size="small" variant="dark" title="Parar tudo" onClick={() => control('stop')}>
          Parar tudo — imediato
        </Button>
      </div>
      <p className="qm-session-note">{MONITOR_TEXTS.stopNote}</p>
    </article>
  );
}

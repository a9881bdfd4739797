// The in-call assistant the shell keeps above every screen: a round launcher while closed, and while open (⌥ Espaço)
// a small panel that starts and stops a recording, shows its live transcript and follows the minutes being written.
import { AudioLines, Minimize2, ScreenShare } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { inDesktopHost } from '../../host';
import { viewRoute } from '../../routes';
import { pageStores, useWorkspaceStore } from '../../stores/page-stores';
import { KeyCap } from '../../ui/primitives';
import { LiveLineRow, ModelFailure, ModelProgressBar, modelAmount, useRecordingTitle } from './live-parts';
import { formatClock, modelMissing } from './meetings-model';
import { meetingsStore, useMeetingsStore } from './page-meetings';
import './meetings.css';

export function CallOverlay({ open, close }: { open: boolean; close: () => void }) {
  if (!open) return <CallAssistantLauncher />;
  return <CallAssistantPanel close={close} />;
}

export function CallAssistantLauncher() {
  return (
    <button
      type="button"
      className="qm-call-launcher"
      aria-label="Abrir assistente Quilla (⌥ Espaço)"
      title="Assistente Quilla · ⌥ Espaço"
      onClick={() => pageStores().workspace.getState().toggleOverlay()}
    >
      <AudioLines size={22} aria-hidden="true" />
    </button>
  );
}

export function CallAssistantPanel({ close }: { close: () => void }) {
  const screenshare = useWorkspaceStore((s) => s.overlay.screenshare);
  const notice = useMeetingsStore((s) => s.notice);

  useEffect(() => {
    void meetingsStore().getState().sync();
  }, []);

  return (
    <div
      className={screenshare ? 'qm-call-panel is-screenshare' : 'qm-call-panel'}
      role="dialog"
      aria-label="Assistente Quilla"
    >
      <header className="qm-call-head">
        <span className="qm-call-brand">Quilla</span>
        <span className="qm-call-role">· copiloto em call</span>
        <span className="qm-call-head-tools">
          <button
            type="button"
            className={screenshare ? 'qm-call-icon is-on' : 'qm-call-icon'}
            aria-label="Modo compartilhamento de tela"
            aria-pressed={screenshare}
            title="Modo compartilhamento de tela"
            onClick={() => pageStores().workspace.getState().toggleScreenshare()}
          >
            <ScreenShare size={15} aria-hidden="true" />
          </button>
          <button type="button" className="qm-call-icon" aria-label="Recolher (Esc)" title="Recolher (Esc)" onClick={close}>
            <Minimize2 size={15} aria-hidden="true" />
          </button>
        </span>
      </header>
      <div className="qm-call-body">
        <PanelBody />
      </div>
      {notice && (
        <p className="qm-call-notice" role="status">
          {notice}
        </p>
      )}
      {screenshare ? (
        <p className="qm-call-foot">
          Aparência compacta durante o compartilhamento. A exclusão de captura por terceiros não é garantida pela
          plataforma.
        </p>
      ) : (
        <p className="qm-call-foot">
          <KeyCap dark>⌥</KeyCap> <KeyCap dark>Espaço</KeyCap> alterna · <KeyCap dark>Esc</KeyCap> recolhe
        </p>
      )}
    </div>
  );
}

function PanelBody() {
  const status = useMeetingsStore((s) => s.status);
  const pendingMinutesFor = useMeetingsStore((s) => s.pendingMinutesFor);
  const lastReadyId = useMeetingsStore((s) => s.lastReadyId);
  const modelState = useMeetingsStore((s) => s.model?.state ?? null);

  if (!inDesktopHost) {
    return (
      <div className="qm-call-text">
        <strong>A captura de áudio acontece no app de desktop.</strong>
        <p>
          No navegador nenhuma reunião é gravada ou transcrita — abra o Quillmora no desktop para usar o assistente em
          call.
        </p>
      </div>
    );
  }
  if (pendingMinutesFor) {
    return (
      <div className="qm-call-text" aria-live="polite">
        <strong>Finalizando a transcrição e gerando a ata…</strong>
        <p>O áudio fica no seu computador; só o texto da transcrição vai para a geração da ata.</p>
      </div>
    );
  }
  if (status?.activeId) return <Recording activeId={status.activeId} />;
  if (lastReadyId) return <MinutesReady id={lastReadyId} />;
  if (!status) return <p className="qm-call-text">Verificando o gravador…</p>;
  if (status.engineAvailable) return <StartRecording />;
  // While the speech model is missing its card comes before the recorder's error, which would only say so and leave
  // no way to fetch the model from here; any other reason the recorder gives is shown as it is.
  if (modelMissing(modelState)) return <ModelCard />;
  if (status.engineError) return <p className="qm-call-text">O gravador não está disponível: {status.engineError}</p>;
  return <ModelCard />;
}

function useClock(startedAt: string | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!startedAt) return undefined;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [startedAt]);
  if (!startedAt) return 0;
  return Math.max(0, now - Date.parse(startedAt));
}

function Recording({ activeId }: { activeId: string }) {
  const meeting = useMeetingsStore((s) => s.meetings.find((m) => m.id === activeId));
  const liveLines = useMeetingsStore((s) => s.liveLines);
  const busy = useMeetingsStore((s) => s.busy);
  const elapsed = useClock(meeting?.startedAt);
  const listEnd = useRef<HTMLLIElement>(null);
  useEffect(() => {
    listEnd.current?.scrollIntoView?.({ block: 'end' });
  }, [liveLines]);

  return (
    <div className="qm-call-recording">
      <div className="qm-call-recording-head">
        <span className="qm-call-dot" aria-hidden="true" />
        <strong>Gravando</strong>
        <span className="qm-mono">{formatClock(elapsed)}</span>
        {meeting?.systemAudioMissing && (
          <span className="qm-badge is-warning" title="O áudio do sistema não foi capturado; apenas o microfone está sendo gravado.">
            só microfone
          </span>
        )}
      </div>
      <ul className="qm-call-live" aria-label="Transcrição ao vivo">
        {liveLines.length === 0 ? (
          <li className="qm-call-live-empty">Ouvindo… a transcrição aparece aqui.</li>
        ) : (
          liveLines.map((line, index) => <LiveLineRow key={index} line={line} speakers={{}} />)
        )}
        <li ref={listEnd} aria-hidden="true" className="qm-call-live-end" />
      </ul>
      <button
        type="button"
        className="qm-button is-primary"
        disabled={busy !== null}
        onClick={() => void meetingsStore().getState().stop()}
      >
        Encerrar e gerar ata
      </button>
    </div>
  );
}

function MinutesReady({ id }: { id: string }) {
  const meeting = useMeetingsStore((s) => s.meetings.find((m) => m.id === id));
  const open = () => {
    const meetings = meetingsStore().getState();
    meetings.selectMeeting(id);
    meetings.clearFinished();
    const workspace = pageStores().workspace.getState();
    workspace.closeOverlay();
    workspace.navigate(viewRoute('reunioes'));
  };
  return (
    <div className="qm-call-text">
      <strong>Ata pronta</strong>
      <p>{meeting?.title || 'Reunião sem título'}</p>
      <button type="button" className="qm-button is-primary" onClick={open}>
        Ver em Reuniões
      </button>
    </div>
  );
}

function StartRecording() {
  const busy = useMeetingsStore((s) => s.busy);
  const { title, setTitle, start } = useRecordingTitle();
  return (
    <div className="qm-call-start">
      <input
        className="qm-call-input"
        aria-label="Título da reunião (opcional)"
        placeholder="Título da reunião (opcional)"
        value={title}
        onChange={(event) => setTitle(event.target.value)}
      />
      <button type="button" className="qm-button is-primary" disabled={busy !== null} onClick={start}>
        {busy === 'start' ? 'Iniciando…' : 'Iniciar captura'}
      </button>
      <p className="qm-call-small">Microfone + áudio do sistema · transcrição local, o áudio não sai do seu computador.</p>
    </div>
  );
}

function ModelCard() {
  const model = useMeetingsStore((s) => s.model);
  const busy = useMeetingsStore((s) => s.busy);
  const provision = () => void meetingsStore().getState().provisionModel();
  if (model?.state === 'downloading') {
    return (
      <div className="qm-call-text">
        <strong>Baixando o modelo de transcrição…</strong>
        <ModelProgressBar model={model} />
        <p className="qm-call-small">{modelAmount(model)}</p>
      </div>
    );
  }
  if (model?.state === 'error') {
    return (
      <div className="qm-call-text">
        <ModelFailure model={model} disabled={busy !== null} />
      </div>
    );
  }
  return (
    <div className="qm-call-text">
      <p>
        O modelo local de transcrição (Parakeet pt-BR, ~890 MB) ainda não está nesta máquina. Ele roda offline — o áudio
        nunca sai do seu computador.
      </p>
      <button type="button" className="qm-button is-primary" disabled={busy !== null} onClick={provision}>
        Baixar modelo de transcrição
      </button>
    </div>
  );
}


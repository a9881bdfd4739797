// Pieces the panel and the Reuniões screen both draw: one line of the live transcript, the model's progress bar and
// the title field of a recording about to start.
import { useEffect, useState } from 'react';
import {
  formatClock,
  formatMegabytes,
  modelFailureText,
  progressPercent,
  speakerLabel,
  type LiveLine,
  type ModelStatus,
} from './meetings-model';
import { meetingsStore } from './page-meetings';

export function LiveLineRow({ line, speakers }: { line: LiveLine; speakers: Readonly<Record<string, string>> }) {
  if (!line.final) {
    return (
      <li className="qm-live-line is-partial">
        <em>{line.text}</em>
      </li>
    );
  }
  return (
    <li className="qm-live-line">
      <span className="qm-live-time">[{formatClock(line.tMs)}]</span>{' '}
      <span className="qm-live-speaker">{speakerLabel(speakers, line.speaker ?? '')}:</span>{' '}
      {line.uncertain ? '≈ ' : ''}
      {line.text}
    </li>
  );
}

export function ModelProgressBar({ model }: { model: ModelStatus }) {
  const percent = progressPercent(model.bytesDone, model.bytesTotal);
  return (
    <div className="qm-progress-row">
    <div
      className="qm-progress"
      role="progressbar"
      aria-label="Download do modelo de transcrição"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent}
      aria-valuetext={`${percent}%`}
    >
      <div className="qm-progress-fill" style={{ width: `${percent}%` }} />
    </div>
    {model.bytesTotal > 0 && <span className="qm-progress-percent">{percent}%</span>}
    </div>
  );
}

/** "123.5 MB", or "123.5 MB de 890 MB" once the size is known. */
export function modelAmount(model: ModelStatus): string {
  return model.bytesTotal > 0
    ? `${formatMegabytes(model.bytesDone)} de ${formatMegabytes(model.bytesTotal)}`
    : formatMegabytes(model.bytesDone);
}

/**
 * The failed download's line and its retry, which resumes where the download stopped. The retry stays also when the
 * hub's file and its listing disagree: the hub may change either, and then a try gets through.
 */
export function ModelFailure({ model, disabled }: { model: ModelStatus; disabled: boolean }) {
  // Also written to the console, as every failure of the page is.
  useEffect(() => {
    if (model.error) console.warn('the speech model download failed:', model.error);
  }, [model.error]);
  return (
    <>
      <p>{modelFailureText(model.error, model.errorCode)}</p>
      <button
        type="button"
        className="qm-button is-primary is-small"
        disabled={disabled}
        onClick={() => void meetingsStore().getState().provisionModel()}
      >
        Tentar de novo
      </button>
    </>
  );
}

/**
 * The title field before a recording: its text, and `start`, which records with it. The field is emptied once the
 * program started the recording, unless something else was typed meanwhile; a refused start leaves the title for
 * another try.
 */
export function useRecordingTitle(): { title: string; setTitle: (title: string) => void; start: () => void } {
  const [title, setTitle] = useState('');
  const start = () => {
    const given = title;
    void meetingsStore()
      .getState()
      .start(given)
      .then((started) => {
        if (started) setTitle((now) => (now === given ? '' : now));
      });
  };
  return { title, setTitle, start };
}

// The records the program's meetings commands answer with, and the pure rules both meetings surfaces share: clock and
// size formats, speaker names, the progress bar's share, file names, the transcript text and the minutes request.
import type { MinutesRequest } from '../../../shared/service-surface';
import { shownText } from '../../format';
import { ownEntry } from '../../labels';

export type MeetingStatusWord = 'recording' | 'processing' | 'ready' | 'error' | 'recovered';

export interface Meeting {
  id: string;
  title: string;
  origin: string;
  status: MeetingStatusWord | string;
  startedAt: string;
  endedAt: string | null;
  durationMs: number | null;
  audioPath: string;
  micDevice: string | null;
  systemDevice: string | null;
  caseId: string | null;
  ingestedDocumentId: string | null;
  systemAudioMissing: boolean;
}

export interface Segment {
  id: number;
  meetingId: string;
  tStartMs: number;
  tEndMs: number;
  channel: string;
  speakerKey: string;
  text: string;
  uncertain: boolean;
  engine: string;
}

export interface Minutes {
  version: number;
  markdown: string;
  createdAt: string;
  edited: boolean;
}

export interface MeetingDetail {
  meeting: Meeting;
  segments: Segment[];
  speakers: Record<string, string>;
  minutes: Minutes | null;
}

export interface ModelStatus {
  state: 'absent' | 'downloading' | 'ready' | 'error' | string;
  bytesDone: number;
  bytesTotal: number;
  error: string | null;
  /** Only for a failure that is not ordinary: "listing_mismatch". */
  errorCode?: string | null;
}

/**
 * The hub serves a file longer than its own listing says: every try stops at the same place until the hub changes
 * the file or the listing.
 */
export const LISTING_MISMATCH = 'listing_mismatch';

export interface EngineStatus {
  activeId: string | null;
  engineAvailable: boolean;
  engineError: string | null;
  model: ModelStatus;
}

export interface MeetingPartial {
  meetingId: string;
  tMs: number;
  text: string;
}

export interface UtteranceEvent {
  meetingId: string;
  tStartMs: number;
  tEndMs: number;
  speakerKey: string;
  uncertain: boolean;
  text: string;
}

export interface MeetingStateEvent {
  meetingId: string;
  state: string;
  detail: string | null;
}

export interface LiveLine {
  tMs: number;
  text: string;
  final: boolean;
  speaker?: string;
  uncertain?: boolean;
}

export const LIVE_LINES_LIMIT = 200;

export const defaultSpeakerLabels: Readonly<Record<string, string>> = {
  eu: 'Eu (microfone)',
  remoto: 'Remoto (sistema)',
  incerto: 'Incerto (sobreposição)',
};

export const meetingStatusLabels: Readonly<Record<string, string>> = {
  recording: 'gravando',
  processing: 'processando',
  ready: 'pronta',
  error: 'erro',
  recovered: 'recuperada',
};

export function statusLabel(status: string): string {
  return ownEntry(meetingStatusLabels, status) ?? status;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "mm:ss"; minutes above 99 print in full. */
export function formatClock(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

/** Decimal megabytes with one decimal: 123456789 → "123.5 MB". */
export function formatMegabytes(bytes: number): string {
  return `${Math.round(bytes / 100000) / 10} MB`;
}

/**
 * The model card's line after a failed download: the program's whole reason, the system's own words at its end
 * included (a host that could not be found, a full disk), since that is what tells the lawyer or whoever helps them
 * what to fix. Then what another try does: an ordinary failure resumes where it stopped, while a hub that serves
 * another file than its listing describes fails the same way until it changes, so no resume is promised there.
 */
export function modelFailureText(error: string | null | undefined, code?: string | null): string {
  const failed = `O download do modelo falhou: ${error || 'erro desconhecido'}`;
  if (code === LISTING_MISMATCH) {
    return `${failed} — tentar de novo não adianta enquanto o Hugging Face não mudar o arquivo ou a lista.`;
  }
  return `${failed} — ele retoma de onde parou.`;
}

/** The speech model is not on this machine yet: absent, on its way, or its download failed. */
export const modelMissing = (state: string | null | undefined): boolean =>
  state === 'absent' || state === 'downloading' || state === 'error';

/** The share of the bar: done/total as a whole percentage up to 100, or a fixed sliver while the total is unknown. */
export function progressPercent(done: number, total: number): number {
  if (total > 0) return Math.min(100, Math.round((done / total) * 100));
  return 8;
}

export function speakerLabel(speakers: Readonly<Record<string, string>>, key: string): string {
  return ownEntry(speakers, key) ?? ownEntry(defaultSpeakerLabels, key) ?? key;
}

/** The start time as a short title: "2025-03-01 14:05". */
export function startedAtLabel(startedAt: string): string {
  return startedAt.slice(0, 16).replace('T', ' ');
}

/** The title as drawn (`shownText`), else the start time. */
export function meetingTitle(meeting: Pick<Meeting, 'title' | 'startedAt'>): string {
  return shownText(meeting.title) || startedAtLabel(meeting.startedAt);
}

/**
 * The part of a download's name that names the meeting: its title, else its start time, cut to 40 characters. The
 * title's direction controls are left out, so the file manager cannot draw the name's end turned around.
 */
function fileStem(meeting: Pick<Meeting, 'title' | 'startedAt'>): string {
  return Array.from(shownText(meeting.title) || meeting.startedAt)
    .slice(0, 40)
    .join('');
}

export function minutesBaseName(meeting: Pick<Meeting, 'title' | 'startedAt'>): string {
  return `ata-${fileStem(meeting)}`;
}

export function transcriptFileName(meeting: Pick<Meeting, 'title' | 'startedAt'>): string {
  return `transcricao-${fileStem(meeting)}.txt`;
}

export function ingestionFileName(meeting: Pick<Meeting, 'startedAt'>): string {
  return `ata-reuniao-${meeting.startedAt.slice(0, 10)}.md`;
}

export function transcriptText(detail: MeetingDetail): string {
  const { meeting } = detail;
  const lines = [`Transcrição — ${meetingTitle(meeting)}`, `Início: ${meeting.startedAt}`];
  if ((meeting.durationMs ?? 0) > 0) lines.push(`Duração: ${formatClock(meeting.durationMs ?? 0)}`);
  lines.push('');
  for (const segment of detail.segments) {
    const label = speakerLabel(detail.speakers, segment.speakerKey);
    lines.push(`[${formatClock(segment.tStartMs)}] ${label}: ${segment.uncertain ? '≈ ' : ''}${segment.text}`);
  }
  return lines.join('\n');
}

export function minutesRequest(detail: MeetingDetail): MinutesRequest {
  const { meeting } = detail;
  return {
    meetingId: meeting.id,
    title: meeting.title,
    startedAt: meeting.startedAt,
    durationMs: meeting.durationMs ?? 0,
    segments: detail.segments.map((segment) => ({
      startMs: segment.tStartMs,
      endMs: segment.tEndMs,
      speaker: speakerLabel(detail.speakers, segment.speakerKey),
      text: segment.text,
      uncertain: segment.uncertain,
    })),
  };
}

/** Distinct speaker keys of the segments in order of first appearance. */
export function speakerKeysOf(segments: readonly Segment[]): string[] {
  return [...new Set(segments.map((segment) => segment.speakerKey))];
}

/** What keeps the editor's text: a refresh of the same version and status leaves unsaved edits alone. */
export function editorKey(detail: MeetingDetail): string {
  return `${detail.meeting.id}:${detail.minutes?.version ?? 0}:${detail.meeting.status}`;
}

/** The time shown for a meeting in the list: its status, its length when known, and a missing system side. */
export function meetingSummary(meeting: Meeting): string {
  let text = statusLabel(meeting.status);
  if ((meeting.durationMs ?? 0) > 0) text += ` · ${formatClock(meeting.durationMs ?? 0)}`;
  if (meeting.systemAudioMissing) text += ' · só microfone';
  return text;
}

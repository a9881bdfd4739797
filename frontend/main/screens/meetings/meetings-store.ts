// The one store behind the in-call panel and the Reuniões screen: the recorder's status, the meeting list, the speech
// model, the live transcript of the recording in progress, and the automatic minutes of a stopped recording.
//
// Stopping races two messages: the answer of meetings_stop and the "meetings://state" event the recorder sends when
// it finishes the file. Either may come first, and each may start the minutes; pendingMinutesFor (the recording
// whose minutes are awaited), minutesBusyFor (a run in progress) and autoFlowDoneFor (the run finished) make the
// second arrival find the first one's run and leave it alone, so a stopped recording gets exactly one.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { newestReads } from '../../../shared/answer-order';
import { ApiError } from '../../../shared/service-request';
import type { MinutesRequest } from '../../../shared/service-surface';
import {
  LIVE_LINES_LIMIT,
  minutesRequest,
  type EngineStatus,
  type LiveLine,
  type Meeting,
  type MeetingDetail,
  type MeetingPartial,
  type MeetingStateEvent,
  type ModelStatus,
  type UtteranceEvent,
} from './meetings-model';

export const NOTHING_SAID_NOTICE = 'Reunião encerrada — nada foi dito, nenhuma ata a gerar.';

export function recordingFailedNotice(detail: string | null): string {
  return `A gravação falhou: ${detail ?? 'erro desconhecido'}. O áudio parcial permanece na biblioteca.`;
}

export function minutesFailedNotice(error: string, automatic: boolean): string {
  return automatic
    ? `A ata automática não pôde ser gerada: ${error}. A transcrição está salva — gere a ata em Reuniões.`
    : `A ata não pôde ser gerada: ${error}.`;
}

/** The user-facing text of a failure: the service's message, the command's own text, else the value as text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof ApiError || error instanceof Error) return error.message;
  return String(error);
}

export type MeetingsBusy = 'start' | 'stop' | 'modelo';

export interface MeetingsState {
  status: EngineStatus | null;
  meetings: Meeting[];
  model: ModelStatus | null;
  liveLines: LiveLine[];
  selectedId: string | null;
  busy: MeetingsBusy | null;
  notice: string | null;
  pendingMinutesFor: string | null;
  minutesBusyFor: string | null;
  autoFlowDoneFor: string | null;
  lastReadyId: string | null;
  listVersion: number;

  sync(): Promise<void>;
  refresh(): Promise<void>;
  selectMeeting(id: string | null): void;
  /** Answers whether the program started the recording, so a title field is emptied only then. */
  start(title: string): Promise<boolean>;
  stop(): Promise<void>;
  provisionModel(): Promise<void>;
  generateMinutes(id: string, automatic: boolean): Promise<void>;
  setNotice(text: string | null): void;
  clearFinished(): void;
}

export interface MeetingsDeps {
  inDesktopHost: boolean;
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<unknown>;
  writeMinutes(request: MinutesRequest): Promise<{ minutesMarkdown: string }>;
  /** Told of service failures, so an ended sign-in ends the session as on every screen. */
  serviceFailed?(error: unknown): void;
}

export type MeetingsStore = StoreApi<MeetingsState>;

export function appendLiveLine(lines: readonly LiveLine[], line: LiveLine): LiveLine[] {
  return [...lines.slice(Math.max(0, lines.length - (LIVE_LINES_LIMIT - 1))), line];
}

export function createMeetingsStore(deps: MeetingsDeps): MeetingsStore {
  // Set before the listeners are registered, so a second sync while the first is still registering adds none.
  let listening = false;
  // Refreshes overlap (a state event, a stop, an action of the screen): an older one answering last would put back
  // a recording already stopped or a meeting already deleted, so only the newest one's answer counts.
  const listReads = newestReads();

  return createStore<MeetingsState>()((set, get) => {
    const onState = (event: MeetingStateEvent) => {
      void get().refresh();
      if (event.meetingId !== get().pendingMinutesFor) return;
      if (event.state === 'processing') {
        void get().generateMinutes(event.meetingId, true);
      } else if (event.state === 'error') {
        set({ pendingMinutesFor: null, notice: recordingFailedNotice(event.detail) });
      }
    };

    const listenAll = () => {
      const registrations: [string, (payload: never) => void][] = [
        ['meetings://partial', (p: MeetingPartial) =>
          set((s) => ({ liveLines: appendLiveLine(s.liveLines, { tMs: p.tMs, text: p.text, final: false }) }))],
        ['meetings://utterance', (u: UtteranceEvent) =>
          set((s) => ({
            liveLines: appendLiveLine(s.liveLines, {
              tMs: u.tStartMs,
              text: u.text,
              final: true,
              speaker: u.speakerKey,
              uncertain: u.uncertain,
            }),
          }))],
        ['meetings://state', onState],
        ['meetings://model-progress', (model: ModelStatus) => set({ model })],
      ];
      for (const [event, handler] of registrations) {
        deps.listen(event, handler).catch((error: unknown) => console.error(`could not listen to ${event}`, error));
      }
    };

    return {
      status: null,
      meetings: [],
      model: null,
      liveLines: [],
      selectedId: null,
      busy: null,
      notice: null,
      pendingMinutesFor: null,
      minutesBusyFor: null,
      autoFlowDoneFor: null,
      lastReadyId: null,
      listVersion: 0,

      async sync() {
        if (!deps.inDesktopHost) return;
        if (!listening) {
          listening = true;
          listenAll();
        }
        await get().refresh();
      },

      async refresh() {
        if (!deps.inDesktopHost) return;
        const newest = listReads();
        try {
          const [meetings, status] = await Promise.all([
            deps.invoke<Meeting[]>('meetings_list'),
            deps.invoke<EngineStatus>('meetings_status'),
          ]);
          if (!newest()) return;
          set((s) => ({
            meetings,
            status,
            listVersion: s.listVersion + 1,
            // Progress events are fresher than a status read while the download runs.
            model: s.model?.state === 'downloading' && status.model?.state !== 'ready' ? s.model : status.model,
          }));
        } catch (error) {
          if (newest()) set({ notice: errorText(error) });
        }
      },

      selectMeeting(id) {
        set({ selectedId: id });
      },

      async start(title) {
        if (get().busy || !deps.inDesktopHost) return false;
        set({ busy: 'start', notice: null, lastReadyId: null });
        try {
          const trimmed = title.trim();
          const meeting = await deps.invoke<Meeting>('meetings_start', { title: trimmed === '' ? null : trimmed });
          set({ liveLines: [], selectedId: meeting.id, pendingMinutesFor: null, autoFlowDoneFor: null });
          await get().refresh();
          return true;
        } catch (error) {
          set({ notice: errorText(error) });
          await get().refresh();
          return false;
        } finally {
          set({ busy: null });
        }
      },

      async stop() {
        if (get().busy || !deps.inDesktopHost) return;
        const stoppedId = get().status?.activeId ?? null;
        set({ busy: 'stop', notice: null, pendingMinutesFor: stoppedId });
        try {
          const meeting = await deps.invoke<Meeting | null>('meetings_stop');
          await get().refresh();
          if (meeting === null) {
            set({ pendingMinutesFor: null });
            return;
          }
          const { autoFlowDoneFor, minutesBusyFor } = get();
          const handled = autoFlowDoneFor === meeting.id || minutesBusyFor === meeting.id;
          if (!handled) set({ pendingMinutesFor: meeting.id });
          if (meeting.status === 'processing' && !handled) {
            void get().generateMinutes(meeting.id, true);
          } else if (meeting.status === 'ready') {
            set({ pendingMinutesFor: null, notice: NOTHING_SAID_NOTICE });
          } else if (meeting.status === 'error') {
            set({ pendingMinutesFor: null });
          }
        } catch (error) {
          // The recorder may still be finishing (a time-out): the wait stays, and its state event brings the minutes.
          await get().refresh();
          set({ notice: errorText(error) });
        } finally {
          set({ busy: null });
        }
      },

      async provisionModel() {
        if (get().busy || !deps.inDesktopHost) return;
        set({ busy: 'modelo', notice: null });
        try {
          set({ model: await deps.invoke<ModelStatus>('meetings_model_provision') });
        } catch (error) {
          set({ notice: errorText(error) });
        } finally {
          set({ busy: null });
        }
      },

      async generateMinutes(id, automatic) {
        if (get().minutesBusyFor === id || !deps.inDesktopHost) return;
        set({ minutesBusyFor: id, notice: null });
        try {
          const detail = await deps.invoke<MeetingDetail>('meetings_get', { meetingId: id });
          if (detail.segments.length === 0) {
            if (automatic) set({ pendingMinutesFor: null, notice: NOTHING_SAID_NOTICE });
            await get().refresh();
            return;
          }
          let written: { minutesMarkdown: string };
          try {
            written = await deps.writeMinutes(minutesRequest(detail));
          } catch (error) {
            deps.serviceFailed?.(error);
            throw error;
          }
          await deps.invoke('meetings_save_minutes', {
            meetingId: id,
            markdown: written.minutesMarkdown,
            edited: false,
          });
          set(automatic ? { pendingMinutesFor: null, lastReadyId: id } : { pendingMinutesFor: null });
          await get().refresh();
        } catch (error) {
          set({ pendingMinutesFor: null, notice: minutesFailedNotice(errorText(error), automatic) });
        } finally {
          set(automatic ? { minutesBusyFor: null, autoFlowDoneFor: id } : { minutesBusyFor: null });
        }
      },

      setNotice(text) {
        set({ notice: text });
      },

      clearFinished() {
        set({ lastReadyId: null });
      },
    };
  });
}

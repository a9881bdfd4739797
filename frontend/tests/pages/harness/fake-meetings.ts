// A fake of the program's meetings library for page scenarios: the meetings commands answered from an in-memory
// library through the fake bridge, with the recorder's events emitted the way the program sends them. A scenario
// decides how a stop ends (its answer, the state event and their order) and may hold the stop's answer back.
import type { Page } from 'playwright-core';
import type {
  EngineStatus,
  Meeting,
  MeetingDetail,
  Minutes,
  ModelStatus,
  Segment,
} from '../../../main/screens/meetings/meetings-model';
import type { BridgeTable, CommandOutcome } from './fake-bridge';

/** Delivers a program event to the page's listeners, as the fake bridge does. */
function emitIn(page: Page, event: string, payload: unknown): Promise<number> {
  return page.evaluate(([name, data]) => window.__qmFakeBridge?.emit(name as string, data) ?? 0, [event, payload] as const);
}

export interface StoredMeeting {
  meeting: Meeting;
  segments: Segment[];
  speakers: Record<string, string>;
  minutes: Minutes[];
}

export interface StopPlan {
  /** The status the stopped meeting has when the stop answers. */
  status: 'processing' | 'ready' | 'error';
  /** The "meetings://state" event: sent before the answer, after it, or not at all. */
  stateEvent: 'before' | 'after' | 'none';
  /** The state event's detail for a failed recording. */
  detail?: string | null;
  /** Answer the stop with this error text instead of the meeting. */
  error?: string;
}

export const READY_MODEL: ModelStatus = { state: 'ready', bytesDone: 890_000_000, bytesTotal: 890_000_000, error: null };

export function fakeMeeting(over: Partial<Meeting> & Pick<Meeting, 'id'>): Meeting {
  return {
    title: '',
    origin: 'recorded',
    status: 'ready',
    startedAt: '2025-03-10T14:00:00Z',
    endedAt: '2025-03-10T14:30:00Z',
    durationMs: 1_800_000,
    audioPath: `/home/ana/.local/share/quillmora/audio/${over.id}.wav`,
    micDevice: 'Microfone interno',
    systemDevice: 'Monitor of Built-in Audio',
    caseId: null,
    ingestedDocumentId: null,
    systemAudioMissing: false,
    ...over,
  };
}

export function fakeSegments(meetingId: string, texts: readonly [speakerKey: string, text: string][]): Segment[] {
  return texts.map(([speakerKey, text], index) => ({
    id: index + 1,
    meetingId,
    tStartMs: index * 4_000,
    tEndMs: index * 4_000 + 3_500,
    channel: speakerKey === 'eu' ? 'mic' : speakerKey === 'remoto' ? 'system' : 'mixed',
    speakerKey,
    text,
    uncertain: speakerKey === 'incerto',
    engine: 'scripted',
  }));
}

export class FakeMeetings {
  readonly library = new Map<string, StoredMeeting>();
  activeId: string | null = null;
  model: ModelStatus = READY_MODEL;
  stopPlan: StopPlan = { status: 'processing', stateEvent: 'after' };
  /** Utterances the recorder "hears" between start and stop; they become the stopped meeting's segments. */
  heard: [speakerKey: string, text: string][] = [];
  #nextId = 1;
  #releaseStop: (() => void) | null = null;
  #stopHeld = false;

  add(meeting: Meeting, segments: Segment[] = [], minutes: Minutes[] = [], speakers: Record<string, string> = {}): this {
    this.library.set(meeting.id, { meeting, segments, speakers, minutes });
    return this;
  }

  /** `count` finished meetings, newest first, for list sizes a real library reaches. */
  seedMany(count: number): this {
    const start = Date.parse('2025-03-10T14:00:00Z');
    for (let i = 0; i < count; i += 1) {
      const id = `bulk-${String(i).padStart(5, '0')}`;
      const startedAt = new Date(start - i * 3_600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
      this.add(fakeMeeting({ id, title: `Reunião ${count - i}`, startedAt, durationMs: 60_000 + i }));
    }
    return this;
  }

  /** Makes the next stop wait until `release` is called. */
  holdStop(): () => void {
    this.#stopHeld = true;
    return () => {
      this.#stopHeld = false;
      this.#releaseStop?.();
      this.#releaseStop = null;
    };
  }

  status(): EngineStatus {
    const ready = this.model.state === 'ready';
    return {
      activeId: this.activeId,
      engineAvailable: ready,
      engineError: ready ? null : 'O modelo local de transcrição não está instalado nesta máquina.',
      model: this.model,
    };
  }

  list(): Meeting[] {
    return [...this.library.values()]
      .map((stored) => stored.meeting)
      .sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
  }

  detail(id: string): MeetingDetail | null {
    const stored = this.library.get(id);
    if (!stored) return null;
    const minutes = stored.minutes.at(-1) ?? null;
    const speakers = Object.fromEntries(Object.entries(stored.speakers).sort(([a], [b]) => (a < b ? -1 : 1)));
    return { meeting: stored.meeting, segments: stored.segments, speakers, minutes };
  }

  /** Sends a live line of the recording in progress, as the recorder does while it transcribes. */
  async say(page: Page, speakerKey: string, text: string, tMs: number): Promise<void> {
    const meetingId = this.activeId ?? '';
    await emitIn(page, 'meetings://partial', { meetingId, tMs, text: text.slice(0, 8) });
    await emitIn(page, 'meetings://utterance', {
      meetingId,
      tStartMs: tMs,
      tEndMs: tMs + 1500,
      speakerKey,
      uncertain: speakerKey === 'incerto',
      text,
    });
  }

  table(): BridgeTable {
    const known = (id: unknown): StoredMeeting | CommandOutcome => this.library.get(String(id)) ?? { error: 'reunião não encontrada' };
    const found = (value: StoredMeeting | CommandOutcome): value is StoredMeeting => 'meeting' in value;
    const args = (payload: unknown) => (payload ?? {}) as Record<string, unknown>;
    return {
      meetings_list: () => ({ value: this.list() }),
      meetings_status: () => ({ value: this.status() }),
      meetings_model_provision: () => {
        if (this.model.state !== 'ready' && this.model.state !== 'downloading') {
          this.model = { state: 'downloading', bytesDone: 0, bytesTotal: 890_000_000, error: null };
        }
        return { value: this.model };
      },
      meetings_start: (payload) => {
        if (this.activeId) return { error: 'já existe uma gravação em andamento' };
        if (this.model.state !== 'ready') return { error: this.status().engineError };
        const id = `rec-${this.#nextId++}`;
        const title = args(payload).title;
        const meeting = fakeMeeting({
          id,
          title: typeof title === 'string' ? title : '',
          status: 'recording',
          startedAt: new Date().toISOString().replace(/\.\d{3}Z$/, 'Z'),
          endedAt: null,
          durationMs: 0,
        });
        this.add(meeting);
        this.activeId = id;
        return { value: meeting };
      },
      meetings_stop: async (_payload, context) => {
        const id = this.activeId;
        if (!id) return { value: null };
        const stored = this.library.get(id) as StoredMeeting;
        const plan = this.stopPlan;
        this.activeId = null;
        stored.meeting = {
          ...stored.meeting,
          status: plan.status,
          endedAt: plan.status === 'error' ? null : '2025-03-10T15:00:00Z',
          durationMs: plan.status === 'error' ? 0 : 12_000,
        };
        if (plan.status !== 'error') stored.segments = fakeSegments(id, this.heard);
        const event = { meetingId: id, state: plan.status, detail: plan.detail ?? null };
        if (plan.stateEvent === 'before') await emitIn(context.page, 'meetings://state', event);
        if (this.#stopHeld) await new Promise<void>((resolve) => (this.#releaseStop = resolve));
        if (plan.stateEvent === 'after') context.emitAfter('meetings://state', event);
        return plan.error ? { error: plan.error } : { value: stored.meeting };
      },
      meetings_get: (payload) => {
        const stored = known(args(payload).meetingId);
        return found(stored) ? { value: this.detail(stored.meeting.id) } : stored;
      },
      meetings_save_minutes: (payload) => {
        const { meetingId, markdown, edited } = args(payload);
        const stored = known(meetingId);
        if (!found(stored)) return stored;
        stored.minutes.push({
          version: stored.minutes.length + 1,
          markdown: String(markdown),
          createdAt: '2025-03-10T15:01:00Z',
          edited: edited === true,
        });
        return { value: null };
      },
      meetings_set_case: (payload) => {
        const stored = known(args(payload).meetingId);
        if (!found(stored)) return stored;
        const caseId = args(payload).caseId;
        stored.meeting = { ...stored.meeting, caseId: typeof caseId === 'string' ? caseId : null };
        return { value: null };
      },
      meetings_mark_ingested: (payload) => {
        const stored = known(args(payload).meetingId);
        if (!found(stored)) return stored;
        stored.meeting = { ...stored.meeting, ingestedDocumentId: String(args(payload).documentId) };
        return { value: null };
      },
      meetings_rename_speaker: (payload) => {
        const { meetingId, speakerKey, displayName } = args(payload);
        const stored = known(meetingId);
        if (!found(stored)) return stored;
        stored.speakers[String(speakerKey)] = String(displayName);
        return { value: null };
      },
      meetings_delete: (payload) => {
        const id = String(args(payload).meetingId);
        if (!this.library.delete(id)) return { error: 'reunião não encontrada' };
        return { value: null };
      },
    };
  }
}

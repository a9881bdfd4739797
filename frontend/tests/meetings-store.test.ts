// The meetings store over a scripted program: one automatic minutes run per stopped recording whatever the order of
// the stop's answer and the recorder's state event, the notices of each outcome, the live list's cap and the model
// card's freshness rule; and the pure formats both meetings surfaces use.
import { describe, expect, it, vi } from 'vitest';
import {
  formatClock,
  formatMegabytes,
  ingestionFileName,
  minutesBaseName,
  modelFailureText,
  progressPercent,
  speakerLabel,
  transcriptFileName,
  transcriptText,
  type EngineStatus,
  type Meeting,
  type MeetingDetail,
  type ModelStatus,
} from '../main/screens/meetings/meetings-model';
import {
  createMeetingsStore,
  NOTHING_SAID_NOTICE,
  type MeetingsDeps,
} from '../main/screens/meetings/meetings-store';

const meeting = (over: Partial<Meeting> = {}): Meeting => ({
  id: 'm1',
  title: 'Reunião com cliente',
  origin: 'recorded',
  status: 'processing',
  startedAt: '2025-03-01T14:05:09Z',
  endedAt: null,
  durationMs: 0,
  audioPath: '/data/audio/m1.wav',
  micDevice: null,
  systemDevice: null,
  caseId: null,
  ingestedDocumentId: null,
  systemAudioMissing: false,
  ...over,
});

const model = (state: ModelStatus['state'], bytesDone = 0): ModelStatus => ({ state, bytesDone, bytesTotal: 1000, error: null });

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// A program whose commands answer from a table (a function may hold the answer back), with its listeners kept so a
// test can emit events.
function scriptedProgram(table: Record<string, (args: Record<string, unknown>) => unknown>) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const minutesRequests: unknown[] = [];
  let writeMinutes: MeetingsDeps['writeMinutes'] = async (request) => {
    minutesRequests.push(request);
    return { minutesMarkdown: '# Ata' };
  };
  const deps: MeetingsDeps = {
    inDesktopHost: true,
    invoke: async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push({ cmd, args });
      const answer = table[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return (await answer(args)) as T;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler as (payload: unknown) => void);
      return () => {};
    },
    writeMinutes: (request) => writeMinutes(request),
  };
  return {
    deps,
    calls,
    minutesRequests,
    emit: (event: string, payload: unknown) => handlers.get(event)?.(payload),
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    setWriter(writer: MeetingsDeps['writeMinutes']) {
      writeMinutes = writer;
    },
  };
}

const idleStatus = (activeId: string | null = null): EngineStatus => ({
  activeId,
  engineAvailable: true,
  engineError: null,
  model: model('ready'),
});

const detailWith = (segments: number): MeetingDetail => ({
  meeting: meeting(),
  segments: Array.from({ length: segments }, (_, i) => ({
    id: i + 1,
    meetingId: 'm1',
    tStartMs: i * 1000,
    tEndMs: i * 1000 + 900,
    channel: 'mic',
    speakerKey: i % 2 ? 'remoto' : 'eu',
    text: `frase ${i + 1}`,
    uncertain: false,
    engine: 'scripted',
  })),
  speakers: { remoto: 'Dr. Paulo' },
  minutes: null,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function recordingStore(stopAnswer: Deferred<Meeting | null>, segments = 2) {
  let status = idleStatus('m1');
  const program = scriptedProgram({
    meetings_list: () => [meeting()],
    meetings_status: () => status,
    meetings_stop: () => {
      status = idleStatus(null);
      return stopAnswer.promise;
    },
    meetings_get: () => detailWith(segments),
    meetings_save_minutes: () => null,
  });
  const store = createMeetingsStore(program.deps);
  await store.getState().sync();
  return { store, program };
}

describe('one automatic minutes run per stopped recording', () => {
  it.each([
    ['the state event first', 'event-first'],
    ['the stop answer first', 'answer-first'],
    ['the state event while the answer is being handled', 'interleaved'],
    ['the state event, whose run ends before the answer comes', 'run-done-first'],
  ])('%s', async (_name, order) => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer);
    const stopping = store.getState().stop();
    await settle();
    expect(store.getState().pendingMinutesFor).toBe('m1');
    if (order === 'event-first') {
      program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
      await settle();
      answer.resolve(meeting());
    } else if (order === 'run-done-first') {
      program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
      await vi.waitFor(() => expect(store.getState().autoFlowDoneFor).toBe('m1'));
      answer.resolve(meeting());
    } else if (order === 'answer-first') {
      answer.resolve(meeting());
      await stopping;
      await settle();
      program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
    } else {
      answer.resolve(meeting());
      program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
    }
    await stopping;
    await vi.waitFor(() => expect(store.getState().autoFlowDoneFor).toBe('m1'));
    await settle();
    expect(program.minutesRequests).toHaveLength(1);
    expect(program.callsOf('meetings_save_minutes')).toEqual([
      { cmd: 'meetings_save_minutes', args: { meetingId: 'm1', markdown: '# Ata', edited: false } },
    ]);
    const state = store.getState();
    expect(state).toMatchObject({ pendingMinutesFor: null, minutesBusyFor: null, lastReadyId: 'm1', busy: null, notice: null });
  });

  it('a late state event after the finished run starts nothing', async () => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer);
    answer.resolve(meeting());
    await store.getState().stop();
    await vi.waitFor(() => expect(store.getState().autoFlowDoneFor).toBe('m1'));
    program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
    await settle();
    expect(program.minutesRequests).toHaveLength(1);
  });

  it('sends the segments with their speakers named as the screen shows them', async () => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer);
    answer.resolve(meeting({ durationMs: 5000 }));
    await store.getState().stop();
    await vi.waitFor(() => expect(program.minutesRequests).toHaveLength(1));
    expect(program.minutesRequests[0]).toEqual({
      meetingId: 'm1',
      title: 'Reunião com cliente',
      startedAt: '2025-03-01T14:05:09Z',
      durationMs: 0,
      segments: [
        { startMs: 0, endMs: 900, speaker: 'Eu (microfone)', text: 'frase 1', uncertain: false },
        { startMs: 1000, endMs: 1900, speaker: 'Dr. Paulo', text: 'frase 2', uncertain: false },
      ],
    });
  });
});

describe('outcomes of a stop', () => {
  it.each([
    ['stop answers "ready": nothing was said', meeting({ status: 'ready' }), 2, NOTHING_SAID_NOTICE, 0],
    ['the automatic run finds no segments', meeting(), 0, NOTHING_SAID_NOTICE, 0],
    ['stop answers "error"', meeting({ status: 'error' }), 2, null, 0],
    ['no recording was running', null, 2, null, 0],
  ])('%s', async (_name, answered, segments, notice, runs) => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer, segments);
    answer.resolve(answered);
    await store.getState().stop();
    await settle();
    await settle();
    expect(store.getState().notice).toBe(notice);
    expect(store.getState().pendingMinutesFor).toBeNull();
    expect(program.minutesRequests).toHaveLength(runs);
  });

  it('a failed recording clears the wait and says the partial audio stays', async () => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer);
    const stopping = store.getState().stop();
    await settle();
    program.emit('meetings://state', { meetingId: 'm1', state: 'error', detail: null });
    expect(store.getState().pendingMinutesFor).toBeNull();
    expect(store.getState().notice).toBe(
      'A gravação falhou: erro desconhecido. O áudio parcial permanece na biblioteca.',
    );
    program.emit('meetings://state', { meetingId: 'm1', state: 'error', detail: 'disco cheio' });
    answer.resolve(meeting({ status: 'error' }));
    await stopping;
    expect(program.minutesRequests).toHaveLength(0);
  });

  it('a stop that times out keeps the wait, and the later state event brings the minutes', async () => {
    const answer = deferred<Meeting | null>();
    const { store, program } = await recordingStore(answer);
    answer.reject('tempo esgotado ao encerrar a gravação');
    await store.getState().stop();
    expect(store.getState()).toMatchObject({
      notice: 'tempo esgotado ao encerrar a gravação',
      pendingMinutesFor: 'm1',
      busy: null,
    });
    program.emit('meetings://state', { meetingId: 'm1', state: 'processing', detail: null });
    await vi.waitFor(() => expect(store.getState().lastReadyId).toBe('m1'));
    expect(program.minutesRequests).toHaveLength(1);
  });

  it.each([
    [true, 'A ata automática não pôde ser gerada: serviço fora do ar. A transcrição está salva — gere a ata em Reuniões.'],
    [false, 'A ata não pôde ser gerada: serviço fora do ar.'],
  ])('a minutes failure (automatic %s) keeps the transcript and says so', async (automatic, notice) => {
    const { store, program } = await recordingStore(deferred());
    program.setWriter(async () => {
      throw new Error('serviço fora do ar');
    });
    await store.getState().generateMinutes('m1', automatic);
    expect(store.getState().notice).toBe(notice);
    expect(program.callsOf('meetings_save_minutes')).toHaveLength(0);
    expect(store.getState().autoFlowDoneFor).toBe(automatic ? 'm1' : null);
    expect(store.getState().minutesBusyFor).toBeNull();
  });
});

describe('the rest of the store', () => {
  it('registers its four listeners once however often it syncs', async () => {
    const program = scriptedProgram({ meetings_list: () => [], meetings_status: () => idleStatus() });
    const listen = vi.spyOn(program.deps, 'listen');
    const store = createMeetingsStore(program.deps);
    await Promise.all([store.getState().sync(), store.getState().sync()]);
    await store.getState().sync();
    expect(listen.mock.calls.map(([event]) => event)).toEqual([
      'meetings://partial',
      'meetings://utterance',
      'meetings://state',
      'meetings://model-progress',
    ]);
    // Of the two syncs at once only the newer refresh is taken in.
    expect(store.getState().listVersion).toBe(2);
  });

  it.each([
    ['with what it read then', 'answer'],
    ['with a failure', 'fail'],
  ])('an older refresh answering last %s changes nothing: a stopped recording stays stopped', async (_name, late) => {
    const reads: Deferred<EngineStatus>[] = [];
    const program = scriptedProgram({
      meetings_list: () => [meeting({ status: reads.length > 0 ? 'processing' : 'recording' })],
      meetings_status: () => {
        const read = deferred<EngineStatus>();
        reads.push(read);
        return read.promise;
      },
    });
    const store = createMeetingsStore(program.deps);
    const older = store.getState().refresh();
    const newer = store.getState().refresh();
    reads[1]!.resolve(idleStatus(null));
    await newer;
    if (late === 'answer') reads[0]!.resolve(idleStatus('m1'));
    else reads[0]!.reject('o gravador não respondeu');
    await older;
    expect(store.getState()).toMatchObject({ status: idleStatus(null), listVersion: 1, notice: null });
    expect(store.getState().meetings.map((m) => m.status)).toEqual(['processing']);
  });

  it('keeps the last 200 live lines, partial and final alike', async () => {
    const program = scriptedProgram({ meetings_list: () => [], meetings_status: () => idleStatus() });
    const store = createMeetingsStore(program.deps);
    await store.getState().sync();
    for (let i = 0; i < 200; i += 1) program.emit('meetings://partial', { meetingId: 'x', tMs: i, text: `p${i}` });
    program.emit('meetings://utterance', {
      meetingId: 'other',
      tStartMs: 200,
      tEndMs: 300,
      speakerKey: 'remoto',
      uncertain: true,
      text: 'última',
    });
    const lines = store.getState().liveLines;
    expect(lines).toHaveLength(200);
    expect(lines[0]?.text).toBe('p1');
    expect(lines[199]).toEqual({ tMs: 200, text: 'última', final: true, speaker: 'remoto', uncertain: true });
  });

  it.each([
    ['downloading', 'absent', 'downloading'],
    ['downloading', 'downloading', 'downloading'],
    ['downloading', 'ready', 'ready'],
    ['absent', 'absent', 'absent'],
    ['error', 'absent', 'absent'],
  ])('a refresh with model %s held and %s read keeps %s', async (held, read, kept) => {
    const program = scriptedProgram({
      meetings_list: () => [],
      meetings_status: () => ({ ...idleStatus(), model: model(read, 1) }),
    });
    const store = createMeetingsStore(program.deps);
    await store.getState().sync();
    program.emit('meetings://model-progress', model(held, 500));
    await store.getState().refresh();
    expect(store.getState().model?.state).toBe(kept);
  });

  it('starts with the trimmed title or none, and clears what the last recording left', async () => {
    const program = scriptedProgram({
      meetings_list: () => [],
      meetings_status: () => idleStatus(),
      meetings_start: (args) => meeting({ id: `n-${String(args.title)}`, status: 'recording' }),
    });
    const store = createMeetingsStore(program.deps);
    store.setState({ liveLines: [{ tMs: 0, text: 'antiga', final: false }], lastReadyId: 'x', autoFlowDoneFor: 'x' });
    expect(await store.getState().start('   ')).toBe(true);
    expect(await store.getState().start('  Audiência  ')).toBe(true);
    expect(program.callsOf('meetings_start').map((c) => c.args)).toEqual([{ title: null }, { title: 'Audiência' }]);
    expect(store.getState()).toMatchObject({ liveLines: [], selectedId: 'n-Audiência', lastReadyId: null, autoFlowDoneFor: null });
  });

  it('outside the desktop program calls nothing', async () => {
    const program = scriptedProgram({});
    const store = createMeetingsStore({ ...program.deps, inDesktopHost: false });
    await store.getState().sync();
    await store.getState().start('x');
    await store.getState().stop();
    await store.getState().provisionModel();
    expect(program.calls).toEqual([]);
  });
});

describe('meetings formats', () => {
  it.each([
    [0, '00:00'],
    [-5000, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [6_000_000, '100:00'],
  ])('clock of %d ms is %s', (ms, text) => expect(formatClock(ms)).toBe(text));

  it.each([
    [0, '0 MB'],
    [123_456_789, '123.5 MB'],
    [890_000_000, '890 MB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatMegabytes(bytes)).toBe(text));

  it.each([
    [500, 1000, 50],
    [1500, 1000, 100],
    [1, 3, 33],
    [10, 0, 8],
  ])('%d of %d bytes fill %d %%', (done, total, percent) => expect(progressPercent(done, total)).toBe(percent));

  // The program's reason is shown whole, the system's own words at its end included.
  it.each([
    ['a API do Hugging Face não respondeu (Could not resolve host: huggingface.co)', 'a API do Hugging Face não respondeu (Could not resolve host: huggingface.co)'],
    ['não foi possível criar a pasta de modelos: Permission denied', 'não foi possível criar a pasta de modelos: Permission denied'],
    [null, 'erro desconhecido'],
    ['', 'erro desconhecido'],
  ])('a failed download reported as %j reads %j', (error, reason) =>
    expect(modelFailureText(error)).toBe(`O download do modelo falhou: ${reason} — ele retoma de onde parou.`),
  );

  // What another try does follows the failure's code: only a hub that serves another file than its listing makes
  // every try fail alike, and there no resume is promised.
  const longer =
    'model.bin chegou maior que o listado (pelo menos 2000000/1999900 bytes): o Hugging Face serve um arquivo diferente da lista deste snapshot';
  it.each([
    [longer, 'listing_mismatch', `O download do modelo falhou: ${longer} — tentar de novo não adianta enquanto o Hugging Face não mudar o arquivo ou a lista.`],
    [null, 'listing_mismatch', 'O download do modelo falhou: erro desconhecido — tentar de novo não adianta enquanto o Hugging Face não mudar o arquivo ou a lista.'],
    ['a conexão caiu em model.bin (timeout)', null, 'O download do modelo falhou: a conexão caiu em model.bin (timeout) — ele retoma de onde parou.'],
    ['a conexão caiu em model.bin (timeout)', undefined, 'O download do modelo falhou: a conexão caiu em model.bin (timeout) — ele retoma de onde parou.'],
  ])('a failed download reported as %j with the code %j reads %j', (error, code, shown) =>
    expect(modelFailureText(error, code)).toBe(shown),
  );

  it('names speakers, files and the transcript', () => {
    expect([speakerLabel({}, 'eu'), speakerLabel({ eu: 'Ana' }, 'eu'), speakerLabel({}, 'x')]).toEqual([
      'Eu (microfone)',
      'Ana',
      'x',
    ]);
    const long = meeting({ title: 'Á'.repeat(50) });
    expect(minutesBaseName(long)).toBe(`ata-${'Á'.repeat(40)}`);
    expect(transcriptFileName(meeting({ title: '' }))).toBe('transcricao-2025-03-01T14:05:09Z.txt');
    expect(ingestionFileName(meeting())).toBe('ata-reuniao-2025-03-01.md');
    // A saved name is drawn by the file manager as it is: an override in the title would turn its end around there.
    expect(transcriptFileName(meeting({ title: 'Reunião \u202Efdp.exe' }))).toBe('transcricao-Reunião fdp.exe.txt');
    expect(minutesBaseName(meeting({ title: '\u2067\u200F' }))).toBe('ata-2025-03-01T14:05:09Z');
    const detail = detailWith(2);
    detail.meeting = meeting({ title: '', durationMs: 65_000 });
    detail.segments[1]!.uncertain = true;
    expect(transcriptText(detail)).toBe(
      [
        'Transcrição — 2025-03-01 14:05',
        'Início: 2025-03-01T14:05:09Z',
        'Duração: 01:05',
        '',
        '[00:00] Eu (microfone): frase 1',
        '[00:01] Dr. Paulo: ≈ frase 2',
      ].join('\n'),
    );
  });
});

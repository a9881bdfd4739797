// @vitest-environment node
// The conversation store over the real chat socket and REST client, against the fake service on loopback: streamed
// answers with repeats, gaps and late tokens, however the service numbers them; the newest streaming answer as the
// only one that grows; confirmations answered, expired and cancelled; follow-ups while an answer streams; questions
// that cannot be sent coming back to the composer; the connection order, and what a reconnection re-opens and
// resumes; streams that break off, and what the service sends for them afterwards; reads that fail, and stored
// conversations as loosely as the service may send them. The stream's time limits run on recording timers the tests
// fire.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../../main/service/api-client';
import { ChatSocket } from '../../main/service/chat-socket';
import { CONTEXT_MODE_KEY, PILOT_CASE_ID, TEXTS, type StreamLimits } from '../../main/stores/conversation-rules';
import {
  NEW_QUESTION,
  createWorkspaceStore,
  type Message,
  type ChatConnectionSteps,
  type FrameScheduler,
  type Thread,
  type WorkspaceStore,
} from '../../main/stores/workspace-store';
import { isStreamingAnswer, joinLoaded, readWithShown, type ShownAnswers } from '../../main/stores/conversation-reads';
import { gate } from '../pages/harness/late-answers';
import {
  ManualFrames,
  MemoryStorage,
  RecordingTimers,
  TestSession,
  immediateFrames,
  useFakes,
  waitFor,
  type Fakes,
} from './support';

let fakes: Fakes;
let session: TestSession;
let storage: MemoryStorage;
let chat: ChatSocket;
let store: WorkspaceStore;
let logged: string[];
let expired: number;
let timers: RecordingTimers;
/** The settling reads' waits: each a timer of its own length, fired by the tests. */
const SETTLE_READS = [101, 102, 103] as const;
const LIMITS: StreamLimits = { quietMs: 3_000, resumeMs: 2_000, settleReadsMs: SETTLE_READS, settleWithinMs: 400 };
/** How many limits of `ms` are running. */
const running = (ms: number) => timers.started.filter((t) => t.ms === ms && !t.cleared).length;
const LOST = 'Resposta interrompida — a conexão com o Quilla caiu e a resposta não foi retomada.';
const STALLED = 'Resposta interrompida — o Quilla parou de responder.';
const LIST_FAILED = 'Não foi possível carregar as conversas agora.';
const MESSAGES_FAILED = 'Não foi possível carregar as mensagens desta conversa agora.';
/** The acknowledgement limit; a test that wants one to run out sets it to 1 ms just before. */
let ackLimit: number;

const context = useFakes();
beforeEach(() => {
  ({ fakes, session } = context);
  storage = new MemoryStorage();
  logged = [];
  expired = 0;
  ackLimit = 60_000;
  timers = new RecordingTimers();
});
afterEach(() => store?.getState().disconnectChat());

function workspace(options: { frames?: FrameScheduler; connection?: ChatConnectionSteps } = {}) {
  chat = new ChatSocket({
    apiBaseUrl: () => fakes.service.origin,
    chatAuthPayload: () => session.chatAuthPayload(),
    ackLimitMs: () => ackLimit,
  });
  const api = new ApiClient({
    apiBaseUrl: () => fakes.service.origin,
    authorizationHeaders: () => session.authorizationHeaders(),
  });
  store = createWorkspaceStore({
    api,
    chat,
    expireSession: () => void (expired += 1),
    storage: () => storage,
    frames: options.frames ?? immediateFrames,
    log: (message) => void logged.push(message),
    connection: options.connection,
    timers,
    streamLimits: LIMITS,
  });
  return store;
}

const state = () => store.getState();
const thread = (id: string): Thread => {
  const found = state().threads.find((t) => t.id === id);
  if (!found) throw new Error(`no conversation ${id}`);
  return found;
};
const answers = (id: string) =>
  thread(id).messages.filter((m) => m.role === 'AI').map((m) => ({ text: m.text, status: m.status }));
const lastAnswer = (id: string) => thread(id).messages.filter((m) => m.role === 'AI').at(-1);

/** A connected store with one new conversation whose answer is streaming; resolves with its id. */
async function asked(question = 'Qual o prazo?', options: Parameters<typeof workspace>[0] = {}): Promise<string> {
  workspace(options);
  await state().connectChat();
  await state().submitPrompt(question);
  const route = state().route;
  if (route.kind !== 'conversation') throw new Error(`the question was not accepted: ${state().submitError}`);
  return route.threadId;
}

const token = (id: string, delta: string, seq: number) =>
  fakes.service.chat.emit('chat:token', { conversation_id: id, delta, seq });

/** The service stores the conversation's answer as `text`, then ends it. */
const storedAndDone = (id: string, text: string) => {
  fakes.service.state.addMessage(id, 'AI', text);
  fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
};

/** A message as the page holds it. */
const message = (id: string, role: Message['role'], text: string, status?: Message['status']): Message => ({
  id,
  role,
  createdAt: 0,
  text,
  citations: [],
  requiresHumanReview: false,
  ...(status ? { status } : {}),
});

describe('a load joined with what was asked meanwhile', () => {
  const storedQ = message('s1', 'USER', 'Pode resumir?');
  const storedA = message('s2', 'AI', 'Resumo antigo.', 'done');
  const ownQ = message('local-q', 'USER', ' Pode resumir? ');
  const ownA = message('local-a', 'AI', 'Resu', 'streaming');

  it.each([
    // The service took the question before it answered the load: shown once, the answer as it streams here.
    ['a question the load already holds', [storedQ], [], [ownQ, ownA], ['s1', 'local-a']],
    ['a question and its answer the load already holds', [storedQ, storedA], [], [ownQ, message('local-a', 'AI', 'Resumo novo.', 'done')], ['s1', 's2']],
    // The same words asked again: the stored question was shown before the load, so it is not the one asked now.
    ['a question asked again in the same words', [storedQ, storedA], ['s1', 's2'], [ownQ, ownA], ['s1', 's2', 'local-q', 'local-a']],
    // An answer still streaming here is not stored yet: the stored exchange in its place is an earlier one, even
    // before the page has seen it.
    ['the words of the last stored question, its answer still streaming', [storedQ, storedA], [], [ownQ, ownA], ['s1', 's2', 'local-q', 'local-a']],
    // A question the service refused is not stored, however its words match the stored one.
    ['a refused question', [storedQ, storedA], [], [ownQ, message('local-e', 'AI', '', 'error')], ['s1', 's2', 'local-q', 'local-e']],
    // Only a question begins what was asked meanwhile: an answer alone (a confirmation's) never takes a stored one's place.
    ['an answer without its question', [storedQ, storedA], [], [ownA], ['s1', 's2', 'local-a']],
    ['nothing asked', [storedQ, storedA], [], [], ['s1', 's2']],
  ] as const)('%s', (_, loaded, known, added, ids) => {
    expect(joinLoaded(loaded, added, new Set(known)).map((m) => m.id)).toEqual(ids);
  });
});

describe('a read taken in with what the page shows', () => {
  const q1 = message('s-q1', 'USER', 'Qual o prazo?');
  const q2 = message('s-q2', 'USER', 'Cabe apelação?');
  const whole = message('s-a1', 'AI', 'São 15 dias úteis.', 'done');
  const other = message('s-x', 'OTHER', 'Nota do escritório.');
  const newStored = message('s-a2', 'AI', 'Não cabe apelação.', 'done');
  const piece = message('m-a1', 'AI', 'São 15 dias', 'interrupted');
  const ownQ2 = message('m-q2', 'USER', 'Cabe apelação?');
  const streamingOwn = message('m-a2', 'AI', 'Não ', 'streaming');
  const cancelled = message('m-c', 'AI', 'c0 c1', 'cancelled');
  const unreadable = (id: string): Message => ({ ...message(id, 'OTHER', ''), unreadable: true });
  const ownWords = () => false;

  it.each([
    // The piece that broke off goes once the read holds its answer, wherever the service put it.
    ['an answer stored with a message of another author before it', [q1, other, whole], [q1, piece], ['s-q1', 's-x', 's-a1']],
    ['an answer stored after the question asked meanwhile', [q1, q2, whole], [q1, piece, ownQ2, streamingOwn], ['s-q1', 's-q2', 's-a1', 'm-a2']],
    ['both answers stored', [q1, q2, whole, newStored], [q1, piece, ownQ2, streamingOwn], ['s-q1', 's-q2', 's-a1', 's-a2']],
    // Not yet stored: the piece stays under its question, and an earlier answer never takes a streaming one's place.
    ['neither answer stored', [q1, q2], [q1, piece, ownQ2, streamingOwn], ['s-q1', 'm-a1', 's-q2', 'm-a2']],
    ['another answer where the streaming one would be', [q1, q2, message('s-old', 'AI', 'Outra coisa.', 'done')], [q1, piece, ownQ2, streamingOwn], ['s-q1', 'm-a1', 's-q2', 'm-a2', 's-old']],
    // An answer cancelled here that the service did not store stays; the next question's answer is not taken for it.
    ['a cancelled answer the service did not store', [q1, q2, newStored], [q1, cancelled, ownQ2, message('m-a2', 'AI', 'Não cabe apelação.', 'done')], ['s-q1', 'm-c', 's-q2', 's-a2']],
    // The later answer's own words, longer, claim the stored answer that also goes on from the piece's.
    ['a piece never stored, and a later answer beginning with its words', [q1, q2, message('s-a2', 'AI', 'São 15 dias em dobro.', 'done')], [q1, piece, ownQ2, message('m-a2', 'AI', 'São 15 dias em dobro.', 'done')], ['s-q1', 'm-a1', 's-q2', 's-a2']],
    // A piece without words could be the one stored after the new question: the answer streaming is not taken for finished.
    ['a piece without words, and one stored answer after the new question', [q1, q2, whole], [q1, message('m-a1', 'AI', '', 'interrupted'), ownQ2, { ...streamingOwn, text: 'São 15 dias úteis.' }], ['s-q1', 'm-a1', 's-q2', 'm-a2', 's-a1']],
    // The place of a stored message that could not be read came from an earlier read: the new read's own stands for it.
    ['a message that could not be read, as the earlier read marked it', [q1, q2, unreadable('s-u2')], [q1, piece, ownQ2, streamingOwn, unreadable('m-u1')], ['s-q1', 'm-a1', 's-q2', 'm-a2', 's-u2']],
  ] as const)('%s', (_, loaded, held, ids) => {
    expect(readWithShown(loaded, held, ownWords).messages.map((m) => m.id)).toEqual(ids);
  });

  // A read settles an answer only with a stored answer it can tell is that answer's; a question is found by its words
  // as the service keeps them, or by its place, a tool's note before it.
  const note = message('s-note', 'OTHER', 'Consulta ao processo concluída.');
  const serviceWords = message('s-q2', 'USER', 'E o prazo?');
  const otherWords = message('s-r', 'AI', 'Resposta cancelada pelo serviço.', 'done');
  const ownB = message('s-b', 'AI', 'b0 b1 b2', 'done');
  const mail = message('s-m', 'AI', 'Vou enviar o e-mail.', 'done');
  const strayThenOwn = message('m-b', 'AI', 'a4 a5b0 b1 b2', 'done');
  const asking = message('m-m', 'AI', 'Vou enviar o e-mail.', 'streaming');
  const inDoubt = (id: string) => (m: Message) => m.id === id;
  const missedThenOwn = message('m-b', 'AI', 'b3 b4', 'done');
  const afterMissed: ShownAnswers = { ownWords: (m) => m.text, ownWordsPlace: (m) => (m.id === 'm-b' ? 'end' : 'start') };
  const READS: [string, Message[], Message[], (m: Message) => boolean, ShownAnswers, [string, string | undefined][], string[][]][] = [
    [
      'a question kept with each run of blanks made one, a tool\'s note stored before it',
      [q1, note, serviceWords, newStored],
      [q1, piece, message('m-q2', 'USER', ' E  o   prazo? '), message('m-a2', 'AI', 'Não cabe apelação.', 'done')],
      ownWords,
      {},
      [['s-q1', undefined], ['m-a1', 'interrupted'], ['s-note', undefined], ['s-q2', undefined], ['s-a2', 'done']],
      [['m-q2', 's-q2'], ['m-a2', 's-a2']],
    ],
    [
      'a question the service worded otherwise, found by its place after a tool\'s note',
      [q1, note, serviceWords, newStored],
      [q1, piece, message('m-q2', 'USER', 'Qual é o prazo, então?'), message('m-a2', 'AI', 'Não cabe apelação.', 'done')],
      ownWords,
      {},
      [['s-q1', undefined], ['m-a1', 'interrupted'], ['s-note', undefined], ['s-q2', undefined], ['s-a2', 'done']],
      [['m-q2', 's-q2'], ['m-a2', 's-a2']],
    ],
    [
      'a cancelled piece not found, and a stored answer that neither its words nor the new answer\'s begin',
      [q1, q2, otherWords],
      [q1, cancelled, ownQ2, message('m-a2', 'AI', 'Não cabe.', 'done')],
      ownWords,
      {},
      [['s-q1', undefined], ['m-c', 'cancelled'], ['s-q2', undefined], ['m-a2', 'done'], ['s-r', 'done']],
      [['m-q2', 's-q2']],
    ],
    [
      'the same, the new answer\'s own words stored after it',
      [q1, q2, otherWords, ownB],
      [q1, cancelled, ownQ2, strayThenOwn],
      inDoubt('m-b'),
      { ownWords: (m) => (m.id === 'm-b' ? 'b0 b1 b2' : m.text) },
      [['s-q1', undefined], ['m-c', 'cancelled'], ['s-q2', undefined], ['s-r', 'done'], ['s-b', 'done']],
      [['m-q2', 's-q2'], ['m-b', 's-b']],
    ],
    [
      'a cancelled piece not found, and the next answer\'s own words after words it missed, ending the stored answer',
      [q1, q2, message('s-b', 'AI', 'b0 b1 b2 b3 b4', 'done')],
      [q1, cancelled, ownQ2, missedThenOwn],
      inDoubt('m-b'),
      afterMissed,
      [['s-q1', undefined], ['m-c', 'cancelled'], ['s-q2', undefined], ['s-b', 'done']],
      [['m-q2', 's-q2'], ['m-b', 's-b']],
    ],
    [
      'the same, the stored answer holding those words but not ending with them',
      [q1, q2, message('s-r', 'AI', 'Cancelada antes de b3 b4.', 'done')],
      [q1, cancelled, ownQ2, missedThenOwn],
      inDoubt('m-b'),
      afterMissed,
      [['s-q1', undefined], ['m-c', 'cancelled'], ['s-q2', undefined], ['m-b', 'done'], ['s-r', 'done']],
      [['m-q2', 's-q2']],
    ],
    [
      'a piece cancelled before its first word, and the next answer, all its words in doubt, stored as shown',
      [q1, q2, newStored],
      [q1, message('m-c', 'AI', '', 'cancelled'), ownQ2, message('m-a2', 'AI', 'Não cabe apelação.', 'done')],
      inDoubt('m-a2'),
      {},
      [['s-q1', undefined], ['m-c', 'cancelled'], ['s-q2', undefined], ['s-a2', 'done']],
      [['m-q2', 's-q2'], ['m-a2', 's-a2']],
    ],
    [
      'an answer that waits for the lawyer, stored as far as it goes',
      [q1, q2, mail],
      [q1, piece, ownQ2, asking],
      ownWords,
      { awaitsLawyer: (m) => m.id === 'm-m' },
      [['s-q1', undefined], ['m-a1', 'interrupted'], ['s-q2', undefined], ['s-m', 'streaming']],
      [['m-q2', 's-q2'], ['m-m', 's-m']],
    ],
  ];
  it.each(READS)('%s', (_, loaded, held, doubt, shownAnswers, shown, placed) => {
    const read = readWithShown(loaded, held, doubt, shownAnswers);
    expect(read.messages.map((m) => [m.id, m.status])).toEqual(shown);
    expect([...read.placed]).toEqual(placed);
  });

  it('says which stored message took each of the page\'s places, and keeps a failure said here over the stored words', () => {
    const failed = { ...message('m-a2', 'AI', 'Não ', 'error'), errorText: 'Limite de uso atingido.' };
    const read = readWithShown([q1, q2, whole, newStored], [q1, piece, ownQ2, failed], ownWords);
    expect([...read.placed]).toEqual([
      ['m-a1', 's-a1'],
      ['m-q2', 's-q2'],
      ['m-a2', 's-a2'],
    ]);
    expect(read.messages.at(-1)).toMatchObject({ id: 's-a2', text: 'Não cabe apelação.', status: 'error', errorText: 'Limite de uso atingido.' });
  });

  it('never finds a question the service refused in the read, however alike the words', () => {
    const refused: Message = { ...ownQ2, id: 'm-refused', refused: true };
    const read = readWithShown([q1, q2], [q1, piece, refused, message('m-e', 'AI', '', 'error'), ownQ2, streamingOwn], ownWords);
    expect(read.messages.map((m) => m.id)).toEqual(['s-q1', 'm-a1', 'm-refused', 'm-e', 's-q2', 'm-a2']);
  });
});

describe('streamed answers', () => {
  it('takes tokens in sequence and skips repeats and late ones', async () => {
    const id = await asked();
    const sent: [string, number][] = [['Pra', 0], ['zo ', 1], ['zo ', 1], ['de ', 2], ['velho', 1], ['15 ', 3], ['dias', 4]];
    for (const [delta, seq] of sent) token(id, delta, seq);
    await waitFor(() => thread(id).lastSeq === 5);
    expect(answers(id)).toEqual([{ text: 'Prazo de 15 dias', status: 'streaming' }]);
    fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await waitFor(() => answers(id)[0]?.status === 'done');
    expect(fakes.service.chat.receivedOf('chat:resume')).toEqual([]);
  });

  // A token numbered below the next one expected is a repeat; any other is shown at once, whatever came before it.
  // Each list is one answer, the next asked once the one before has ended.
  it.each([
    ['numbered from 0, with a gap', [[['A', 0], ['C', 2], ['D', 3]]], ['ACD'], 4],
    ['numbered from 1', [[['Prazo ', 1], ['de ', 2], ['15 dias', 3]]], ['Prazo de 15 dias'], 4],
    ['a repeat after a jump, then a jump again', [[['a', 0], ['b', 1], ['c', 2], ['d', 3], ['e', 4], ['x', 3], ['j', 9]]], ['abcdej'], 10],
    [
      'numbered across the conversation',
      [[['Um ', 0], ['dois.', 1]], [['Três ', 2], ['quatro.', 3]], [['Cinco.', 4]]],
      ['Um dois.', 'Três quatro.', 'Cinco.'],
      5,
    ],
    ['each answer numbered from 1', [[['Um.', 1]], [['Dois.', 1]]], ['Um.', 'Dois.'], 2],
  ] as const)('shows tokens at once, gaps and all: %s', async (_, turns, texts, lastSeq) => {
    const id = await asked();
    for (const [index, tokens] of turns.entries()) {
      if (index > 0) {
        fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
        await waitFor(() => lastAnswer(id)?.status === 'done');
        await state().sendFollowUp(id, `Pergunta ${index + 1}`);
      }
      for (const [delta, seq] of tokens) token(id, delta, seq);
      await waitFor(() => lastAnswer(id)?.text === texts[index]);
    }
    expect(answers(id).map((a) => a.text)).toEqual(texts);
    expect(lastAnswer(id)?.status).toBe('streaming');
    expect(thread(id).lastSeq).toBe(lastSeq);
    // Nothing was taken for missing: the page never asked for text again, and only the answer's silence is timed.
    expect(fakes.service.chat.receivedOf('chat:resume')).toEqual([]);
    expect(timers.started.filter((t) => !t.cleared).map((t) => t.ms)).toEqual([LIMITS.quietMs]);
  });

  // A conversation opened from the list, its last question answered: the service has finished writing there, so the
  // next answer is numbered as any, and however it is numbered it is shown and ended as it streams, with no read.
  it.each([
    ['from 0', 0],
    ['from 1', 1],
    ['across the conversation', 7],
  ] as const)('shows the answer asked in a conversation opened from the list as it streams, numbered %s', async (_, first) => {
    workspace();
    await state().connectChat();
    const stored = fakes.service.state.startConversation(PILOT_CASE_ID, 'Qual o prazo?');
    fakes.service.state.addMessage(stored.id, 'AI', 'São 15 dias.');
    await state().loadThreads();
    state().openConversation(stored.id);
    await waitFor(() => thread(stored.id).messages.length === 2 && !thread(stored.id).loading);
    await state().sendFollowUp(stored.id, 'E em dobro?');
    token(stored.id, 'Em dobro, ', first);
    token(stored.id, '30 dias.', first + 1);
    await waitFor(() => lastAnswer(stored.id)?.text === 'Em dobro, 30 dias.');
    storedAndDone(stored.id, 'Em dobro, 30 dias.');
    await waitFor(() => lastAnswer(stored.id)?.status === 'done');
    expect(answers(stored.id)).toEqual([
      { text: 'São 15 dias.', status: 'done' },
      { text: 'Em dobro, 30 dias.', status: 'done' },
    ]);
    expect(fakes.service.requestsOf('getConversation')).toHaveLength(1);
    expect(timers.started.filter((t) => !t.cleared)).toEqual([]);
  });

  it('notifies subscribers once per frame however many tokens came, and applies the queue before any other event', async () => {
    const frames = new ManualFrames();
    const id = await asked('Pergunta', { frames });
    let notified = 0;
    const stop = store.subscribe(() => void (notified += 1));
    for (let seq = 0; seq < 200; seq += 1) state().applyToken(id, `${seq} `, seq);
    expect(notified).toBe(0);
    expect(frames.pending).toBe(1);
    frames.run();
    expect(notified).toBe(1);
    expect(thread(id).lastSeq).toBe(200);
    state().applyToken(id, 'fim', 200);
    state().applyDone(id, 'complete');
    expect(answers(id)[0]?.text.endsWith('199 fim')).toBe(true);
    expect(answers(id)[0]?.status).toBe('done');
    frames.run();
    stop();
  });

  it('grows only the newest streaming answer after a confirmation, with its citations and review flag', async () => {
    const id = await asked('Envie o e-mail ao cliente');
    token(id, 'Vou preparar o e-mail. ', 0);
    fakes.service.chat.emit('chat:confirm_request', {
      conversation_id: id,
      confirmation_id: 'k1',
      tool: 'enviar_email',
      summary: { to: ['cliente@x.example'], subject: 'Prazo' },
    });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    await state().respondConfirmation(id, true);
    token(id, 'Enviado.', 1);
    fakes.service.chat.emit('chat:citation', { conversation_id: id, citations: [{ label: 'E-mail', sourceRef: 'mail:1' }] });
    fakes.service.chat.emit('chat:review_flag', { conversation_id: id });
    await waitFor(() => thread(id).messages.some((m) => m.requiresHumanReview));
    const [first, second] = thread(id).messages.filter((m) => m.role === 'AI');
    expect(first).toMatchObject({ text: 'Vou preparar o e-mail. ', status: 'streaming', citations: [], requiresHumanReview: false });
    expect(second).toMatchObject({ text: 'Enviado.', status: 'streaming', requiresHumanReview: true });
    expect(second?.citations).toEqual([{ label: 'E-mail', sourceRef: 'mail:1' }]);
    fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await waitFor(() => answers(id).every((a) => a.status === 'done'));
    expect(fakes.service.chat.receivedOf('chat:confirm_response')).toEqual([
      { conversation_id: id, confirmation_id: 'k1', approved: true },
    ]);
  });

  it('labels the running tool, and drops the label when it ends or the turn does', async () => {
    const id = await asked();
    const tool = (name: string, status: string) =>
      fakes.service.chat.emit('chat:tool', { conversation_id: id, tool: name, status });
    tool('consultar_processo', 'started');
    await waitFor(() => state().toolProgress[id] === 'Consultando processo…');
    tool('ferramenta_nova', 'started');
    await waitFor(() => state().toolProgress[id] === 'Consultando fontes…');
    tool('ferramenta_nova', 'finished');
    await waitFor(() => !(id in state().toolProgress));
    tool('ler_email', 'started');
    fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'internal', message: 'Falhou.' });
    await waitFor(() => answers(id)[0]?.status === 'error');
    expect(state().toolProgress).toEqual({});
    expect(thread(id).messages.at(-1)).toMatchObject({ status: 'error', errorText: 'Falhou.' });
    fakes.service.chat.emit('chat:error', { message: 'Limite de uso atingido.' });
    await waitFor(() => state().submitError === 'Limite de uso atingido.');
  });

  // An error naming no conversation is the question's; one naming its conversation by an id the page cannot hold
  // exactly is dropped, as any event naming such an id is.
  it('takes an error for the question\'s only when it names no conversation at all', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const id = await asked();
      token(id, 'Parte um', 0);
      fakes.service.chat.emitMalformed('chat:error', { conversation_id: null, code: 'quota', message: 'Limite de uso atingido.' });
      await waitFor(() => state().submitError === 'Limite de uso atingido.');
      fakes.service.chat.emitMalformed('chat:error', { conversation_id: 2 ** 53, code: 'internal', message: 'Falha de outra conversa.' });
      token(id, ' e dois', 1);
      await waitFor(() => lastAnswer(id)?.text === 'Parte um e dois');
      expect(state().submitError).toBe('Limite de uso atingido.');
      expect(lastAnswer(id)?.status).toBe('streaming');
      expect(warn.mock.calls.map(([line]) => String(line))).toEqual([expect.stringContaining('an unusable chat:error event was dropped')]);
    } finally {
      warn.mockRestore();
    }
  });
});

describe('errors without a word', () => {
  it.each([
    ['without a message', {}],
    ['with an empty message', { message: '' }],
    ['with a message that is none', { message: null }],
  ])('end the answer %s, in the page\'s own words', async (_, worded) => {
    const id = await asked();
    token(id, 'Parte um', 0);
    fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'internal', ...worded });
    await waitFor(() => lastAnswer(id)?.status === 'error');
    expect(lastAnswer(id)).toMatchObject({ text: 'Parte um', errorText: 'Não foi possível concluir a resposta.' });
    expect(running(LIMITS.quietMs)).toBe(0);
    fakes.service.chat.emit('chat:error', { code: 'internal', ...worded });
    await waitFor(() => state().submitError === 'Não foi possível concluir a resposta.');
  });
});

describe('confirmations', () => {
  it.each([
    ['approved', (id: string) => state().respondConfirmation(id, true), 'approved', 'done'],
    ['refused', (id: string) => state().respondConfirmation(id, false), 'rejected', 'done'],
    [
      'expired by the service',
      async (id: string) =>
        fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'confirmation_expired', message: 'Expirou.' }),
      'expired',
      'error',
    ],
    [
      'left pending when the turn ends',
      async (id: string) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' }),
      'cancelled',
      'cancelled',
    ],
  ] as const)('%s', async (_, act, confirmation, answer) => {
    const id = await asked();
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'criar_evento' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    await act(id);
    await waitFor(() => state().pendingConfirmations[id]?.status === confirmation);
    if (confirmation === 'approved' || confirmation === 'rejected') {
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    }
    await waitFor(() => answers(id).every((a) => a.status !== 'streaming'));
    // Answering drops the empty placeholder the request interrupted and starts a new one.
    expect(answers(id).map((a) => a.status)).toEqual([answer]);
    expect(state().pendingConfirmations[id]).toMatchObject({ to: [], attendees: [], subject: '', confirmationId: 'k1' });
  });

  it('answers only a pending confirmation, once at a time, and shows its outcome once the service took it', async () => {
    const id = await asked('Agende');
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'criar_evento' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    const held = fakes.service.chat.holdAcks('chat:confirm_response');
    const answering = state().respondConfirmation(id, true);
    expect(state().pendingConfirmations[id]).toMatchObject({ status: 'approved', answering: true });
    await state().respondConfirmation(id, false);
    state().resolveConfirmation(id, 'expired');
    held.release();
    await answering;
    expect(state().pendingConfirmations[id]).toMatchObject({ status: 'approved', answering: false });
    expect(fakes.service.chat.receivedOf('chat:confirm_response')).toHaveLength(1);
  });

  it.each([
    ['the service refuses it', () => void (fakes.service.chat.confirmReply = { error: { message: 'Confirmação desconhecida.' } }), 'Confirmação desconhecida.'],
    [
      'no acknowledgement comes',
      () => {
        fakes.service.chat.confirmReply = 'never';
        ackLimit = 1;
      },
      TEXTS.confirmationFailed,
    ],
    ['the socket is not connected', () => state().disconnectChat(), TEXTS.confirmationFailed],
  ])('asks again, saying why, and ends the answer that was to follow, when %s', async (_, arrange, failure) => {
    const id = await asked('Envie o e-mail');
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    arrange();
    await state().respondConfirmation(id, true);
    expect(state().pendingConfirmations[id]).toMatchObject({ status: 'pending', answering: false, failure });
    // Nothing is left streaming: the composer is free and no answer waits for ever.
    expect(answers(id)).toEqual([]);
    expect(state().submitError).toBeNull();

    // A second answer goes out, and a taken one clears the failure.
    ackLimit = 60_000;
    fakes.service.chat.confirmReply = {};
    if (!chat.connected) await state().connectChat();
    await state().respondConfirmation(id, false);
    expect(state().pendingConfirmations[id]).toMatchObject({ status: 'rejected', answering: false });
    expect(state().pendingConfirmations[id]).not.toHaveProperty('failure');
    expect(answers(id)).toEqual([{ text: '', status: 'streaming' }]);
  });
});

describe('questions', () => {
  it('starts a conversation: titled, first in the list, routed to, in the mode chosen, which then resets', async () => {
    workspace();
    await state().connectChat();
    await state().loadThreads();
    fakes.service.chat.sendReply = { conversation_id: 'conv-9' };
    state().setContextMode('office');
    state().setComposerDraft(null);
    const long = `${'Qual é o prazo para contestar '.repeat(4)}?`.slice(0, 100);
    await state().submitPrompt(`  ${long}  `);
    expect(state().threads[0]).toMatchObject({ id: 'conv-9', title: `${long.slice(0, 72)}…`, caseId: PILOT_CASE_ID, lastSeq: 0 });
    expect(state().route).toEqual({ kind: 'conversation', threadId: 'conv-9' });
    expect(answers('conv-9')).toEqual([{ text: '', status: 'streaming' }]);
    expect(state().contextModes).toEqual({ 'conv-9': 'office' });
    expect(JSON.parse(storage.getItem(CONTEXT_MODE_KEY) ?? '{}')).toEqual({ 'conv-9': 'office' });
    expect(state().draftContextMode).toBe('case');
    expect(fakes.service.chat.receivedOf('chat:send')).toEqual([{ case_id: PILOT_CASE_ID, content: long, context_mode: 'office' }]);
    await state().submitPrompt('   ');
    expect(fakes.service.chat.receivedOf('chat:send')).toHaveLength(1);
  });

  it.each([
    ['the socket is not connected', () => state().disconnectChat(), TEXTS.sendFailed],
    ['the service refuses it', () => void (fakes.service.chat.sendReply = { error: { message: 'Caso arquivado.' } }), 'Caso arquivado.'],
    ['the service names no conversation', () => void (fakes.service.chat.sendReply = {}), TEXTS.noConversation],
    [
      'the service refuses it without a word',
      () => void (fakes.service.chat.sendReply = { error: { code: 'quota' } } as never),
      TEXTS.noConversation,
    ],
    [
      'no acknowledgement comes',
      () => {
        fakes.service.chat.sendReply = 'never';
        ackLimit = 1;
      },
      TEXTS.sendFailed,
    ],
    [
      'an attachment is still uploading',
      () => void store.setState({ attachments: [{ id: 'att-1', name: 'a.pdf', sizeBytes: 1, kind: 'document', status: 'uploading', progress: 0.5 }] }),
      TEXTS.uploading,
    ],
  ])('gives the question back to the composer when %s', async (_, arrange, text) => {
    workspace();
    await state().connectChat();
    arrange();
    await state().submitPrompt(' Qual o prazo? ');
    expect(state().submitError).toBe(text);
    expect(state().returnedQuestions).toEqual({ [NEW_QUESTION]: 'Qual o prazo?' });
    expect(state().sending).toEqual({});
    expect(state().threads).toEqual([]);
    expect(state().route).toEqual({ kind: 'view', view: 'home' });
  });

  it('starts a conversation the service names by a number, held as text, whose answer streams into it', async () => {
    workspace();
    await state().connectChat();
    fakes.service.chat.sendReply = { conversation_id: 9 } as never;
    await state().submitPrompt('Qual o prazo?');
    expect(state().route).toEqual({ kind: 'conversation', threadId: '9' });
    fakes.service.chat.emitMalformed('chat:token', { conversation_id: 9, delta: 'Quinze dias.', seq: 0 });
    fakes.service.chat.emitMalformed('chat:confirm_request', { conversation_id: 9, confirmation_id: 12, tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations['9']?.status === 'pending');
    await state().respondConfirmation('9', true);
    fakes.service.chat.emitMalformed('chat:done', { conversation_id: 9, reason: 'complete' });
    await waitFor(() => lastAnswer('9')?.status === 'done');
    expect(answers('9').at(0)).toEqual({ text: 'Quinze dias.', status: 'done' });
    // Its ids go back to the service as the numbers they came as.
    await state().sendFollowUp('9', 'E em dobro?');
    expect(fakes.service.chat.receivedOf('chat:confirm_response')).toEqual([{ conversation_id: 9, confirmation_id: 12, approved: true }]);
    expect(fakes.service.chat.receivedOf('chat:send').at(-1)).toMatchObject({ conversation_id: 9, content: 'E em dobro?' });
  });

  it('sends the attachments that have a document and empties the composer only once accepted', async () => {
    workspace();
    await state().connectChat();
    store.setState({
      attachments: [
        { id: 'att-1', name: 'foto.png', sizeBytes: 9, kind: 'image', status: 'registered', progress: 1, documentId: 'd-img' },
        { id: 'att-2', name: 'x.pdf', sizeBytes: 9, kind: 'document', status: 'indexed', progress: 1, documentId: 'd-pdf' },
      ],
    });
    await state().submitPrompt('Veja os anexos');
    const id = (state().route as { threadId: string }).threadId;
    expect(thread(id).messages[0]?.attachments).toEqual([
      { documentId: 'd-img', name: 'foto.png', kind: 'image' },
      { documentId: 'd-pdf', name: 'x.pdf', kind: 'document' },
    ]);
    expect(state().attachments).toEqual([]);
    expect(fakes.service.chat.receivedOf('chat:send')[0]?.document_ids).toEqual(['d-img', 'd-pdf']);
  });

  it('holds a follow-up while the answer streams, unless a confirmation is pending', async () => {
    const id = await asked();
    token(id, 'Resposta', 0);
    await state().sendFollowUp(id, 'E depois?');
    expect(fakes.service.chat.receivedOf('chat:send')).toHaveLength(1);
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    storage.setItem(CONTEXT_MODE_KEY, JSON.stringify({ [id]: 'office' }));
    await state().sendFollowUp(id, ' E depois? ');
    expect(fakes.service.chat.receivedOf('chat:send')[1]).toEqual({
      case_id: PILOT_CASE_ID,
      conversation_id: id,
      content: 'E depois?',
      context_mode: 'office',
    });
    expect(thread(id).lastSeq).toBe(0);
    expect(thread(id).messages.map((m) => [m.role, m.text, m.status])).toEqual([
      ['USER', 'Qual o prazo?', undefined],
      ['AI', 'Resposta', 'streaming'],
      ['USER', 'E depois?', undefined],
      ['AI', '', 'streaming'],
    ]);
  });

  it('gives a follow-up held back by its attachments back to the composer', async () => {
    const id = await asked();
    fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await waitFor(() => answers(id)[0]?.status === 'done');
    store.setState({
      attachments: [{ id: 'att-1', name: 'laudo.pdf', sizeBytes: 1, kind: 'document', status: 'registered', progress: 1, documentId: 'd1' }],
    });
    await state().sendFollowUp(id, ' E o laudo? ');
    expect(state()).toMatchObject({
      submitError: 'Aguarde a leitura de «laudo.pdf» terminar para enviar a pergunta.',
      returnedQuestions: { [id]: 'E o laudo?' },
    });
    expect(fakes.service.chat.receivedOf('chat:send')).toHaveLength(1);
    expect(thread(id).messages).toHaveLength(2);
  });

  it.each([
    ['the service refuses it', { error: { message: 'Conversa encerrada.' } }, 'Conversa encerrada.'],
    ['no acknowledgement comes', 'never', TEXTS.followUpFailed],
  ] as const)('keeps a follow-up in the conversation, with the failure, when %s', async (_, reply, text) => {
    const id = await asked('Oi');
    fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await waitFor(() => answers(id)[0]?.status === 'done');
    const attachment = { id: 'att-1', name: 'x.pdf', sizeBytes: 1, kind: 'document' as const, status: 'indexed' as const, progress: 1, documentId: 'd1' };
    store.setState({ attachments: [attachment] });
    fakes.service.chat.sendReply = reply;
    if (reply === 'never') ackLimit = 1;
    await state().sendFollowUp(id, 'E agora?');
    expect(thread(id).messages.slice(-2).map((m) => [m.role, m.text, m.status, m.errorText])).toEqual([
      ['USER', 'E agora?', undefined, undefined],
      ['AI', '', 'error', text],
    ]);
    expect(state().attachments).toEqual([attachment]);
  });
});

describe('connection', () => {
  it('connects in order: handlers, socket, desktop sessions, case, documents, then resumes streaming answers', async () => {
    const order: string[] = [];
    const log = (step: string) => () => void order.push(step);
    workspace({
      connection: {
        onConnected: log('connected'),
        afterConnect: log('desktop sessions'),
        afterCaseOpened: () => {
          order.push(`documents after ${fakes.service.chat.receivedOf('case:open').length} case:open`);
        },
      },
    });
    store.setState({ threads: [streamingThread('conv-a', 4), streamingThread('conv-b', 0, 'done')] });
    await state().connectChat();
    await waitFor(() => fakes.service.chat.receivedOf('chat:resume').length === 1);
    expect(order.filter((step) => step !== 'connected')).toEqual(['desktop sessions', 'documents after 1 case:open']);
    expect(order).toContain('connected');
    expect(fakes.service.chat.received.map((r) => [r.event, r.payload])).toEqual([
      ['case:open', { case_id: PILOT_CASE_ID }],
      ['chat:resume', { conversation_id: 'conv-a', last_seq: 4 }],
    ]);
  });

  it('says so when the case cannot be opened, and goes on', async () => {
    fakes.service.chat.caseOpenReply = { error: { message: 'negado' } };
    workspace();
    await state().connectChat();
    expect(state().submitError).toBe(TEXTS.caseOpenFailed);
  });

  it('after a dropped connection re-opens the case and resumes every streaming answer from where it stopped', async () => {
    const first = await asked('Primeira');
    await state().submitPrompt('Segunda');
    const second = (state().route as { threadId: string }).threadId;
    fakes.service.chat.streamTokens(first, ['Um ', 'dois ']);
    fakes.service.chat.streamTokens(second, ['A ']);
    await waitFor(() => thread(first).lastSeq === 2 && thread(second).lastSeq === 1);
    fakes.service.chat.dropConnections();
    // What the service streams while the page is away is lost on the way…
    fakes.service.chat.streamTokens(first, ['três.'], { deliver: false });
    fakes.service.chat.streamTokens(second, ['B ', 'C.'], { deliver: false });
    // …and asked for again once the page is back.
    await waitFor(() => thread(first).lastSeq === 3 && thread(second).lastSeq === 3);
    expect(answers(first)[0]?.text).toBe('Um dois três.');
    expect(answers(second)[0]?.text).toBe('A B C.');
    const afterDrop = fakes.service.chat.received.slice(-3).map((r) => [r.event, r.payload]);
    expect(afterDrop).toEqual([
      ['case:open', { case_id: PILOT_CASE_ID }],
      ['chat:resume', { conversation_id: second, last_seq: 1 }],
      ['chat:resume', { conversation_id: first, last_seq: 2 }],
    ]);
    expect(fakes.service.chat.handshakes).toHaveLength(2);
    // Both streams moved again: they are back under the limit of a connection that holds.
    expect([running(LIMITS.resumeMs), running(LIMITS.quietMs)]).toEqual([0, 2]);
  }, 30_000);

  it('ends the session when the service refuses the socket its token', async () => {
    fakes.auth.expireIdTokens('uid-ana');
    workspace();
    void state().connectChat();
    await waitFor(() => expired === 1);
  });

  it('reloads a conversation whose stream the service could not resume', async () => {
    workspace();
    await state().connectChat();
    const started = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta antiga');
    fakes.service.state.addMessage(started.id, 'AI', 'Resposta completa.');
    store.setState({ threads: [streamingThread(started.id, 3)] });
    fakes.service.chat.emit('chat:resume_missed', { conversation_id: started.id });
    await waitFor(() => answers(started.id)[0]?.status === 'done');
    expect(answers(started.id)).toEqual([{ text: 'Resposta completa.', status: 'done' }]);
    expect(thread(started.id).messages[0]?.text).toBe('Pergunta antiga');
  });
});

describe('navigation and flags', () => {
  it.each([
    ['navigate', () => state().navigate({ kind: 'view', view: 'cases' }), { route: { kind: 'view', view: 'cases' }, composerKey: 0 }],
    ['goHome', () => state().goHome(), { route: { kind: 'view', view: 'home' }, submitError: null }],
    ['openConversation', () => state().openConversation('c1'), { route: { kind: 'conversation', threadId: 'c1' }, submitError: null }],
    ['newConversation', () => state().newConversation(), { route: { kind: 'view', view: 'home' }, composerKey: 1, submitError: null }],
    ['focusComposer', () => state().focusComposer(), { route: { kind: 'view', view: 'home' }, composerKey: 1, submitError: null }],
    ['navigate to where it is', () => state().navigate({ kind: 'conversation', threadId: 'old' }), { submitError: 'x' }],
    ['setPaletteOpen', () => state().setPaletteOpen(true), { paletteOpen: true }],
    ['setNotificationsOpen', () => state().setNotificationsOpen(true), { notificationsOpen: true }],
    ['toggleOverlay', () => state().toggleOverlay(), { overlay: { open: true, screenshare: false } }],
    ['toggleOverlay twice', () => [state().toggleOverlay(), state().toggleOverlay()], { overlay: { open: false, screenshare: false } }],
    ['closeOverlay', () => [state().toggleOverlay(), state().closeOverlay()], { overlay: { open: false, screenshare: false } }],
    ['toggleScreenshare', () => state().toggleScreenshare(), { overlay: { open: false, screenshare: true } }],
    ['setComposerDraft', () => state().setComposerDraft('Sobre o documento'), { composerDraft: 'Sobre o documento' }],
  ])('%s', (_, act, expected) => {
    workspace();
    store.setState({ route: { kind: 'conversation', threadId: 'old' }, submitError: 'x' });
    act();
    expect(state()).toMatchObject(expected);
  });

  it('cancels a turn through the service, which ends the answer and a pending confirmation', async () => {
    const id = await asked();
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    state().cancelTurn(id);
    await waitFor(() => answers(id)[0]?.status === 'cancelled');
    expect(state().pendingConfirmations[id]?.status).toBe('cancelled');
    await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:cancel').length > 0);
    expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([{ conversation_id: id }]);
    state().disconnectChat();
    state().cancelTurn(id);
    expect(logged).toEqual(['chat cancel failed']);
  });

  it('ends the answer here at once on "Cancelar resposta" while the service is away, and tells it once back', async () => {
    const id = await asked();
    token(id, 'Parte um', 0);
    await waitFor(() => thread(id).lastSeq === 1);
    fakes.service.chat.disconnectClients();
    await waitFor(() => running(LIMITS.resumeMs) === 1);
    state().cancelTurn(id);
    expect(answers(id)).toEqual([{ text: 'Parte um', status: 'cancelled' }]);
    expect(running(LIMITS.resumeMs) + running(LIMITS.quietMs)).toBe(0);
    expect(logged).toEqual([]);
    expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([]);
  });
});

describe('broken streams', () => {
  const SENT_AWAY = 'the service sends the page away and it does not come back';
  /** Each way a stream breaks off, with the notice its answer ends with. */
  const refusedAgain = async () => {
    fakes.service.chat.refusals.push({ message: 'serviço sobrecarregado', code: 'overloaded' });
    fakes.service.chat.dropConnections();
  };
  const BREAKS: [string, () => Promise<void>, string][] = [
    ['the service refuses the reconnection', refusedAgain, LOST],
    [
      SENT_AWAY,
      async () => {
        fakes.service.chat.disconnectClients();
        await waitFor(() => running(LIMITS.resumeMs) === 1);
        timers.fire(LIMITS.resumeMs);
      },
      LOST,
    ],
    [
      'the page reconnects and the service never resumes the answer',
      async () => {
        fakes.service.chat.resumeReplies = false;
        fakes.service.chat.dropConnections();
        await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length > 0);
        // The limit counts again from the reconnection.
        expect(running(LIMITS.resumeMs)).toBe(1);
        timers.fire(LIMITS.resumeMs);
      },
      LOST,
    ],
    ['the connection holds and the service goes silent', async () => timers.fire(LIMITS.quietMs), STALLED],
    [
      'the connection keeps dropping and coming back, and the service never resumes the answer',
      async () => {
        fakes.service.chat.resumeReplies = false;
        for (let n = 1; n <= 3; n += 1) {
          fakes.service.chat.dropConnections();
          await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length === n);
        }
        // Each reconnection gives the service the resume limit again, but none lengthens the limit on the answer's
        // silence, counted from its last piece.
        expect(running(LIMITS.resumeMs)).toBe(1);
        timers.fire(LIMITS.quietMs);
      },
      LOST,
    ],
  ];

  /** A new conversation whose answer, "Parte um" so far, breaks off as `breakOff` makes it; resolves with its id. */
  async function brokenOff(breakOff: () => Promise<void>): Promise<string> {
    const id = await asked();
    fakes.service.chat.emit('chat:tool', { conversation_id: id, tool: 'consultar_processo', status: 'started' });
    token(id, 'Parte um', 0);
    await waitFor(() => thread(id).lastSeq === 1 && id in state().toolProgress);
    expect(running(LIMITS.quietMs)).toBe(1);
    await breakOff();
    await waitFor(() => lastAnswer(id)?.status === 'interrupted');
    return id;
  }

  // Each way a stream breaks off ends the answer with what arrived, marked interrupted, and frees the composer.
  it.each(BREAKS)('%s', async (_, breakOff, notice) => {
    const id = await brokenOff(breakOff);
    expect(lastAnswer(id)).toMatchObject({ text: 'Parte um', notice });
    expect(state().toolProgress).toEqual({});
    // Nothing streams any more, so the follow-up composer is free again.
    expect(answers(id)).toEqual([{ text: 'Parte um', status: 'interrupted' }]);
    expect(running(LIMITS.resumeMs) + running(LIMITS.quietMs)).toBe(0);
  });

  // What the service still sends for that answer finds no answer here to grow: once the answer ends there, the
  // conversation is read again and shows it whole.
  it.each(BREAKS.filter(([name]) => name !== SENT_AWAY))(
    'reads the conversation again when the service finishes the answer after all: %s',
    async (_, breakOff) => {
      const id = await brokenOff(breakOff);
      fakes.service.state.addMessage(id, 'AI', 'Parte um, parte dois.');
      await waitFor(() => chat.connected);
      token(id, ', parte dois.', 1);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(thread(id).messages.map((m) => [m.role, m.text, m.status])).toEqual([
        ['USER', 'Qual o prazo?', undefined],
        ['AI', 'Parte um, parte dois.', 'done'],
      ]);
      expect(fakes.service.requestsOf('getConversation')).toHaveLength(1);
    },
  );

  it('reads a conversation whose last answer broke off again when it is opened, and only then', async () => {
    const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
    fakes.service.state.addMessage(id, 'AI', 'Parte um, parte dois.');
    state().goHome();
    state().openConversation(id);
    await waitFor(() => lastAnswer(id)?.status === 'done');
    expect(answers(id)).toEqual([{ text: 'Parte um, parte dois.', status: 'done' }]);
    state().goHome();
    state().openConversation(id);
    expect(thread(id).loading).toBe(false);
    expect(fakes.service.requestsOf('getConversation')).toHaveLength(1);
  });

  // The service stores an answer once it has finished it: opened again while it still writes the one that broke off
  // here, the conversation ends with its question. What arrived stays, and the service's end still brings the rest.
  it('keeps what arrived of an answer the service has not stored yet, and shows it whole once the service ends it', async () => {
    const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
    state().goHome();
    state().openConversation(id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1 && !thread(id).loading);
    expect(answers(id)).toEqual([{ text: 'Parte um', status: 'interrupted' }]);
    storedAndDone(id, 'Parte um, parte dois.');
    await waitFor(() => lastAnswer(id)?.status === 'done');
    expect(answers(id)).toEqual([{ text: 'Parte um, parte dois.', status: 'done' }]);
  });

  /** The service's end of an answer: it finished it, or it failed it. */
  const ENDS: [string, (id: string) => void][] = [
    ['chat:done', (id) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' })],
    [
      'chat:error',
      (id) => fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'internal', message: 'Falha ao concluir.' }),
    ],
  ];
  const shown = (id: string) => thread(id).messages.map((m) => [m.role, m.text, m.status]);
  /** The service stores an answer late, at `at` among the conversation's messages (1: after its first question). */
  const storeAnswerAt = (id: string, text: string, at = 1) => {
    const stored = fakes.service.state.conversations.get(id)?.messages ?? [];
    fakes.service.state.addMessage(id, 'AI', text);
    stored.splice(at, 0, ...stored.splice(-1));
  };

  // The service stores an exchange once it has it: read before it holds even the question, the conversation still
  // shows what was asked here and what arrived of the answer, with its note, until the service holds them.
  it.each(ENDS)('keeps the question and what arrived of its answer when the read after a late %s holds none of them', async (_, end) => {
    const id = await brokenOff(refusedAgain);
    const stored = fakes.service.state.conversations.get(id)?.messages ?? [];
    stored.length = 0;
    await waitFor(() => chat.connected);
    end(id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
    state().goHome();
    state().openConversation(id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 2 && !thread(id).loading);
    expect(thread(id).messages.map((m) => [m.role, m.text, m.notice])).toEqual([
      ['USER', 'Qual o prazo?', undefined],
      ['AI', 'Parte um', LOST],
    ]);
    fakes.service.state.addMessage(id, 'USER', 'Qual o prazo?');
    fakes.service.state.addMessage(id, 'AI', 'Parte um, parte dois.');
    state().goHome();
    state().openConversation(id);
    await waitFor(() => lastAnswer(id)?.status === 'done');
    expect(shown(id)).toEqual([
      ['USER', 'Qual o prazo?', undefined],
      ['AI', 'Parte um, parte dois.', 'done'],
    ]);
  });

  // Tokens carry no answer of their own. Asked again after an answer broke off here, the page gives that answer up
  // first; a service that finishes it all the same sends its last tokens and its end, which may be the new answer's
  // as well. The page takes nothing away: the words stay where they went, the end is held, and the conversation is
  // read. The new answer's own tokens show it alive, so the end was the first answer's; once the new answer ends, a
  // read shows it as the service stored it.
  it.each(ENDS)('keeps each answer under its own question when the service sends a given-up answer\'s %s', async (_, end) => {
    const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
    fakes.service.chat.cancelReplies = false;
    await state().sendFollowUp(id, 'E em dobro?');
    expect(fakes.service.chat.received.slice(-2).map((r) => [r.event, r.payload])).toEqual([
      ['chat:cancel', { conversation_id: id }],
      ['chat:send', { case_id: PILOT_CASE_ID, conversation_id: id, content: 'E em dobro?' }],
    ]);
    // The service stores the first answer, and ends it.
    storeAnswerAt(id, 'Parte um, parte dois.');
    token(id, ', parte dois.', 1);
    end(id);
    await waitFor(() => answers(id)[0]?.status === 'done');
    expect(answers(id)).toEqual([
      { text: 'Parte um, parte dois.', status: 'done' },
      { text: ', parte dois.', status: 'streaming' },
    ]);
    // The new answer's own tokens, numbered from 0; the service stores it as it ends it.
    token(id, 'Em dobro, ', 0);
    token(id, '30 dias.', 1);
    await waitFor(() => lastAnswer(id)?.text === ', parte dois.Em dobro, 30 dias.');
    storedAndDone(id, 'Em dobro, 30 dias.');
    await waitFor(() => lastAnswer(id)?.text === 'Em dobro, 30 dias.');
    expect(shown(id)).toEqual([
      ['USER', 'Qual o prazo?', undefined],
      ['AI', 'Parte um, parte dois.', 'done'],
      ['USER', 'E em dobro?', undefined],
      ['AI', 'Em dobro, 30 dias.', 'done'],
    ]);
  });

  // A service that stops the answer given up ends it at once; the read that follows may come before the new
  // question's acknowledgement, already holding the question.
  it('tells the service the answer that broke off is given up, shows the question asked after it once, and the answer once stored', async () => {
    const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
    const acks = fakes.service.chat.holdAcks('chat:send');
    const asking = state().sendFollowUp(id, 'E em dobro?');
    await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:send').length === 2);
    expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([{ conversation_id: id }]);
    await waitFor(() => thread(id).messages.length === 3);
    acks.release();
    await asking;
    token(id, 'Em dobro, 30 dias.', 0);
    storedAndDone(id, 'Em dobro, 30 dias.');
    // Its end has the conversation read again, the first answer being still cut here: the new one as stored.
    await waitFor(() => lastAnswer(id)?.status === 'done' && !lastAnswer(id)?.id.startsWith('msg-'));
    expect(shown(id)).toEqual([
      ['USER', 'Qual o prazo?', undefined],
      ['AI', 'Parte um', 'interrupted'],
      ['USER', 'E em dobro?', undefined],
      ['AI', 'Em dobro, 30 dias.', 'done'],
    ]);
    // Once the service holds what it kept of the first answer, opening the conversation again shows it.
    storeAnswerAt(id, 'Parte um.');
    state().goHome();
    state().openConversation(id);
    await waitFor(() => answers(id)[0]?.status === 'done');
    expect(answers(id)).toEqual([
      { text: 'Parte um.', status: 'done' },
      { text: 'Em dobro, 30 dias.', status: 'done' },
    ]);
  });

  // An answer that broke off while it waited for the lawyer's confirmation goes with its request when given up, as on
  // "Cancelar resposta": the card no longer offers to approve what the service was told to drop, whatever end the
  // service sends for it; the new answer, no longer hidden behind it, is timed again.
  it.each([
    ['its end', (id: string) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' })],
    [
      'an error saying the confirmation expired',
      (id: string) =>
        fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'confirmation_expired', message: 'Expirou.' }),
    ],
  ] as const)('ends the confirmation of an answer given up at once, and the service then sends %s', async (_, end) => {
    const id = await asked();
    token(id, 'Vou enviar o e-mail.', 0);
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    await refusedAgain();
    await waitFor(() => lastAnswer(id)?.status === 'interrupted' && chat.connected);
    fakes.service.chat.cancelReplies = false;
    await state().sendFollowUp(id, 'E o prazo?');
    expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([{ conversation_id: id }]);
    expect(state().pendingConfirmations[id]?.status).toBe('cancelled');
    await state().respondConfirmation(id, true);
    expect(fakes.service.chat.receivedOf('chat:confirm_response')).toEqual([]);
    end(id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
    expect(state().pendingConfirmations[id]?.status).toBe('cancelled');
    expect(lastAnswer(id)).toMatchObject({ text: '', status: 'streaming' });
    expect(running(LIMITS.quietMs)).toBe(1);
  });

  /** The service's end of the new answer, and how that answer then shows. */
  const NEW_ENDS: [string, (id: string) => void, Partial<Message>][] = [
    ['chat:done', (id) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' }), { status: 'done' }],
    [
      'chat:error',
      (id) => fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'quota', message: 'Limite de uso atingido.' }),
      { status: 'error', errorText: 'Limite de uso atingido.' },
    ],
  ];
  const streamNew = (id: string, words: readonly string[]) => words.forEach((w, seq) => token(id, w, seq));
  /** Every event sent so far has been taken in: a tool started in a conversation the page does not hold. */
  let marks = 0;
  const taken = async () => {
    const mark = `marca-${(marks += 1)}`;
    fakes.service.chat.emit('chat:tool', { conversation_id: mark, tool: 'x', status: 'started' });
    await waitFor(() => mark in state().toolProgress);
  };
  /** A new conversation whose answer, "c0 c1", the lawyer cancelled (the service sends no end for it), then asked `again`. */
  async function cancelledAndAskedAgain(again: string): Promise<string> {
    const id = await asked();
    streamNew(id, ['c0 ', 'c1']);
    await waitFor(() => thread(id).lastSeq === 2);
    fakes.service.chat.cancelReplies = false;
    state().cancelTurn(id);
    await state().sendFollowUp(id, again);
    return id;
  }

  /** Fires the settling reads' waits as they come until `done`. */
  const settleReads = (done: () => boolean) =>
    waitFor(() => {
      const ms = SETTLE_READS.find((r) => running(r) > 0);
      if (ms !== undefined) timers.fire(ms);
      return done();
    });

  /** A given-up answer, the new question taken, the service sending no end for the cancel. */
  async function askedAgain(question = 'E em dobro?'): Promise<string> {
    const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
    fakes.service.chat.cancelReplies = false;
    await state().sendFollowUp(id, question);
    return id;
  }

  describe('ends in doubt while a cancel waits for its end', () => {
    // The service ends the answer given up with "cancelled" after the new answer began: that end is the given-up
    // answer's, and the new answer keeps its words, its confirmation and its stream.
    it.each([false, true])(
      'takes a "cancelled" end after the new answer began for the given-up answer\'s (a confirmation asked: %s)',
      async (confirming) => {
        const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
        fakes.service.chat.cancelReplies = false;
        await state().sendFollowUp(id, 'Cabe apelação?');
        token(id, 'Não ', 0);
        if (confirming) {
          fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k2', tool: 'enviar_email' });
        }
        fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
        token(id, 'cabe apelação.', 1);
        await waitFor(() => lastAnswer(id)?.text === 'Não cabe apelação.');
        expect(lastAnswer(id)?.status).toBe('streaming');
        if (confirming) expect(state().pendingConfirmations[id]).toMatchObject({ confirmationId: 'k2', status: 'pending' });
        storedAndDone(id, 'Não cabe apelação.');
        await waitFor(() => lastAnswer(id)?.status === 'done');
        expect(shown(id)).toEqual([
          ['USER', 'Qual o prazo?', undefined],
          ['AI', 'Parte um', 'interrupted'],
          ['USER', 'Cabe apelação?', undefined],
          ['AI', 'Não cabe apelação.', 'done'],
        ]);
      },
    );

    // During the outage the service finished the first answer or lost it: asked again, it has nothing to cancel and
    // sends no end for the cancel. The new answer's own end is held, the conversation read until the service holds
    // the answer, and then it ends as the service ended it.
    const NOTHING_TO_END: [string, (id: string) => Promise<void>][] = [
      ['asked again at once', async (id) => void (await state().sendFollowUp(id, 'E em dobro?'))],
      [
        'asked again after the service refused the question asked after the break',
        async (id) => {
          fakes.service.chat.sendReply = { error: { message: 'Serviço ocupado, tente de novo.' } };
          await state().sendFollowUp(id, 'E em dobro?');
          expect(lastAnswer(id)).toMatchObject({ status: 'error', errorText: 'Serviço ocupado, tente de novo.' });
          fakes.service.chat.sendReply = null;
          await state().sendFollowUp(id, 'E em dobro?');
        },
      ],
    ];
    describe.each(NOTHING_TO_END)('a service with nothing left to end, %s', (_, askAgain) => {
      it.each(NEW_ENDS)('shows the new answer as streamed and ended by %s once stored', async (_, end, ended) => {
        const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
        fakes.service.chat.cancelReplies = false;
        await askAgain(id);
        expect(fakes.service.chat.receivedOf('chat:cancel')).toHaveLength(1);
        streamNew(id, ['Em dobro, ', '30 ', 'dias ', 'úteis', '.']);
        end(id);
        // Held: nothing taken away, and the conversation read at once.
        await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
        await waitFor(() => running(SETTLE_READS[0]) === 1);
        expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro, 30 dias úteis.', status: 'streaming' });
        // Stored moments later: the next read finds it.
        fakes.service.state.addMessage(id, 'AI', 'Em dobro, 30 dias úteis.');
        timers.fire(SETTLE_READS[0]);
        await waitFor(() => lastAnswer(id)?.status !== 'streaming');
        expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro, 30 dias úteis.', ...ended });
        expect(running(LIMITS.quietMs) + running(SETTLE_READS[1])).toBe(0);
      });
    });

    it.each(NEW_ENDS)('ends the answer as shown by %s when the service never stores it, and opens it again if it goes on', async (_, end, ended) => {
      const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
      fakes.service.chat.cancelReplies = false;
      await state().sendFollowUp(id, 'E em dobro?');
      streamNew(id, ['Em dobro, ', '30 dias.']);
      end(id);
      for (const ms of SETTLE_READS) {
        await waitFor(() => running(ms) === 1);
        expect(lastAnswer(id)?.status).toBe('streaming');
        timers.fire(ms);
      }
      await waitFor(() => lastAnswer(id)?.status !== 'streaming');
      expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro, 30 dias.', ...ended });
      expect(fakes.service.requestsOf('getConversation')).toHaveLength(SETTLE_READS.length + 1);
      // The end was not its own after all: the answer goes on.
      token(id, ' Conte em dobro.', 2);
      await waitFor(() => lastAnswer(id)?.status === 'streaming');
      await waitFor(() => lastAnswer(id)?.text === 'Em dobro, 30 dias. Conte em dobro.');
    });

    // The answer goes on in a token not applied yet when the lawyer asks again: the composer, which saw the answer
    // ended, let the question go; taking that token first, the store holds the question back and gives it back.
    it('gives a question back when a token not yet applied opens again the answer the reads ended', async () => {
      const frames = new ManualFrames();
      await asked('Qual o prazo?', { frames });
      const id = (state().route as { threadId: string }).threadId;
      fakes.service.chat.cancelReplies = false;
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'E em dobro?');
      token(id, 'Em dobro.', 0);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      for (const ms of SETTLE_READS) {
        await waitFor(() => running(ms) === 1);
        timers.fire(ms);
      }
      await waitFor(() => lastAnswer(id)?.status === 'done');
      frames.run();
      token(id, ' Conte em dobro.', 1);
      await waitFor(() => frames.pending > 0);
      await state().sendFollowUp(id, ' E o recurso? ');
      expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro. Conte em dobro.', status: 'streaming' });
      expect(fakes.service.chat.receivedOf('chat:send').map((s) => s.content)).not.toContain('E o recurso?');
      expect(state()).toMatchObject({ returnedQuestions: { [id]: 'E o recurso?' }, submitError: TEXTS.answerStreaming });
    });

    // The service ended the first answer after the break, before it stored it: it writes nothing there any more, so
    // asking again needs no cancel, and the new answer's end is its own at once.
    it('sends no cancel for an answer whose end already came, and ends the new answer at once', async () => {
      const id = await brokenOff(refusedAgain);
      await waitFor(() => chat.connected);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
      await state().sendFollowUp(id, 'E em dobro?');
      expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([]);
      streamNew(id, ['Em dobro, ', '30 dias.']);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(lastAnswer(id)?.text).toBe('Em dobro, 30 dias.');
    });

    // The lawyer cancels an answer and asks again at once; the service's end of the cancelled answer comes after the
    // new question was taken. The cancelled answer stays as it ended here, and the new one streams and ends as its own.
    it.each(['cancelled', 'complete'])('keeps the answer asked after "Cancelar resposta" when the late end says %s', async (reason) => {
      const id = await asked();
      token(id, 'c0 ', 0);
      token(id, 'c1', 1);
      await waitFor(() => thread(id).lastSeq === 2);
      fakes.service.chat.cancelReplies = false;
      state().cancelTurn(id);
      expect(answers(id)).toEqual([{ text: 'c0 c1', status: 'cancelled' }]);
      await state().sendFollowUp(id, 'Outra pergunta');
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason });
      streamNew(id, ['d0 ', 'd1 ', 'd2']);
      await waitFor(() => lastAnswer(id)?.text === 'd0 d1 d2');
      expect(lastAnswer(id)?.status).toBe('streaming');
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(answers(id)).toEqual([
        { text: 'c0 c1', status: 'cancelled' },
        { text: 'd0 d1 d2', status: 'done' },
      ]);
    });

    // The end of the answer given up comes before the new answer begins (before or after the new question's
    // acknowledgement): the new answer streams and ends as its own.
    const GIVEN_UP_ENDS: [string, (id: string) => void, boolean][] = [
      ['chat:done after the acknowledgement', (id) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' }), false],
      ['chat:error before the acknowledgement', (id) => fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'x', message: 'Falhou.' }), true],
      ['chat:error after the acknowledgement', (id) => fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'x', message: 'Falhou.' }), false],
    ];
    it.each(GIVEN_UP_ENDS)('lets the new answer stream and end as its own after the given-up answer\'s %s', async (_, end, beforeAck) => {
      const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
      fakes.service.chat.cancelReplies = false;
      const acks = fakes.service.chat.holdAcks('chat:send');
      const asking = state().sendFollowUp(id, 'E em dobro?');
      await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:send').length === 2);
      if (beforeAck) end(id);
      acks.release();
      await asking;
      if (!beforeAck) end(id);
      streamNew(id, ['Em dobro, ', '30 dias.']);
      await waitFor(() => lastAnswer(id)?.text === 'Em dobro, 30 dias.');
      expect(lastAnswer(id)?.status).toBe('streaming');
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(answers(id)).toEqual([
        { text: 'Parte um', status: 'interrupted' },
        { text: 'Em dobro, 30 dias.', status: 'done' },
      ]);
    });

    // A service that answers one cancel with two ends, or answers it only after the new answer's own end. Each case
    // checks the new answer where a wrong taking of an end would show, and ends it as the service stores it.
    const endNew = async (id: string) => {
      storedAndDone(id, 'd0 d1');
      await waitFor(() => lastAnswer(id)?.status !== 'streaming');
    };
    const CANCEL_ENDS: [string, (id: string) => Promise<void>][] = [
      [
        'its "cancelled" end twice, the new answer asking for a confirmation before',
        async (id) => {
          token(id, 'd0 ', 0);
          fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k2', tool: 'enviar_email' });
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
          token(id, 'd1', 1);
          await waitFor(() => lastAnswer(id)?.text === 'd0 d1');
          expect(lastAnswer(id)?.status).toBe('streaming');
          expect(state().pendingConfirmations[id]).toMatchObject({ confirmationId: 'k2', status: 'pending' });
          await endNew(id);
        },
      ],
      [
        'a "chat:done" then a "chat:error" before the new answer\'s first word',
        async (id) => {
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
          fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'internal', message: 'Falhou.' });
          streamNew(id, ['d0 ', 'd1']);
          await waitFor(() => lastAnswer(id)?.text === 'd0 d1');
          expect(lastAnswer(id)?.status).toBe('streaming');
          await endNew(id);
        },
      ],
      [
        'its "cancelled" end after the new answer\'s own end, once a read settled that',
        async (id) => {
          streamNew(id, ['d0 ', 'd1']);
          await endNew(id);
          expect(lastAnswer(id)).toMatchObject({ text: 'd0 d1', status: 'done' });
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
          await taken();
        },
      ],
      [
        'its "cancelled" end after the new answer\'s own end, before a read settled that',
        async (id) => {
          streamNew(id, ['d0 ', 'd1']);
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
          await waitFor(() => fakes.service.requestsOf('getConversation').length === 1 && running(SETTLE_READS[0]) === 1);
          fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
          await taken();
          expect(lastAnswer(id)).toMatchObject({ text: 'd0 d1', status: 'streaming' });
          fakes.service.state.addMessage(id, 'AI', 'd0 d1');
          timers.fire(SETTLE_READS[0]);
          await waitFor(() => lastAnswer(id)?.status !== 'streaming');
        },
      ],
    ];
    it.each(CANCEL_ENDS)('keeps the answer asked after "Cancelar resposta" when the service sends %s', async (_, ends) => {
      const id = await cancelledAndAskedAgain('Outra pergunta');
      await ends(id);
      expect(answers(id)).toEqual([
        { text: 'c0 c1', status: 'cancelled' },
        { text: 'd0 d1', status: 'done' },
      ]);
    });


    // The given-up answer's failure comes after the new answer's own end, while the read meant to settle that end has
    // not found it stored: which end is whose the page cannot tell, and the failure would take the new answer's words
    // away, so the read settles it. The answer asked next streams and ends as its own.
    it.each([
      ['"Cancelar resposta"', { text: 'c0 c1', status: 'cancelled' }],
      ['an answer that broke off', { text: 'Parte um', status: 'interrupted' }],
    ] as const)('keeps the words of the answer asked after %s when the given-up answer\'s failure comes after its end', async (_, given) => {
      const id = given.status === 'cancelled' ? await cancelledAndAskedAgain('Outra pergunta') : await askedAgain('Outra pergunta');
      streamNew(id, ['d0 ', 'd1']);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => fakes.service.requestsOf('getConversation').length > 0 && running(SETTLE_READS[0]) === 1);
      fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'cancelled', message: 'Resposta cancelada.' });
      await taken();
      expect(lastAnswer(id)).toMatchObject({ text: 'd0 d1', status: 'streaming' });
      fakes.service.state.addMessage(id, 'AI', 'd0 d1');
      await settleReads(() => lastAnswer(id)?.status !== 'streaming');
      await state().sendFollowUp(id, 'Terceira');
      streamNew(id, ['e0 ', 'e1']);
      storedAndDone(id, 'e0 e1');
      await waitFor(() => lastAnswer(id)?.text === 'e0 e1' && lastAnswer(id)?.status !== 'streaming');
      expect(answers(id)).toEqual([given, { text: 'd0 d1', status: 'done' }, { text: 'e0 e1', status: 'done' }]);
    });

    // The service stops an answer itself (no cancel of the page's waits) after a cancel of the page's was answered.
    // While the answer asked after that cancel streams, a "cancelled" end may still be the cancel's: it is held and
    // read, and with no sign of life and nothing stored it ends the answer at the reads' bound, not at the watchdog's.
    // Once an answer has ended by its own end after the cancel, a "cancelled" end is the answer streaming's.
    it.each([
      ['the answer asked after the cancel', 1, SETTLE_READS.length + 1],
      ['an answer asked after that one ended', 2, 0],
    ] as const)('ends with "cancelled" an answer the service stops itself after a cancel was answered: %s', async (_, asks, reads) => {
      const id = await asked();
      streamNew(id, ['c0 ', 'c1']);
      await waitFor(() => thread(id).lastSeq === 2);
      state().cancelTurn(id);
      await taken();
      for (let n = 1; n <= asks; n += 1) {
        await state().sendFollowUp(id, `Pergunta ${n}`);
        streamNew(id, [`r${n} `, 'parcial']);
        if (n < asks) storedAndDone(id, `r${n} parcial`);
        await waitFor(() => lastAnswer(id)?.text === `r${n} parcial` && (n === asks || lastAnswer(id)?.status === 'done'));
      }
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
      await taken();
      for (const ms of SETTLE_READS.slice(0, Math.max(0, reads - 1))) {
        await waitFor(() => running(ms) === 1);
        timers.fire(ms);
      }
      await waitFor(() => lastAnswer(id)?.status !== 'streaming');
      expect(lastAnswer(id)).toMatchObject({ text: `r${asks} parcial`, status: 'cancelled' });
      expect(fakes.service.requestsOf('getConversation')).toHaveLength(reads);
      expect(running(LIMITS.quietMs) + running(LIMITS.settleWithinMs)).toBe(0);
    });
  });

  describe('ends in doubt, and what else settles them', () => {
    const HTML_500 = { status: 500, text: '<!doctype html><html><body><h1>500</h1></body></html>' };
    const fireReads = async () => {
      for (const ms of SETTLE_READS) {
        await waitFor(() => running(ms) === 1);
        timers.fire(ms);
      }
    };

    // The connection drops before the answer asked after a cancel shows a piece of its own, while the service writes
    // its first words. Resumed, it is sent again from its start: the cancelled answer's pieces on their way, shown after
    // that answer's end numbered on from where it stopped, must not move the point it is sent again from past those
    // words. Not resumed, its first words are lost to the stream and those that come after are not its beginning: the
    // cancelled answer not being stored, the read tells the stored answer by holding them, after what was missed.
    it.each([
      ['resumed, after the cancelled answer\'s pieces on their way', ['a4 ', 'a5'], true],
      ['not resumed, after the cancelled answer\'s pieces on their way', ['a4 ', 'a5'], false],
      ['not resumed, before any piece', [], false],
    ] as const)('shows once, as stored, an answer asked after a cancel whose stream broke off before its own first piece: %s', async (_, late, resumes) => {
      const id = await asked();
      fakes.service.chat.streamTokens(id, ['a0 ', 'a1 ', 'a2 ', 'a3']);
      await waitFor(() => thread(id).lastSeq === 4);
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'Outra pergunta');
      fakes.service.chat.streamLate(id, late);
      await waitFor(() => lastAnswer(id)?.text === late.join(''));
      fakes.service.chat.resumeReplies = resumes;
      fakes.service.chat.dropConnections();
      fakes.service.chat.streamTokens(id, ['b0 ', 'b1 ', 'b2 '], { deliver: false });
      await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length > 0);
      if (!resumes) fakes.service.chat.emit('chat:resume_missed', { conversation_id: id });
      fakes.service.chat.streamTokens(id, ['b3 ', 'b4']);
      await waitFor(() => lastAnswer(id)?.text.endsWith('b3 b4') ?? false);
      const readsSettled = () => running(SETTLE_READS[0]) === 1 || running(LIMITS.settleWithinMs) === 0;
      await waitFor(readsSettled);
      const reads = fakes.service.requestsOf('getConversation').length;
      storedAndDone(id, 'b0 b1 b2 b3 b4');
      // Its words in doubt, the answer is read at its end: that read settles it.
      await waitFor(() => lastAnswer(id)?.status === 'done' && fakes.service.requestsOf('getConversation').length > reads);
      await waitFor(readsSettled);
      expect(shown(id)).toEqual([
        ['USER', 'Qual o prazo?', undefined],
        ['AI', 'a0 a1 a2 a3', 'cancelled'],
        ['USER', 'Outra pergunta', undefined],
        ['AI', 'b0 b1 b2 b3 b4', 'done'],
      ]);
    });

    it('numbers the answer asked after a late "cancelled" end anew, and never repeats it after a reconnection', async () => {
      const id = await asked();
      token(id, 'c0 ', 0);
      token(id, 'c1', 1);
      await waitFor(() => thread(id).lastSeq === 2);
      fakes.service.chat.cancelReplies = false;
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'Outra pergunta');
      fakes.service.chat.streamTokens(id, ['d0 ', 'd1 ']);
      await waitFor(() => lastAnswer(id)?.text === 'd0 d1 ');
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'cancelled' });
      fakes.service.chat.dropConnections();
      await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length > 0);
      expect(fakes.service.chat.receivedOf('chat:resume')).toEqual([{ conversation_id: id, last_seq: 2 }]);
      fakes.service.chat.streamTokens(id, ['d2']);
      await waitFor(() => lastAnswer(id)?.text.endsWith('d2') ?? false);
      expect(lastAnswer(id)?.text).toBe('d0 d1 d2');
    });

    it('reads again when a read meant to settle an end fails', async () => {
      const id = await askedAgain();
      streamNew(id, ['Em dobro, ', '30 dias.']);
      fakes.service.state.addMessage(id, 'AI', 'Em dobro, 30 dias.');
      fakes.service.answer('getConversation', HTML_500);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => logged.includes('loading thread failed'));
      await waitFor(() => running(SETTLE_READS[0]) === 1);
      expect(lastAnswer(id)?.status).toBe('streaming');
      fakes.service.answer('getConversation', fakes.service.state.handlers.getConversation);
      timers.fire(SETTLE_READS[0]);
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(lastAnswer(id)?.text).toBe('Em dobro, 30 dias.');
    });

    // An answer given up, and the new one still at work when the reads give up: a tool running, or the lawyer's
    // confirmation awaited, keeps it open (only an expiry of that confirmation ends it, and the card with it).
    it.each([
      [
        'a tool running',
        (id: string) => fakes.service.chat.emit('chat:tool', { conversation_id: id, tool: 'solicitar_autos', status: 'started' }),
        (id: string) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' }),
        { status: 'streaming' },
        undefined,
      ],
      [
        'its confirmation awaited',
        (id: string) => fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k2', tool: 'enviar_email' }),
        (id: string) => fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' }),
        { status: 'streaming' },
        'pending',
      ],
      [
        'its confirmation awaited, then said expired',
        (id: string) => fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k2', tool: 'enviar_email' }),
        (id: string) =>
          fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'confirmation_expired', message: 'A confirmação expirou.' }),
        { status: 'error', errorText: 'A confirmação expirou.' },
        'expired',
      ],
    ] as const)('ends the new answer at the reads\' bound only when it is not at work: %s', async (_, atWork, end, shown, card) => {
      const id = await askedAgain();
      atWork(id);
      await waitFor(() => id in state().toolProgress || state().pendingConfirmations[id]?.status === 'pending');
      end(id);
      await fireReads();
      await waitFor(() => fakes.service.requestsOf('getConversation').length === SETTLE_READS.length + 1 && !thread(id).loading);
      expect(lastAnswer(id)).toMatchObject(shown);
      expect(state().pendingConfirmations[id]?.status).toBe(card);
      if (card === undefined) expect(state().toolProgress[id]).toBe('Solicitando autos ao tribunal…');
    });

    // The answer asked after a cancel asks the lawyer to confirm and, approved, goes on in an answer of its own; the end
    // that comes then is held, the cancel waiting. Whether a read finds the answer that goes on stored, or the reads
    // reach their bound, that end ends the turn as any end does: the answer that asked for the confirmation with it.
    it.each([
      ['the reads reach their bound', [], null, SETTLE_READS],
      ['a read finds the answer that goes on stored', ['Enviado.'], 'Enviado.', []],
    ] as const)('ends both parts of a confirmed answer with an end held after the confirmation: %s', async (_, goesOn, stored, waits) => {
      const id = await cancelledAndAskedAgain('Avise o cliente');
      token(id, 'Vou enviar.', 0);
      fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k2', tool: 'enviar_email' });
      await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
      await state().respondConfirmation(id, true);
      goesOn.forEach((w, n) => token(id, w, 1 + n));
      await waitFor(() => lastAnswer(id)?.text === goesOn.join(''));
      if (stored !== null) fakes.service.state.addMessage(id, 'AI', stored);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      for (const ms of waits) {
        await waitFor(() => running(ms) === 1);
        timers.fire(ms);
      }
      await waitFor(() => fakes.service.requestsOf('getConversation').length === waits.length + 1);
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(answers(id)).toEqual([
        { text: 'c0 c1', status: 'cancelled' },
        { text: 'Vou enviar.', status: 'done' },
        { text: goesOn.join(''), status: 'done' },
      ]);
      expect(running(LIMITS.quietMs)).toBe(0);
      if (stored !== null) return;
      // Ended at the reads' bound, the turn goes on after all: both parts open again, and end with its own end.
      token(id, 'Enviado.', 1);
      await waitFor(() => lastAnswer(id)?.status === 'streaming');
      expect(answers(id).slice(1)).toEqual([
        { text: 'Vou enviar.', status: 'streaming' },
        { text: 'Enviado.', status: 'streaming' },
      ]);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(answers(id).map((a) => a.status)).toEqual(['cancelled', 'done', 'done']);
    });

    /**
     * The answer streaming shows its own pieces, `words` numbered from 0, after `shown`, another answer's; stored and
     * ended, it shows as stored.
     */
    const ownWordsAfter = async (id: string, shown: string, words: readonly string[]) => {
      fakes.service.chat.streamTokens(id, words);
      await taken();
      expect(lastAnswer(id)).toMatchObject({ text: shown + words.join(''), status: 'streaming' });
      storedAndDone(id, words.join(''));
      await waitFor(() => lastAnswer(id)?.text === words.join(''));
    };

    // The reads' bound ends the answer asked after a cancel with the one end that came, which was the cancelled
    // answer's. Its own end comes after the next question was taken, with the pieces it had on their way and before the
    // next answer's own first piece: the next answer keeps streaming, takes its own words, and ends as stored.
    it("keeps the next answer streaming when the own end of an answer the reads' bound ended comes after it was asked", async () => {
      const id = await cancelledAndAskedAgain('Segunda');
      fakes.service.chat.streamTokens(id, ['b0 ', 'b1 ', 'b2']);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await fireReads();
      await waitFor(() => lastAnswer(id)?.status === 'done');
      await state().sendFollowUp(id, 'Terceira');
      fakes.service.chat.streamLate(id, [' b3']);
      // Stored after its question, before the one asked next.
      storeAnswerAt(id, 'b0 b1 b2 b3', 2);
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await ownWordsAfter(id, ' b3', ['d0 ', 'd1']);
      expect(shown(id)).toEqual([
        ['USER', 'Qual o prazo?', undefined],
        ['AI', 'c0 c1', 'cancelled'],
        ['USER', 'Segunda', undefined],
        ['AI', 'b0 b1 b2 b3', 'done'],
        ['USER', 'Terceira', undefined],
        ['AI', 'd0 d1', 'done'],
      ]);
    });

    // The answer asked after a cancel ends, its end held, the cancel waiting, and a read finds it stored: the end is
    // taken for its own. The service's answer to the cancel comes late, as the next answer streams: it may still be
    // that answer's own end, and the next answer keeps streaming until it shows it is not.
    it('keeps the next answer streaming when an end comes after an end in doubt was taken for the answer before it', async () => {
      const id = await asked();
      streamNew(id, ['c0 ', 'c1']);
      await waitFor(() => thread(id).lastSeq === 2);
      fakes.service.chat.cancelEnd = { reason: 'complete' };
      const ends = fakes.service.chat.holdCancelEnds();
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'Segunda');
      streamNew(id, ['b0 ', 'b1']);
      storedAndDone(id, 'b0 b1');
      await waitFor(() => lastAnswer(id)?.status === 'done' && !lastAnswer(id)?.id.startsWith('msg-'));
      await state().sendFollowUp(id, 'Terceira');
      token(id, 'd0 ', 0);
      ends.release();
      token(id, 'd1', 1);
      await taken();
      expect(lastAnswer(id)).toMatchObject({ text: 'd0 d1', status: 'streaming' });
      storedAndDone(id, 'd0 d1');
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(answers(id)).toEqual([
        { text: 'c0 c1', status: 'cancelled' },
        { text: 'b0 b1', status: 'done' },
        { text: 'd0 d1', status: 'done' },
      ]);
    });

    // The lawyer cancels an answer as the service finishes it, and asks again: the pieces it had on their way and its
    // own end come after the question was taken, the end held while the new answer has shown nothing of its own. The
    // new answer shows its first piece only after the reads' bound ended it with that end: it opens again, and its own
    // pieces, numbered from 0, are its words, not repeats of the other answer's.
    it("opens again with its own words an answer the reads' bound ended before it showed a piece of its own", async () => {
      const id = await asked();
      fakes.service.chat.streamTokens(id, ['a0 ', 'a1 ', 'a2 ', 'a3']);
      await waitFor(() => thread(id).lastSeq === 4);
      fakes.service.chat.cancelEnd = { reason: 'complete' };
      const ends = fakes.service.chat.holdCancelEnds();
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'Outra pergunta');
      fakes.service.chat.streamLate(id, [' a4', ' a5']);
      ends.release();
      await fireReads();
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(lastAnswer(id)?.text).toBe(' a4 a5');
      await ownWordsAfter(id, ' a4 a5', ['b0 ', 'b1']);
      expect(answers(id)).toEqual([
        { text: 'a0 a1 a2 a3', status: 'cancelled' },
        { text: 'b0 b1', status: 'done' },
      ]);
    });

    // The answer given up broke off before it showed a word, and the service finishes and stores it after the new
    // question: the one stored answer there could be either's, so the new answer stays open for its own words.
    it('keeps the new answer open when an answer given up without words is stored after the new question', async () => {
      const id = await asked();
      fakes.service.chat.emit('chat:tool', { conversation_id: id, tool: 'consultar_processo', status: 'started' });
      await waitFor(() => id in state().toolProgress);
      timers.fire(LIMITS.quietMs);
      await waitFor(() => lastAnswer(id)?.status === 'interrupted');
      fakes.service.chat.cancelReplies = false;
      await state().sendFollowUp(id, 'Cabe apelação?');
      token(id, 'São 15 dias.', 0);
      storedAndDone(id, 'São 15 dias.');
      await waitFor(() => fakes.service.requestsOf('getConversation').length === 1 && !thread(id).loading);
      token(id, 'Não cabe.', 0);
      await waitFor(() => thread(id).messages.some((m) => m.status === 'streaming' && m.text.endsWith('Não cabe.')));
    });

    // An end in doubt taken for the new answer's (the service stored it), then the new answer's own end: its own end
    // takes the place of the other.
    it("lets an answer's own end take the place of an end in doubt taken for it", async () => {
      const id = await askedAgain();
      streamNew(id, ['Em dobro, ', '30 dias.']);
      await waitFor(() => lastAnswer(id)?.text === 'Em dobro, 30 dias.');
      fakes.service.state.addMessage(id, 'AI', 'Em dobro, 30 dias.');
      fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'cancelled', message: 'Resposta cancelada.' });
      await waitFor(() => lastAnswer(id)?.status === 'error');
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => lastAnswer(id)?.status === 'done');
      expect(lastAnswer(id)?.text).toBe('Em dobro, 30 dias.');
      await state().reloadThread(id);
      expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro, 30 dias.', status: 'done' });
    });
  });

  describe('the reads that settle what is in doubt', () => {
    const readsMade = () => fakes.service.requestsOf('getConversation').length;
    /** Fires each settling read's wait in turn, as far as the reads go. */
    const fireAllReads = async () => {
      for (const ms of SETTLE_READS) {
        await waitFor(() => running(ms) === 1);
        timers.fire(ms);
      }
    };

    // Each end while an answer is cut short here asks for a read; those that come while one is on its way wait for it
    // and are answered by one read after it.
    it('keeps one read of a conversation on its way at a time, however many ends come meanwhile', async () => {
      const id = await brokenOff(refusedAgain);
      await waitFor(() => chat.connected);
      const held = gate();
      fakes.service.answer('getConversation', async (request) => {
        await held.passed;
        return fakes.service.state.handlers.getConversation(request);
      });
      for (let n = 0; n < 200; n += 1) fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      // Every end taken in: a tool started in a conversation the page does not hold comes after them.
      fakes.service.chat.emit('chat:tool', { conversation_id: 'marca', tool: 'x', status: 'started' });
      await waitFor(() => 'marca' in state().toolProgress && readsMade() >= 1);
      held.open();
      await waitFor(() => readsMade() >= 2);
      // A read asked now comes after the one on its way: the ends made two reads, the one on its way and one after.
      await state().reloadThread(id);
      expect(readsMade()).toBe(3);
      expect(running(SETTLE_READS[0])).toBe(1);
    });

    // The service failed an answer that broke off here without storing it: once the conversation answers a later
    // question, that answer is what was shown, and the ends after it read nothing.
    it('stops reading for an answer that broke off once the conversation answers a later question', async () => {
      const id = await brokenOff(refusedAgain);
      await waitFor(() => chat.connected);
      fakes.service.chat.emit('chat:error', { conversation_id: id, code: 'internal', message: 'Falha ao concluir.' });
      await fireAllReads();
      await waitFor(() => readsMade() === 1 + SETTLE_READS.length && running(LIMITS.settleWithinMs) === 0);
      const before = readsMade();
      for (const [n, question] of ['E em dobro?', 'E o recurso?', 'E a réplica?', 'E a tréplica?'].entries()) {
        await state().sendFollowUp(id, question);
        token(id, `Resposta ${n}.`, 0);
        storedAndDone(id, `Resposta ${n}.`);
        await waitFor(() => lastAnswer(id)?.status === 'done');
        // The first of them reads once: the service may have stored the answer cut short after all.
        if (n === 0) await waitFor(() => !lastAnswer(id)?.id.startsWith('msg-'));
      }
      expect(fakes.service.chat.receivedOf('chat:cancel')).toEqual([]);
      // A read asked now waits for any read on its way: one more read, and none before it.
      await state().reloadThread(id);
      expect(readsMade() - before).toBe(2);
      expect(running(SETTLE_READS[0])).toBe(0);
      expect(answers(id).map((a) => a.status)).toEqual(['interrupted', 'done', 'done', 'done', 'done']);
    });

    // An answer whose words are in doubt is read at its end: a reconnection while it still streams reads nothing.
    it('reads nothing on a reconnection for an answer whose words are in doubt while it still streams', async () => {
      const id = await asked();
      fakes.service.chat.streamTokens(id, ['a0 ', 'a1']);
      await waitFor(() => thread(id).lastSeq === 2);
      state().cancelTurn(id);
      await state().sendFollowUp(id, 'Outra pergunta');
      fakes.service.chat.streamLate(id, [' a2']);
      fakes.service.chat.streamTokens(id, ['b0 ', 'b1']);
      await waitFor(() => lastAnswer(id)?.text === ' a2b0 b1');
      fakes.service.chat.dropConnections();
      await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length === 1);
      await taken();
      expect(readsMade()).toBe(0);
      storedAndDone(id, 'b0 b1');
      await waitFor(() => lastAnswer(id)?.text === 'b0 b1');
      expect(readsMade()).toBe(1);
    });

    // The reads meant to settle an end in doubt never answer: within their time bound the held end ends the answer
    // as shown, rather than each read waiting out its request limit. A connection that drops and comes back meanwhile
    // has what waits read again, but the time bound still runs from the end: a connection that keeps dropping does not
    // hold the answer open.
    it.each([0, 2])('ends an answer as shown when the reads meant to settle its end do not answer within their time (reconnections: %i)', async (drops) => {
      const id = await brokenOff(async () => timers.fire(LIMITS.quietMs));
      fakes.service.chat.cancelReplies = false;
      await state().sendFollowUp(id, 'E em dobro?');
      streamNew(id, ['Em dobro, ', '30 dias.']);
      await waitFor(() => lastAnswer(id)?.text === 'Em dobro, 30 dias.');
      const held = gate();
      fakes.service.answer('getConversation', async (request) => {
        await held.passed;
        return fakes.service.state.handlers.getConversation(request);
      });
      fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
      await waitFor(() => readsMade() === 1);
      for (let n = 1; n <= drops; n += 1) {
        fakes.service.chat.dropConnections();
        await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length === n);
      }
      expect(lastAnswer(id)?.status).toBe('streaming');
      expect(timers.started.filter((t) => t.ms === LIMITS.settleWithinMs)).toHaveLength(1);
      timers.fire(LIMITS.settleWithinMs);
      expect(lastAnswer(id)).toMatchObject({ text: 'Em dobro, 30 dias.', status: 'done' });
      expect(running(SETTLE_READS[0])).toBe(0);
      held.open();
    });
  });

  // The service could not resume an answer and the read after it does not hold the answer yet: it streams on here,
  // short of what was missed, and its end has it read until the service holds it whole.
  it('shows an answer whose stream could not be resumed whole once it ends and is stored', async () => {
    const id = await asked();
    fakes.service.chat.streamTokens(id, ['Um ', 'dois ']);
    await waitFor(() => thread(id).lastSeq === 2);
    fakes.service.chat.resumeReplies = false;
    fakes.service.chat.dropConnections();
    fakes.service.chat.streamTokens(id, ['três '], { deliver: false });
    await fakes.service.chat.until(() => fakes.service.chat.receivedOf('chat:resume').length > 0);
    fakes.service.chat.emit('chat:resume_missed', { conversation_id: id });
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1 && !thread(id).loading);
    expect(lastAnswer(id)).toMatchObject({ text: 'Um dois ', status: 'streaming' });
    fakes.service.chat.streamTokens(id, ['quatro.']);
    storedAndDone(id, 'Um dois três quatro.');
    await waitFor(() => lastAnswer(id)?.text === 'Um dois três quatro.');
    expect(lastAnswer(id)?.status).toBe('done');
  });

  // The page was loaded anew while the service answered: the read ends with the question, and the tokens find no
  // answer here. The end of that answer has the conversation read until the service holds it.
  it('reads a conversation again when an answer the page holds nothing of ends, until the answer is stored', async () => {
    workspace();
    await state().connectChat();
    const stored = fakes.service.state.startConversation(PILOT_CASE_ID, 'Qual o prazo?');
    await state().loadThreads();
    state().openConversation(stored.id);
    await waitFor(() => thread(stored.id).messages.length === 1 && !thread(stored.id).loading);
    token(stored.id, 'São 15 dias.', 0);
    fakes.service.chat.emit('chat:done', { conversation_id: stored.id, reason: 'complete' });
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 2);
    await waitFor(() => running(SETTLE_READS[0]) === 1);
    expect(answers(stored.id)).toEqual([]);
    fakes.service.state.addMessage(stored.id, 'AI', 'São 15 dias.');
    timers.fire(SETTLE_READS[0]);
    await waitFor(() => answers(stored.id).length === 1);
    expect(answers(stored.id)).toEqual([{ text: 'São 15 dias.', status: 'done' }]);
    expect(running(SETTLE_READS[1])).toBe(0);
  });

  it('does not time an answer while the assistant waits for the lawyer, and times it again once answered', async () => {
    const id = await asked();
    fakes.service.chat.emit('chat:confirm_request', { conversation_id: id, confirmation_id: 'k1', tool: 'enviar_email' });
    await waitFor(() => state().pendingConfirmations[id]?.status === 'pending');
    expect(running(LIMITS.quietMs)).toBe(0);
    await state().respondConfirmation(id, true);
    expect(running(LIMITS.quietMs)).toBe(1);
  });
});

describe('failed reads', () => {
  const HTML_500 = { status: 500, text: '<html><body><h1>Internal Server Error</h1></body></html>' };
  const REFUSED = { status: 401, body: { code: 'unauthenticated', message: 'Sessão inválida.' } };

  it.each([
    ['an error page', HTML_500, LIST_FAILED, 0],
    ['a refused session', REFUSED, null, 1],
  ] as const)('keeps the conversations shown when the list answers %s', async (_, reply, line, expirations) => {
    workspace();
    store.setState({ threads: [streamingThread('aberta', 0, 'done')] });
    fakes.service.answer('listConversations', reply);
    await state().loadThreads();
    expect(state()).toMatchObject({ threadsError: line, threadsLoading: false });
    expect(state().threads.map((t) => t.id)).toEqual(['aberta']);
    expect(expired).toBe(expirations);
    fakes.service.answer('listConversations', fakes.service.state.handlers.listConversations);
    await state().loadThreads();
    expect(state().threadsError).toBeNull();
  });

  it.each([
    ['an error page', HTML_500, MESSAGES_FAILED, 0],
    ['a refused session', REFUSED, undefined, 1],
  ] as const)('says a conversation could not load when it answers %s, and loads it again when asked', async (_, reply, line, expirations) => {
    const stored = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta antiga');
    fakes.service.state.addMessage(stored.id, 'AI', 'Resposta antiga.');
    workspace();
    await state().loadThreads();
    fakes.service.answer('getConversation', reply);
    state().openConversation(stored.id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1 && !thread(stored.id).loading);
    expect(thread(stored.id).loadError).toBe(line);
    expect(thread(stored.id).messages).toEqual([]);
    expect(expired).toBe(expirations);
    fakes.service.answer('getConversation', fakes.service.state.handlers.getConversation);
    await state().loadThreadMessages(stored.id);
    expect(answers(stored.id)).toEqual([{ text: 'Resposta antiga.', status: 'done' }]);
    expect(thread(stored.id)).not.toHaveProperty('loadError');
  });
});

describe('conversation list and modes', () => {
  it('lists the conversations and loads a conversation\'s messages once, with their files', async () => {
    const started = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta');
    const detail = fakes.service.state.conversations.get(started.id);
    detail?.messages.push({
      id: 'm-ai',
      role: 'AI',
      createdAt: 'não é data',
      content: 'Resposta',
      citations: [{ label: 'L', sourceRef: 'S' }],
      requiresHumanReview: true,
      attachments: [],
      artifacts: [{ documentId: 'd9', filename: 'minuta.docx', kind: 'document' }],
    });
    storage.setItem(CONTEXT_MODE_KEY, JSON.stringify({ [started.id]: 'office', other: 'case', bad: 1 }));
    workspace({});
    await state().loadThreads();
    expect(state().threads).toEqual([
      expect.objectContaining({ id: started.id, title: 'Pergunta', messages: [], createdAt: Date.parse(started.createdAt) }),
    ]);
    expect(state().contextModes).toEqual({ [started.id]: 'office' });
    state().openConversation(started.id);
    state().openConversation(started.id);
    await waitFor(() => thread(started.id).messages.length === 2);
    expect(fakes.service.requestsOf('getConversation')).toHaveLength(1);
    expect(thread(started.id).messages[1]).toMatchObject({
      text: 'Resposta',
      status: 'done',
      requiresHumanReview: true,
      artifacts: [{ documentId: 'd9', name: 'minuta.docx', kind: 'document' }],
    });
    expect(thread(started.id).messages[1]).not.toHaveProperty('attachments');
  });

  it('keeps the title a new conversation shows while the service lists it without one yet', async () => {
    const id = await asked('Qual o prazo de contestação?');
    fakes.service.malformed('listConversations', (list) => list.map((c) => (c.id === id ? { ...c, title: null } : c)));
    await state().loadThreads();
    expect(thread(id).title).toBe('Qual o prazo de contestação?');
  });

  it('lists a conversation without a title under a title of its own, and reads its messages as loosely as sent', async () => {
    const untitled = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta');
    const titled = fakes.service.state.startConversation(PILOT_CASE_ID, 'Outra pergunta');
    const system = { ...structuredClone(fakes.service.state.conversations.get(untitled.id)?.messages[0]), id: 'm-sys' };
    fakes.service
      .malformed('listConversations', (list) =>
        list.map(({ title, caseId: _case, ...c }) => (c.id === untitled.id ? { ...c, caseId: 3 } : { ...c, title: c.id === titled.id ? null : title })),
      )
      .malformed('getConversation', ({ messages }) => ({
        caseId: 5,
        messages: [
          messages[0],
          { ...messages[0], id: 'm-bad', content: { texto: 'objeto' } },
          {
            ...messages[0],
            id: 77,
            role: 'AI',
            content: 'Resposta',
            citations: [{ label: 'Súmula 7' }, { label: 'Lei', sourceRef: 'https://lei.example' }],
            artifacts: [{ documentId: 4, filename: 'video.mp4', kind: 'video' }],
          },
          { ...system, role: 'SYSTEM', content: 'Conversa retomada.' },
        ],
      }));
    workspace();
    await state().loadThreads();
    expect(state().threads.map((t) => [t.id, t.title, t.caseId])).toEqual(
      expect.arrayContaining([
        [untitled.id, 'Conversa sem título', '3'],
        [titled.id, 'Conversa sem título', PILOT_CASE_ID],
      ]),
    );
    state().openConversation(untitled.id);
    await waitFor(() => !thread(untitled.id).loading);
    expect(thread(untitled.id)).not.toHaveProperty('loadError');
    expect(thread(untitled.id).messages).toEqual([
      expect.objectContaining({ role: 'USER', text: 'Pergunta' }),
      expect.objectContaining({ role: 'OTHER', text: '', unreadable: true }),
      expect.objectContaining({
        id: '77',
        role: 'AI',
        status: 'done',
        citations: [{ label: 'Súmula 7', sourceRef: null }, { label: 'Lei', sourceRef: 'https://lei.example' }],
        artifacts: [{ documentId: '4', name: 'video.mp4', kind: 'document' }],
      }),
      expect.objectContaining({ id: 'm-sys', role: 'OTHER', text: 'Conversa retomada.' }),
    ]);
    expect(thread(untitled.id).messages[3]).not.toHaveProperty('status');
  });

  it('sets the mode of the next conversation at home, and of the open conversation inside it', () => {
    workspace();
    store.setState({ threads: [streamingThread('c1', 0, 'done')] });
    state().setContextMode('office');
    expect(state().draftContextMode).toBe('office');
    state().openConversation('c1');
    state().setContextMode('office');
    expect(state().contextModes).toEqual({ c1: 'office' });
    state().setContextMode('case');
    expect(state().contextModes).toEqual({});
    expect(state().draftContextMode).toBe('office');
    expect(JSON.parse(storage.getItem(CONTEXT_MODE_KEY) ?? '{}')).toEqual({ c1: 'case' });
  });
});

describe('late answers', () => {
  /**
   * Makes the fake service hold its answers to `operation` until the returned function is called: with what it knew
   * when asked, or with what it knows once it answers.
   */
  function holdAnswers<K extends 'listConversations' | 'getConversation'>(
    operation: K,
    knowing: 'when asked' | 'when answering' = 'when asked',
  ): () => void {
    let release = () => {};
    const released = new Promise<void>((resolve) => (release = resolve));
    const handler = fakes.service.state.handlers[operation];
    fakes.service.answer(operation, async (request) => {
      if (knowing === 'when answering') await released;
      const body = structuredClone(await handler(request as never));
      await released;
      return body;
    });
    return release;
  }

  // A follow-up asked while the stored messages load, and its answer, come after the loaded ones, once each: the
  // service may have taken the question before it answered the load, and stored the answer too.
  it.each([
    ['nothing of it', 'when asked', false, 'streaming', 'E agora?'],
    ['the question', 'when answering', false, 'streaming', 'E agora?'],
    ['the question and its answer', 'when answering', true, 'done', 'E agora?'],
    // Asked in the words of the last stored question: the stored exchange stays, and the new one comes after it.
    ['nothing of it, asked in the words of the last question', 'when asked', false, 'streaming', 'Pergunta antiga'],
  ] as const)('keeps a follow-up asked while the stored messages load when they hold %s', async (_, knowing, answered, status, asked) => {
    workspace();
    await state().connectChat();
    const stored = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta antiga');
    fakes.service.state.addMessage(stored.id, 'AI', 'Resposta antiga.');
    await state().loadThreads();
    const release = holdAnswers('getConversation', knowing);
    state().openConversation(stored.id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
    await state().sendFollowUp(stored.id, asked);
    fakes.service.chat.streamTokens(stored.id, ['Agora ', 'é ']);
    await waitFor(() => thread(stored.id).lastSeq === 2);
    if (answered) {
      fakes.service.chat.streamTokens(stored.id, ['assim.']);
      fakes.service.chat.emit('chat:done', { conversation_id: stored.id, reason: 'complete' });
      await waitFor(() => lastAnswer(stored.id)?.status === 'done');
      fakes.service.state.addMessage(stored.id, 'AI', 'Agora é assim.');
    }
    release();
    await waitFor(() => !thread(stored.id).loading);
    if (!answered) {
      fakes.service.chat.streamTokens(stored.id, ['assim.']);
      await waitFor(() => thread(stored.id).lastSeq === 3);
    }
    expect(thread(stored.id).messages.map((m) => [m.role, m.text, m.status])).toEqual([
      ['USER', 'Pergunta antiga', undefined],
      ['AI', 'Resposta antiga.', 'done'],
      ['USER', asked, undefined],
      ['AI', 'Agora é assim.', status],
    ]);
    // The question shown is the one the service stored, once it has it.
    expect(thread(stored.id).messages[2]?.id.startsWith('msg-')).toBe(knowing === 'when asked');
  });

  it('applies only the newest load of a conversation', async () => {
    workspace();
    const stored = fakes.service.state.startConversation(PILOT_CASE_ID, 'Pergunta');
    await state().loadThreads();
    const release = holdAnswers('getConversation');
    const older = state().reloadThread(stored.id);
    await waitFor(() => fakes.service.requestsOf('getConversation').length === 1);
    fakes.service.state.addMessage(stored.id, 'AI', 'Resposta completa.');
    fakes.service.answer('getConversation', fakes.service.state.handlers.getConversation);
    await state().reloadThread(stored.id);
    expect(answers(stored.id)).toEqual([{ text: 'Resposta completa.', status: 'done' }]);
    release();
    await older;
    expect(answers(stored.id)).toEqual([{ text: 'Resposta completa.', status: 'done' }]);
  });

  it('keeps conversations started or opened while the list was on its way, and applies only the newest list', async () => {
    workspace();
    await state().connectChat();
    const older = fakes.service.state.startConversation(PILOT_CASE_ID, 'Conversa antiga');
    const release = holdAnswers('listConversations');
    const late = state().loadThreads();
    await waitFor(() => fakes.service.requestsOf('listConversations').length === 1);
    await state().submitPrompt('Primeira pergunta');
    const started = (state().route as { threadId: string }).threadId;
    fakes.service.chat.streamTokens(started, ['Resposta']);
    await waitFor(() => thread(started).lastSeq === 1);
    store.setState({ threads: [...state().threads, { ...streamingThread('aberta', 0, 'done'), loading: true }] });
    release();
    await late;
    expect(state().threads.map((t) => t.id)).toEqual([started, 'aberta', older.id]);
    expect(answers(started)).toEqual([{ text: 'Resposta', status: 'streaming' }]);
    expect(state().threadsLoading).toBe(false);

    // Two reads at once: the older one, answering last, changes nothing.
    const hold = holdAnswers('listConversations');
    const first = state().loadThreads();
    await waitFor(() => fakes.service.requestsOf('listConversations').length === 2);
    fakes.service.answer('listConversations', fakes.service.state.handlers.listConversations);
    fakes.service.state.startConversation(PILOT_CASE_ID, 'Mais nova');
    await state().loadThreads();
    const shown = state().threads.map((t) => t.id);
    expect(shown).toHaveLength(4);
    hold();
    await first;
    expect(state().threads.map((t) => t.id)).toEqual(shown);
  });

  it('shows a question on its way until the service takes it, and keeps attachments added meanwhile', async () => {
    workspace();
    await state().connectChat();
    const sent = { id: 'att-1', name: 'a.pdf', sizeBytes: 1, kind: 'document' as const, status: 'indexed' as const, progress: 1, documentId: 'd1' };
    store.setState({ attachments: [sent] });
    const held = fakes.service.chat.holdAcks('chat:send');
    const asking = state().submitPrompt('Qual o prazo?');
    expect(state().sending).toEqual({ [NEW_QUESTION]: 'Qual o prazo?' });
    const later = { ...sent, id: 'att-2', name: 'b.pdf', documentId: 'd2' };
    store.setState({ attachments: [sent, later] });
    // A second question while the first is on its way comes back to the composer.
    await state().submitPrompt('Outra pergunta');
    expect(state().returnedQuestions).toEqual({ [NEW_QUESTION]: 'Outra pergunta' });
    await waitFor(() => fakes.service.chat.receivedOf('chat:send').length === 1);
    held.release();
    await asking;
    expect(state().sending).toEqual({});
    expect(state().attachments).toEqual([later]);
    expect(fakes.service.chat.receivedOf('chat:send')[0]?.document_ids).toEqual(['d1']);

    // The same for a follow-up.
    const id = (state().route as { threadId: string }).threadId;
    fakes.service.chat.emit('chat:done', { conversation_id: id, reason: 'complete' });
    await waitFor(() => answers(id)[0]?.status === 'done');
    const again = fakes.service.chat.holdAcks('chat:send');
    const following = state().sendFollowUp(id, 'E depois?');
    expect(state().sending).toEqual({ [id]: 'E depois?' });
    const third = { ...sent, id: 'att-3', name: 'c.pdf', documentId: 'd3' };
    store.setState({ attachments: [later, third] });
    await waitFor(() => fakes.service.chat.receivedOf('chat:send').length === 2);
    again.release();
    await following;
    expect(state().sending).toEqual({});
    expect(state().attachments).toEqual([third]);
  });

  it('opens a new conversation only for a lawyer still where it was asked', async () => {
    workspace();
    await state().connectChat();
    const held = fakes.service.chat.holdAcks('chat:send');
    const asking = state().submitPrompt('Qual o prazo?');
    state().navigate({ kind: 'view', view: 'documents' });
    await waitFor(() => fakes.service.chat.receivedOf('chat:send').length === 1);
    held.release();
    await asking;
    expect(state().route).toEqual({ kind: 'view', view: 'documents' });
    expect(state().threads.map((t) => t.title)).toEqual(['Qual o prazo?']);
  });
});

function streamingThread(id: string, lastSeq: number, status: 'streaming' | 'done' = 'streaming'): Thread {
  return {
    id,
    title: id,
    caseId: PILOT_CASE_ID,
    createdAt: 0,
    updatedAt: 0,
    lastSeq,
    loading: false,
    messages: [
      { id: `${id}-q`, role: 'USER', createdAt: 0, text: 'q', citations: [], requiresHumanReview: false },
      { id: `${id}-a`, role: 'AI', createdAt: 0, text: '', status, citations: [], requiresHumanReview: false },
    ],
  };
}

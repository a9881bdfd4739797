// Streaming cost of the main page's data layer: a 5,000-token and a 20,000-token answer (about 100 KB of Markdown)
// go through ChatSocket's inbound path (translation and handler) into WorkspaceStore, with animation frames run
// every few tokens as a browser would. Prints the median time of each size, their ratio (linear is 4×, quadratic
// 16×; the goal is at most 4.4×), and the store's notifications against the frames that ran (the goal: at most one
// per frame).
// usage: node bench/pages/streaming-bench.mjs   (needs frontend/node_modules: npm ci in frontend/)
import { frontendModule, median } from './frontend-modules.mjs';

const RUNS = Number(process.env.QM_BENCH_RUNS ?? 31);
const SMALL = 5_000;
const LARGE = 20_000;
const GOAL = 4.4;
/** Tokens that arrive within one frame: a fast stream, or a burst replayed after a reconnection. */
const TOKENS_PER_FRAME = 8;
const CONVERSATION = 'conv-bench';

const { ChatSocket } = await frontendModule('main/service/chat-socket.ts');
const { createWorkspaceStore } = await frontendModule('main/stores/workspace-store.ts');

// Markdown pieces of the sizes a model streams: words, marks, list items and headings, about 5 bytes a token.
const PIECES = ['## Prazo', '\n\n', 'O ', 'prazo ', 'para ', '**contestar** ', 'é ', 'de ', '15 ', 'dias ', 'úteis', '.\n', '- ', 'Art. ', '335 ', 'do ', 'CPC', ';\n', '> ', 'Fonte', ': ', '[TJSP](https://tjsp.jus.br)', '\n'];
const tokens = (count) => Array.from({ length: count }, (_, seq) => PIECES[seq % PIECES.length]);
// Made once: an answer built afresh before each run would sit in the young heap through the run, and the young
// collections that copy it would cost the larger run more than its share.
const ANSWERS = new Map([SMALL, LARGE].map((count) => [count, tokens(count)]));

/** A transport that accepts every emit at once; the bench feeds inbound events itself. */
const quietTransport = () => ({
  on() {},
  emit() {},
  disconnect() {},
  connected: true,
  timeout() {
    return { emitWithAck: async () => ({}) };
  },
});

async function run(count) {
  const queue = [];
  const frames = { request: (callback) => void queue.push(callback) };
  const chat = new ChatSocket({ apiBaseUrl: () => 'http://bench', chatAuthPayload: async () => ({ token: null }), open: quietTransport });
  const store = createWorkspaceStore({
    api: { listConversations: async () => [], getConversation: async () => ({ caseId: '', messages: [] }) },
    chat,
    expireSession: () => {},
    storage: () => null,
    frames,
    log: () => {},
  });
  await store.getState().connectChat();
  store.setState({
    threads: [
      {
        id: CONVERSATION,
        title: 'Bench',
        caseId: 'case',
        createdAt: 0,
        updatedAt: 0,
        lastSeq: 0,
        loading: false,
        messages: [{ id: 'a', role: 'AI', createdAt: 0, text: '', status: 'streaming', citations: [], requiresHumanReview: false }],
      },
    ],
  });
  let notifications = 0;
  let framesRun = 0;
  let shown = 0;
  // A subscriber like a screen's: it reads the answer's length at every notification.
  const stop = store.subscribe((state) => {
    notifications += 1;
    shown = state.threads[0].messages[0].text.length;
  });
  const pieces = ANSWERS.get(count);
  const runFrame = () => {
    const callbacks = queue.splice(0);
    if (callbacks.length > 0) framesRun += 1;
    for (const callback of callbacks) callback();
  };
  // Processor time of this process, not wall time: other work on the machine does not count against the store.
  const started = process.cpuUsage();
  for (let seq = 0; seq < count; seq += 1) {
    chat.dispatch('chat:token', { conversation_id: CONVERSATION, delta: pieces[seq], seq });
    if ((seq + 1) % TOKENS_PER_FRAME === 0) runFrame();
  }
  runFrame();
  const used = process.cpuUsage(started);
  const elapsed = (used.user + used.system) / 1000;
  stop();
  // Also stops the store's limit on the answer's silence, which would keep the process alive after the runs.
  store.getState().disconnectChat();
  const text = store.getState().threads[0].messages[0].text;
  if (text.length !== shown || store.getState().threads[0].lastSeq !== count) throw new Error('the answer was not applied whole');
  return { elapsed, notifications, frames: framesRun, bytes: Buffer.byteLength(text) };
}


// Warm the compiler on both sizes before measuring.
for (let i = 0; i < 10; i += 1) {
  await run(SMALL);
  await run(LARGE);
}
const small = [];
const large = [];
for (let i = 0; i < RUNS; i += 1) {
  small.push(await run(SMALL));
  large.push(await run(LARGE));
}
const smallMs = median(small.map((r) => r.elapsed));
const largeMs = median(large.map((r) => r.elapsed));
const ratio = largeMs / smallMs;
const perFrame = Math.max(...[...small, ...large].map((r) => r.notifications / r.frames));

console.log(`streaming through ChatSocket into WorkspaceStore: processor time, median of ${RUNS} runs, ${TOKENS_PER_FRAME} tokens a frame`);
console.log(`  ${SMALL} tokens (${(small[0].bytes / 1024).toFixed(1)} KB): ${smallMs.toFixed(2)} ms`);
console.log(`  ${LARGE} tokens (${(large[0].bytes / 1024).toFixed(1)} KB): ${largeMs.toFixed(2)} ms`);
console.log(`  ratio ${ratio.toFixed(2)}× (linear 4×, quadratic 16×; goal ≤ ${GOAL}×): ${ratio <= GOAL ? 'within the goal' : 'OVER THE GOAL'}`);
console.log(`  store notifications per frame: at most ${perFrame.toFixed(2)} (goal ≤ 1): ${perFrame <= 1 ? 'within the goal' : 'OVER THE GOAL'}`);
process.exitCode = ratio <= GOAL && perFrame <= 1 ? 0 : 1;

// Parses long answers away from the page (markdown-tree.ts), so that however long a paragraph or a table takes to
// parse, the page goes on taking clicks meanwhile. The page sends one text at a time, the one it needs most.
import { pack, parseAnswer, READY_ID, WARMING_ID, type PackedAnswer } from './markdown-tree';

export interface TreeAsked {
  id: number;
  text: string;
}

export interface TreeAnswered {
  id: number;
  /** Null for a text the parser failed on: the view shows it as it is. */
  parsed: PackedAnswer | null;
  /** How long the parse took, which tells the page what a text of that length costs here. */
  ms: number;
}

interface WorkerScope {
  onmessage: ((event: MessageEvent<TreeAsked>) => void) | null;
  postMessage(message: TreeAnswered): void;
}

/** At most this long is spent warming, in rounds of one parse each. */
const WARMING_MS = 400;

const scope = self as unknown as WorkerScope;
let warming = false;

/**
 * One parse per task, so a text asked meanwhile waits for one round at most, and stops warming. The sample is parsed
 * as texts of growing length: the engine compiles a parser's loops for long texts only once it has run them on some.
 */
function warm(text: string, until: number, times = 1): void {
  if (!warming || performance.now() > until) return;
  try {
    parseAnswer(times === 1 ? text : `${text}\n\n`.repeat(times));
  } catch {
    return;
  }
  setTimeout(() => warm(text, until, Math.min(times * 2, 16)), 0);
}

scope.onmessage = ({ data: { id, text } }) => {
  if (id === WARMING_ID) {
    warming = true;
    warm(text, performance.now() + WARMING_MS);
    return;
  }
  warming = false;
  const started = performance.now();
  let parsed: PackedAnswer | null = null;
  try {
    parsed = pack(parseAnswer(text));
  } catch {
    // Left null: the text is shown as it is.
  }
  scope.postMessage({ id, parsed, ms: performance.now() - started });
};

scope.postMessage({ id: READY_ID, parsed: null, ms: 0 });

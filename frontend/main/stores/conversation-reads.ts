// A read of a conversation taken in with what the page shows of it. The service stores a question once it has taken
// it and an answer once it has finished it, so a read can come before either; and what it stored is what each message
// says. So the read stands for every message it holds, and what the page shows that the read does not hold yet stays
// as shown, from the first message the service may not have stored yet on.
import type { Message } from './workspace-store';

export interface ReadTakenIn {
  messages: Message[];
  /** The page's messages the read holds, each to the stored message that takes its place. */
  placed: Map<string, string>;
}

const isStreaming = (m: Message): boolean => m.role === 'AI' && m.status === 'streaming';

/** Leading blanks aside, and a trailing blank of the shown text, which the stored one may go on from. */
const startsWithShown = (stored: string, shown: string): boolean => {
  const part = shown.trim();
  return part !== '' && stored.trimStart().startsWith(part);
};

/**
 * The messages a read found, with what the page showed that the read does not hold yet. The service may not have
 * stored as shown: a question it refused, an answer that is not plainly done here (streaming, broken off, cancelled,
 * failed), and one whose words may be partly another answer's (`mayHoldOthersWords`). From the question before the
 * first of them on, what the read does not hold stays, each after what the read holds of the messages before it;
 * before that point the read holds everything there is, and stands alone. An answer that failed or was cancelled here
 * still says so over the words the service stored.
 *
 * The page's messages are found in the read in their order: by id; a question of the page's own by its trimmed text
 * (never one the service refused); an answer after its question, as the first stored answer after it and before the
 * next stored question (messages of other authors may stand between), or, for an answer that ended with words shown,
 * as the first stored answer after its question that goes on from those words (the service may store an answer after
 * a question asked meanwhile). An answer still streaming whose words are all its own is found only in a stored answer
 * that goes on from them.
 */
export function readWithShown(
  loaded: readonly Message[],
  held: readonly Message[],
  mayHoldOthersWords: (m: Message) => boolean,
): ReadTakenIn {
  const unsettled = (m: Message) => m.refused === true || (m.role === 'AI' && m.status !== 'done') || mayHoldOthersWords(m);
  const placed = new Map<string, string>();
  const firstCut = held.findIndex(unsettled);
  if (firstCut < 0) return { messages: [...loaded], placed };
  let from = firstCut;
  while (from > 0 && held[from]?.role !== 'USER') from -= 1;
  const known = new Set(held.map((m) => m.id));
  const places = new Map(loaded.map((m, i) => [m.id, i]));
  const taken = new Set<number>();
  const free = (k: number) => !taken.has(k) && !known.has((loaded[k] as Message).id);
  const unread: Message[] = [];
  const after: Message[][] = loaded.map(() => []);
  const shownAs = new Map<number, Message>();
  let reached = -1;
  /** Where the read holds the question the next answer belongs to; -1 while that question is not in it. */
  let question = -1;

  const answerPlace = (m: Message): number => {
    if (question < 0) return -1;
    const words = m.text.trim() !== '';
    const ownWordsStreaming = isStreaming(m) && words && !mayHoldOthersWords(m);
    for (let k = question + 1; k < loaded.length && (loaded[k] as Message).role !== 'USER'; k += 1) {
      const stored = loaded[k] as Message;
      if (stored.role === 'AI' && free(k) && (!ownWordsStreaming || startsWithShown(stored.text, m.text))) return k;
    }
    if (isStreaming(m) || !words) return -1;
    for (let k = question + 1; k < loaded.length; k += 1) {
      const stored = loaded[k] as Message;
      if (stored.role === 'AI' && free(k) && startsWithShown(stored.text, m.text)) return k;
    }
    return -1;
  };

  /** Where the read holds the last question found; questions are found in their order, answers may be stored late. */
  let lastQuestion = -1;
  held.forEach((m, i) => {
    let at = places.get(m.id) ?? -1;
    if (at < 0 && m.role === 'USER' && !m.refused) {
      at = loaded.findIndex(
        (l, k) => k > lastQuestion && free(k) && l.role === 'USER' && l.text.trim() === m.text.trim(),
      );
    } else if (at < 0 && m.role === 'AI') {
      at = answerPlace(m);
    }
    if (m.role === 'USER') {
      question = at;
      if (at >= 0) lastQuestion = at;
    }
    if (at >= 0) {
      taken.add(at);
      const stored = loaded[at] as Message;
      if (stored.id !== m.id) placed.set(m.id, stored.id);
      // An answer that failed or was cancelled here says so still, over the words the service stored.
      if (m.role === 'AI' && (m.status === 'error' || m.status === 'cancelled')) {
        const { errorText: _stored, ...words } = stored;
        shownAs.set(at, { ...words, status: m.status, ...(m.errorText === undefined ? {} : { errorText: m.errorText }) });
      }
      reached = Math.max(reached, at);
    } else if (i >= from) {
      (reached < 0 ? unread : (after[reached] as Message[])).push(m);
    }
  });
  return { messages: [...unread, ...loaded.flatMap((m, i) => [shownAs.get(i) ?? m, ...(after[i] as Message[])])], placed };
}

/**
 * The messages a load found, then those the page added while it was on its way. The service may have taken a question
 * asked meanwhile, and stored its answer, before it answered the load: the loaded list then ends with what the page
 * added begins with (a question known by its text, an answer by its place after it), and each is shown once, as the
 * service stored it. An answer still streaming here is not stored yet: a stored answer in its place is an earlier one,
 * and the stored question before it too, however alike the words.
 */
export function joinLoaded(loaded: readonly Message[], added: readonly Message[], known: ReadonlySet<string>): Message[] {
  // A stored message the page held before the load is no question of its own, whatever its text; an answer the
  // service refused here (an error) was never stored; and only a question begins what the page asked meanwhile.
  const same = (stored: Message, own: Message) =>
    !known.has(stored.id) &&
    !own.refused &&
    stored.role === own.role &&
    own.status !== 'error' &&
    !isStreaming(own) &&
    (own.role !== 'USER' || stored.text.trim() === own.text.trim());
  if (added[0]?.role !== 'USER') return [...loaded, ...added];
  for (let overlap = Math.min(loaded.length, added.length); overlap > 0; overlap -= 1) {
    const start = loaded.length - overlap;
    if (added.slice(0, overlap).every((own, i) => same(loaded[start + i] as Message, own))) {
      return [...loaded, ...added.slice(overlap)];
    }
  }
  return [...loaded, ...added];
}

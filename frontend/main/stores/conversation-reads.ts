// A read of a conversation taken in with what the page shows of it. The service stores a question once it has taken
// it and an answer once it has finished it, so a read can come before either; and what it stored is what each message
// says. So the read stands for every message it holds, and what the page shows that the read does not hold yet stays
// as shown, from the first message the service may not have stored yet on.
import type { Message } from './workspace-store';

export interface ReadTakenIn {
  messages: Message[];
  /** The page's messages the read holds, each to the stored message that takes their place. */
  placed: Map<string, string>;
}

/** What the page knows of its answers beyond what they show. */
export interface ShownAnswers {
  /** The words of an answer that are its own for sure: all of them, unless they are in doubt. */
  ownWords?: (m: Message) => string;
  /**
   * Where those words stand in the answer: at its start, or, where words of its own were missed before them, at its
   * end, or within it.
   */
  ownWordsPlace?: (m: Message) => 'start' | 'end' | 'within';
  /** The answer waits for the lawyer's confirmation: the service may hold it as far as it goes, unfinished. */
  awaitsLawyer?: (m: Message) => boolean;
}

export const isStreamingAnswer = (m: Message): boolean => m.role === 'AI' && m.status === 'streaming';

/** Leading blanks aside, and a trailing blank of the shown text, which the stored one may go on from. */
const startsWithShown = (stored: string, shown: string): boolean => {
  const part = shown.trim();
  return part !== '' && stored.trimStart().startsWith(part);
};

/** The stored text ends with the shown words, blanks at their ends aside. */
const endsWithShown = (stored: string, shown: string): boolean => {
  const part = shown.trim();
  return part !== '' && stored.trimEnd().endsWith(part);
};

/** The stored text holds the shown words, blanks at their ends aside. */
const holdsShown = (stored: string, shown: string): boolean => {
  const part = shown.trim();
  return part !== '' && stored.includes(part);
};

/** How a stored answer is told by an answer's own words, by where they stand in it. */
const OWN_WORDS_IN = { start: startsWithShown, end: endsWithShown, within: holdsShown } as const;

/** A question as the service may keep it: trimmed, each run of blanks inside made one space. */
const questionWords = (text: string): string => text.trim().replace(/\s+/g, ' ');

/** Whether a stored question holds the words the page asked. */
export const sameQuestion = (stored: string, asked: string): boolean => questionWords(stored) === questionWords(asked);

const hasWords = (m: Message): boolean => m.text.trim() !== '';

/**
 * Whether a stored answer goes on from the words of an earlier piece (`piece`) more than from `later`, the own words
 * of a later answer: then it is the piece's, stored late, unless the later answer's words, longer, begin it too.
 */
const earlierClaim = (stored: Message, piece: Message, later: string): boolean =>
  startsWithShown(stored.text, piece.text) &&
  !(startsWithShown(stored.text, later) && later.trim().length > piece.text.trim().length);

/**
 * The messages a read found, with what the page showed that the read does not hold yet (never the place of a stored
 * message that could not be read: the page has those only from reads). The service may not have stored as shown: a
 * question it refused, an answer that is not plainly done here (streaming, broken off, cancelled, failed), and one
 * whose words are in doubt (`wordsInDoubt`: partly another answer's, or short of what was missed).
 * From the question before the first of them on, what the read does not hold stays, each after what the read holds
 * of the messages before it; before that point the read holds everything there is, and stands alone. An answer that
 * failed or was cancelled here still says so over the words the service stored.
 *
 * The page's messages are found in the read in their order: by id; a question of the page's own by its words (never
 * one the service refused; the service may keep them trimmed, each run of blanks made one), or else as the stored
 * question right after the last message found, messages of other authors aside (a tool's note may stand before it,
 * and the service may keep the words otherwise); an answer after its question, as the first stored answer after it
 * and before the next stored question (messages of other authors may stand between). Then an answer that ended here
 * with words and is not found yet is looked for among the stored answers no one took, after its question, as one that
 * goes on from its words (the service may store an answer after a question asked meanwhile).
 *
 * A read settles an answer only with a stored answer it can tell is that answer's. An answer still streaming is taken
 * for finished only where nothing before it could claim the stored answer: with its own words (`ownWords`), one that
 * goes on from them, and never while an earlier piece without words is not found. While a piece that broke off or was
 * cancelled here is not found, a stored answer is a later answer's only where that answer's words begin it (its own
 * words, or all it shows), or, where they follow words it missed (`ownWordsPlace`), ends with them (holds them). No
 * answer takes a stored one that goes on from the words of an earlier piece not found yet (that one is the piece's,
 * stored late) unless its own words, longer, begin it too. An answer that waits for the lawyer's confirmation takes
 * the stored answer that holds it as far as it goes, and still streams.
 */
export function readWithShown(
  loaded: readonly Message[],
  shown: readonly Message[],
  wordsInDoubt: (m: Message) => boolean,
  answers: ShownAnswers = {},
): ReadTakenIn {
  const ownWords = answers.ownWords ?? ((m: Message) => (wordsInDoubt(m) ? '' : m.text));
  const awaitsLawyer = answers.awaitsLawyer ?? (() => false);
  const ownWordsPlace = answers.ownWordsPlace ?? (() => 'start' as const);
  // The place of a stored message that could not be read came from an earlier read, under an id of its own: the read
  // stands for it, with its own place for it if it still holds it.
  const held = shown.filter((m) => !m.unreadable);
  const placed = new Map<string, string>();
  const unsettled = (m: Message) => m.refused === true || (m.role === 'AI' && m.status !== 'done') || wordsInDoubt(m);
  const firstCut = held.findIndex(unsettled);
  if (firstCut < 0) return { messages: [...loaded], placed };
  let from = firstCut;
  while (from > 0 && held[from]?.role !== 'USER') from -= 1;
  const known = new Set(held.map((m) => m.id));
  const places = new Map(loaded.map((m, i) => [m.id, i]));
  const taken = new Set<number>();
  const free = (k: number) => !taken.has(k) && !known.has((loaded[k] as Message).id);
  /** Where each of the page's messages is found in the read (-1: not yet), and the question of each answer. */
  const at: number[] = held.map(() => -1);
  const questionOf: number[] = held.map(() => -1);
  const take = (i: number, k: number) => {
    at[i] = k;
    taken.add(k);
  };

  // The pieces that broke off or were cancelled here, not found where their question's answers stand.
  const pieces: number[] = [];
  let reached = -1;
  let lastQuestion = -1;
  let question = -1;
  held.forEach((m, i) => {
    let k = places.get(m.id) ?? -1;
    if (k < 0 && m.role === 'USER' && !m.refused) {
      k = loaded.findIndex((l, j) => j > lastQuestion && free(j) && l.role === 'USER' && sameQuestion(l.text, m.text));
      let next = reached + 1;
      while (next < loaded.length && (loaded[next] as Message).role === 'OTHER') next += 1;
      if (k < 0 && next > lastQuestion && next < loaded.length && free(next) && loaded[next]?.role === 'USER') k = next;
    } else if (k < 0 && m.role === 'AI' && question >= 0) {
      const streaming = isStreamingAnswer(m);
      const own = ownWords(m);
      const ownIn = OWN_WORDS_IN[ownWordsPlace(m)];
      const blocked = streaming && pieces.some((p) => !hasWords(held[p] as Message));
      const mustBegin = (streaming && own.trim() !== '') || pieces.length > 0;
      for (let j = question + 1; !blocked && j < loaded.length && (loaded[j] as Message).role !== 'USER'; j += 1) {
        const stored = loaded[j] as Message;
        if (stored.role !== 'AI' || !free(j)) continue;
        if (mustBegin && !ownIn(stored.text, own) && !startsWithShown(stored.text, m.text)) continue;
        if (pieces.some((p) => earlierClaim(stored, held[p] as Message, own))) continue;
        k = j;
        break;
      }
    }
    if (m.role === 'USER') question = k;
    if (m.role === 'AI') questionOf[i] = question;
    if (k >= 0) {
      take(i, k);
      reached = Math.max(reached, k);
      if (m.role === 'USER') lastQuestion = k;
    } else if (m.role === 'AI' && (m.status === 'interrupted' || m.status === 'cancelled')) {
      pieces.push(i);
    }
  });
  // Pieces with words, among the stored answers no one took: the first after their question that goes on from them.
  for (const i of pieces) {
    const m = held[i] as Message;
    const q = questionOf[i] as number;
    if (q < 0 || !hasWords(m)) continue;
    const k = loaded.findIndex((l, j) => j > q && l.role === 'AI' && free(j) && startsWithShown(l.text, m.text));
    if (k >= 0) take(i, k);
  }

  const unread: Message[] = [];
  const after: Message[][] = loaded.map(() => []);
  const shownAs = new Map<number, Message>();
  reached = -1;
  held.forEach((m, i) => {
    const k = at[i] as number;
    if (k < 0) {
      if (i >= from) (reached < 0 ? unread : (after[reached] as Message[])).push(m);
      return;
    }
    const stored = loaded[k] as Message;
    if (stored.id !== m.id) placed.set(m.id, stored.id);
    // An answer that failed or was cancelled here says so still, over the words the service stored; one that waits for
    // the lawyer streams still.
    if (m.role === 'AI' && awaitsLawyer(m)) shownAs.set(k, { ...stored, status: 'streaming' });
    else if (m.role === 'AI' && (m.status === 'error' || m.status === 'cancelled')) {
      const { errorText: _stored, ...words } = stored;
      shownAs.set(k, { ...words, status: m.status, ...(m.errorText === undefined ? {} : { errorText: m.errorText }) });
    }
    reached = Math.max(reached, k);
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
    !isStreamingAnswer(own) &&
    (own.role !== 'USER' || sameQuestion(stored.text, own.text));
  if (added[0]?.role !== 'USER') return [...loaded, ...added];
  for (let overlap = Math.min(loaded.length, added.length); overlap > 0; overlap -= 1) {
    const start = loaded.length - overlap;
    if (added.slice(0, overlap).every((own, i) => same(loaded[start + i] as Message, own))) {
      return [...loaded, ...added.slice(overlap)];
    }
  }
  return [...loaded, ...added];
}

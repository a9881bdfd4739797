// Whose event an event of an answer is.
//
// The service's pieces of an answer ("chat:token"), its signs of life (a tool, citations, a review flag, a
// confirmation request) and its ends ("chat:done", "chat:error") name only their conversation, and the pieces' numbers
// start again with each answer. That tells the answers apart as long as the service writes one answer at a time there,
// ends it after its last piece, and the page knows which. It stops telling them apart where the page told the service
// to stop an answer (the lawyer's "Cancelar resposta", or the question asked again after an answer broke off here): the
// service answers such a cancel with the end of the answer it was writing, but nothing orders that end before the next
// answer's events, a service that was writing nothing (it lost the answer, or finished it while the page was away)
// sends no end for it at all, and the pieces it had on their way may come after that end. It stops too where the page
// ended an answer without seeing the service end it.
//
// The rule: what is in doubt takes nothing away, and the stored conversation settles it.
//
// Ends.
// - A cancel is answered by one end. While it waits, a "cancelled" end is its answer, and so is any end while no answer
//   streams here (the next question is not taken yet): nothing shown changes. Any other end is held: the answer
//   streaming keeps its words and stays open, and its confirmation stays (it came after the cancel, so it is the new
//   answer's). A sign of life of that answer (a piece, a tool, citations, a confirmation request) settles the held end
//   as the cancelled answer's, and so does a second end, unless it would take away what the held end leaves shown (a
//   failure after an answer's own end): then which is whose is still in doubt, the held end stays held, and the failure
//   is taken for the other answer's. A read settles it as the answer's own only with a stored answer it can tell is
//   that answer's, and never while that answer waits for the lawyer's confirmation (nothing but an expiry of that
//   confirmation ends it then). When the reads find nothing within their bound (a number of reads, and a time), the
//   held end, the only end that came, ends the answer as shown (an end applied ends the answers of its turn still
//   streaming before it too, as any end does), unless the answer is plainly still at work (a tool running, the
//   lawyer's confirmation awaited).
// - A cancel is answered once: once an end has answered it, a later "cancelled" end may be that cancel's again (or its
//   late reply, where the end taken for its answer was the stopped answer's own), until an answer ends by itself after
//   it: the service has then answered a question asked after the cancel, and a "cancelled" end is the end of the answer
//   streaming again. Till then, while an answer streams, such an end is held like any end in doubt (the service may
//   have stopped that answer itself). Until the answer streaming shows a sign of life after a cancel's end, another end
//   may be that end again: it ends the answer as it comes, and a later sign of life opens the answer again, as it opens
//   one the reads' bound ended.
// - An end applied to an answer before its own end came (by a read, or at the reads' bound) gives way to its own end,
//   unless that end would take words away (a failure or a cancel over a finished answer): then it is the other one's.
//   The next end, while a later answer streams, may still be that own end, and is held.
// - The page stops answers only by a cancel: without one, a "cancelled" end is the end of the answer streaming.
// - An end while nothing streams here, and no cancel waits, is the end of an answer the page holds nothing of (one that
//   broke off here, or one asked before the page was loaded): the conversation is read until it answers its last
//   question, and the service has stopped writing what broke off here, so it needs no cancel any more. The same reads
//   follow a conversation opened with its last question unanswered.
//
// Pieces. The ordinary rule: a piece numbered below the next one expected is a repeat; any other is shown at once,
// gaps and all, since services number answers from 0, from 1 or across the conversation. Words that arrive at a moment
// in doubt are words in doubt: they are shown where they came, and the answer is read at its end until the service
// holds it, then shown as stored. The moments in doubt:
// - while a cancel waits for its end, or an end is held;
// - after an answer was stopped or ended without the page seeing the service end it (a cancel, a "cancelled" end, an
//   end applied at the reads' bound or that may repeat a cancel's), until the next answer shows its own first piece:
//   one numbered below the count the ended answer had reached. Until then a piece numbered at or above that count may
//   be the ended answer's, and is in doubt; the one below starts the new answer's count and its own words. What the
//   new answer missed meanwhile is asked for from its start, and an answer ended in doubt meanwhile that a sign of
//   life opens again still waits for that first piece;
// - a new answer's first piece numbered above 0 where the page does not know where the conversation's count stood (it
//   has not seen an answer there end by itself, nor read it answered when the lawyer opened it): the same, with the next
//   answer's own first piece numbered 0;
// - a piece dropped as a repeat in an answer whose stream was never resumed (nothing was sent again, so it is not
//   text shown already), and an answer whose stream the service could not resume: they lack words. Where it lacks
//   them before any word of its own came, its own words that follow are not its beginning, and a stored answer that
//   ends with them (holds them, where words in doubt follow them) is its own as one that begins with them would be.
//
// Reads. One read of a conversation is on its way at a time; what asks for one meanwhile waits for it. A reconnection
// has what waits read again, as many times anew, but within the time the reads had left. Answers that broke off here
// are read for until the conversation answers a later question: the service has then stopped writing there, and what
// it did not store by then stays as shown.
//
// This class keeps what each conversation waits for and says what follows from each event; the store applies it.

/** How the service ended an answer. */
export type AnswerEnd = { status: 'done' | 'cancelled' } | { status: 'error'; errorText: string; code?: string };

/**
 * "streaming": the end of the answer streaming here, applied as the service says. "cancelled": the end of an answer
 * the page stopped; nothing shown changes. "held": in doubt; nothing changes until a read or the answer settles it.
 * "none": no answer streams here and no cancel waits: applied as it comes. "replaces": the own end of an answer that
 * an end in doubt was taken for; it takes that end's place on `answerId`.
 */
export type EndVerdict = 'streaming' | 'cancelled' | 'held' | 'none' | 'replaces';

/** What the page shows of a conversation when an end comes. */
export interface EndContext {
  /** The answer streaming here, if any. */
  streaming: string | null;
  /** The conversation's answers that broke off here and that no finished answer follows yet. */
  interrupted: readonly string[];
  /** Its messages have been read from the service (or are being read). */
  loaded: boolean;
  /** An answer follows its last question (or it has none). */
  answered: boolean;
  /** The number of the next piece expected there. */
  count: number;
}

/** What a read settled: an end to apply to a stored answer, and whether to read again. */
export interface Settled {
  apply: { answerId: string; end: AnswerEnd } | null;
  readAgain: boolean;
}

/** The messages of a conversation as far as the rule needs them. */
export interface ShownAnswer {
  id: string;
  role: string;
  status?: string;
}

/** Whether the answer an end in doubt would end is still plainly at work, and where its count stands. */
export interface AtWork {
  toolRunning: boolean;
  confirmationPending: boolean;
  /** The number of the next piece expected in the conversation. */
  count: number;
}

/**
 * The words of an answer that are its own for sure, as offsets in its text: from where its own count began (null:
 * not yet) to the first piece in doubt after it (null: to its end). `afterMissed`: words of its own were missed before
 * them, so they are not its beginning.
 */
interface OwnWords {
  from: number | null;
  to: number | null;
  afterMissed: boolean;
}

interface Ledger {
  /** Cancels sent whose end has not come. */
  cancels: number;
  /**
   * Cancels an end has answered: a "cancelled" end for one of them may still come, until an answer ends by itself
   * after them. Such an end is held while an answer streams.
   */
  answered: number;
  /** An end that may be the end of the answer streaming (`answerId`), or of the cancelled one. */
  held: { answerId: string; end: AnswerEnd } | null;
  /**
   * Pieces may be another answer's until the next answer shows its own first piece: one numbered below `count`, the
   * count the answer stopped or ended in doubt had reached (with `count` null, unknown: one numbered 0). `goesOn`: opened
   * by an end in doubt over an answer that had counted pieces of its own, which, opened again, goes on counting.
   */
  window: { count: number | null; goesOn?: true } | null;
  /** Answers whose words may be partly another's or lack some: read until the service holds them, once they end. */
  unsure: Map<string, OwnWords>;
  /** Answers that broke off here and whose end the service has sent: no cancel for them; read until stored. */
  endedThere: Set<string>;
  /** The conversation's last question waits for an answer the page holds nothing of: read until it has one. */
  awaitingAnswer: boolean;
  /** Reads made to settle what is in doubt, against their bound. */
  reads: number;
  /** The end an end in doubt applied to an answer: that answer's own end, when it comes, takes its place. */
  applied: { answerId: string; end: AnswerEnd } | null;
  /** Of those, one the reads' bound ended, or an end that may repeat a cancel's ended: a sign of life opens it again. */
  forced: string | null;
  /** A cancel's end came and the answer streaming has shown no sign of life since: that end may come again. */
  echo: boolean;
}

const emptyLedger = (): Ledger => ({
  cancels: 0,
  answered: 0,
  held: null,
  window: null,
  unsure: new Map(),
  endedThere: new Set(),
  awaitingAnswer: false,
  reads: 0,
  applied: null,
  forced: null,
  echo: false,
});

/** Whether an end would take from an answer what an earlier end left shown: a failure or a cancel over its words. */
const takesAway = (end: AnswerEnd, earlier: AnswerEnd): boolean => earlier.status === 'done' && end.status !== 'done';

export class AnswerEnds {
  readonly #ledgers = new Map<string, Ledger>();
  /**
   * Conversations where the page knows where the count stood: it began them, saw an answer there end by itself, or
   * opened them with their last question answered.
   */
  readonly #counted = new Set<string>();
  /** Conversations whose answer streaming was resumed: a piece numbered below the next one expected was sent again. */
  readonly #resumed = new Set<string>();

  /** `readDelays`: the waits before each read made to settle what is in doubt; their number bounds the reads. */
  constructor(private readonly readDelays: readonly number[]) {}

  #ledger(conversationId: string): Ledger {
    let ledger = this.#ledgers.get(conversationId);
    if (!ledger) this.#ledgers.set(conversationId, (ledger = emptyLedger()));
    return ledger;
  }

  /** Drops a conversation's ledger once it waits for nothing. */
  #tidy(conversationId: string): void {
    const l = this.#ledgers.get(conversationId);
    if (!l) return;
    const waits =
      l.cancels > 0 ||
      l.answered > 0 ||
      l.held ||
      l.window ||
      l.echo ||
      l.unsure.size > 0 ||
      l.endedThere.size > 0 ||
      l.awaitingAnswer ||
      l.applied ||
      l.forced;
    if (!waits) this.#ledgers.delete(conversationId);
  }

  /** The page told the service to stop the answer it writes in the conversation, whose count stood at `count`. */
  cancelSent(conversationId: string, count: number): void {
    const ledger = this.#ledger(conversationId);
    ledger.cancels += 1;
    // Whatever the held end was, the answer it might end is being stopped.
    ledger.held = null;
    ledger.echo = false;
    ledger.applied = null;
    ledger.forced = null;
    // A window still open is an earlier one whose next answer has shown nothing of its own: its count stands.
    ledger.window ??= { count };
  }

  /**
   * The service took a question and a new answer begins, numbered from its own start. In a conversation the page has
   * not seen an answer end by itself, where the count stood is unknown: its first piece numbered above 0 is in doubt.
   */
  answerBegan(conversationId: string, newConversation: boolean): void {
    this.#resumed.delete(conversationId);
    if (newConversation) {
      this.#counted.add(conversationId);
      return;
    }
    if (this.#counted.has(conversationId) && !this.#ledgers.get(conversationId)?.window) return;
    // A window still open now waits for this answer's first piece of its own.
    const ledger = this.#ledger(conversationId);
    ledger.window = { count: ledger.window ? ledger.window.count : null };
  }

  /**
   * Where the answer streaming in the conversation, `expected` the next number there, is to be sent again from: its
   * start while it has shown no piece of its own for sure (the pieces shown may be another answer's, numbered on from
   * that one's count, and asking past them would skip its own).
   */
  resumeFrom(conversationId: string, expected: number): number {
    return this.#ledgers.get(conversationId)?.window ? 0 : expected;
  }

  /** The page asked the service to send again what the answer streaming there missed. */
  resumed(conversationId: string): void {
    this.#resumed.add(conversationId);
  }

  /** An end in the conversation could be another answer's than the one streaming. */
  inDoubt(conversationId: string): boolean {
    const ledger = this.#ledgers.get(conversationId);
    return !!ledger && (ledger.cancels > 0 || ledger.held !== null);
  }

  /** Whether the answer's words may be partly another's or lack some, which only a read can settle. */
  wordsInDoubt(conversationId: string, answerId: string): boolean {
    return this.#ledgers.get(conversationId)?.unsure.has(answerId) ?? false;
  }

  /** The words of `text`, the answer's, that are its own for sure: all of them unless they are in doubt. */
  ownWords(conversationId: string, answerId: string, text: string): string {
    const own = this.#ledgers.get(conversationId)?.unsure.get(answerId);
    if (!own) return text;
    return own.from === null ? '' : text.slice(own.from, own.to ?? text.length);
  }

  /**
   * Where the answer's own words (`ownWords`) stand in it: at its start, unless words of its own were missed before
   * them; then at its end, or within it where words in doubt follow them.
   */
  ownWordsPlace(conversationId: string, answerId: string): 'start' | 'end' | 'within' {
    const own = this.#ledgers.get(conversationId)?.unsure.get(answerId);
    if (!own?.afterMissed) return 'start';
    return own.to === null ? 'end' : 'within';
  }

  /** Whether the service has sent the end of this answer that broke off here: it writes it no more. */
  endedThere(conversationId: string, answerId: string): boolean {
    return this.#ledgers.get(conversationId)?.endedThere.has(answerId) ?? false;
  }

  /**
   * The words of the answer, whose text is `length` long, take a piece in doubt: `stray` when it may be another
   * answer's, or stands where words are missing (the answer's own words end before it), else one of its own.
   */
  #doubt(ledger: Ledger, answerId: string, length: number, stray: boolean): void {
    const own = ledger.unsure.get(answerId);
    if (!own) {
      const from = stray && length === 0 ? null : 0;
      ledger.unsure.set(answerId, { from, to: stray && length > 0 ? length : null, afterMissed: false });
    } else if (stray && own.from !== null && own.to === null) {
      own.to = length;
    }
  }

  /**
   * A piece numbered `seq` came while the conversation expects `expected` next, for `answerId` (the answer streaming
   * there, whose text is `length` long; null when none streams). Returns the number expected after it, or -1 for a
   * repeat, which is dropped.
   */
  pieceCame(conversationId: string, seq: number, expected: number, answerId: string | null, length: number): number {
    const ledger = this.#ledgers.get(conversationId);
    if (ledger === undefined) {
      if (seq >= expected) return seq + 1;
      // Nothing was sent again: a piece below the count is no repeat of what is shown, and the answer lacks it.
      if (answerId !== null && !this.#resumed.has(conversationId)) this.#doubt(this.#ledger(conversationId), answerId, length, true);
      return -1;
    }
    const window = ledger.window;
    if (window !== null) {
      const own = window.count === null ? seq === 0 : seq < window.count;
      if (!own) {
        // The ended answer's piece, or the new one's numbered on: in doubt either way.
        window.count = seq + 1;
        if (answerId !== null) this.#doubt(ledger, answerId, length, true);
        return seq + 1;
      }
      // The next answer's own first piece: its count starts here, and its own words with it (what it shows already came
      // while the window was open, and was in doubt even where the reads' bound has since let that doubt go).
      ledger.window = null;
      const words = answerId === null ? undefined : ledger.unsure.get(answerId);
      if (words && words.from === null) words.from = length;
      else if (!words && answerId !== null && length > 0) ledger.unsure.set(answerId, { from: length, to: null, afterMissed: false });
      if (answerId !== null && this.inDoubt(conversationId)) this.#doubt(ledger, answerId, length, false);
      this.#tidy(conversationId);
      return seq + 1;
    }
    if (seq < expected) {
      if (answerId !== null && !this.#resumed.has(conversationId)) this.#doubt(ledger, answerId, length, true);
      return -1;
    }
    // While an end is in doubt every word may be another answer's; a gap there may stand for missing words.
    if (answerId !== null && this.inDoubt(conversationId)) this.#doubt(ledger, answerId, length, seq > expected);
    else {
      // The answer's own words, after those it missed before any of its own came.
      const words = answerId === null ? undefined : ledger.unsure.get(answerId);
      if (words?.afterMissed && words.from === null) words.from = length;
    }
    return seq + 1;
  }

  /**
   * The service could not resume the answer's stream: it lacks what was missed, from where its text now ends. Where
   * none of its own words came yet, those that come are not its beginning.
   */
  missedWords(conversationId: string, answerId: string, length: number): void {
    const ledger = this.#ledger(conversationId);
    const own = ledger.unsure.get(answerId);
    if (own?.from === null) own.afterMissed = true;
    else if (!own && length === 0) ledger.unsure.set(answerId, { from: null, to: null, afterMissed: true });
    else this.#doubt(ledger, answerId, length, true);
  }

  /** Whose end an end is, whether the conversation is to be read, and for "replaces" the answer it ends. */
  endCame(
    conversationId: string,
    end: AnswerEnd,
    shown: EndContext,
  ): { verdict: EndVerdict; read: boolean; answerId: string | null } {
    const ledger = this.#ledger(conversationId);
    // A second end: the held one was the cancelled answer's, since a cancel is answered by one end at most.
    const before = ledger.held;
    ledger.held = null;
    const cut = shown.interrupted.length > 0;
    let verdict: EndVerdict;
    let answerId: string | null = null;
    /** An end applied as it came that may be a cancel's end again: a sign of life opens its answer again. */
    let reopenable: string | null = null;
    const repeat = ledger.echo;
    if (ledger.cancels > 0) {
      ledger.cancels -= 1;
      ledger.answered += 1;
      ledger.echo = true;
      if (end.status === 'cancelled' || shown.streaming === null) {
        verdict = 'cancelled';
      } else {
        ledger.held = { answerId: shown.streaming, end };
        verdict = 'held';
      }
    } else if (end.status === 'cancelled' && (ledger.answered > 0 || (repeat && shown.streaming !== null))) {
      // A cancel already answered, answered again, or the service stopping the answer streaming itself: an end held
      // meanwhile is the answer's own still, and stays held; else this one is held, for the answer's sign of life or
      // the stored conversation to settle.
      if (ledger.answered > 0) ledger.answered -= 1;
      ledger.held = before ?? (shown.streaming === null ? null : { answerId: shown.streaming, end });
      verdict = ledger.held === before ? 'cancelled' : 'held';
    } else if (before !== null && takesAway(end, before.end)) {
      // Two ends, and which is whose the page cannot tell: a failure taken for the answer's own would take its words
      // away, so the held end stays held for the stored conversation to settle, and this one is the other answer's.
      if (ledger.answered > 0) ledger.answered -= 1;
      ledger.held = before;
      verdict = 'cancelled';
    } else if (shown.streaming !== null && ledger.applied !== null) {
      // An earlier answer was ended by an end in doubt, its own end still to come: this end may be that one.
      ledger.held = { answerId: shown.streaming, end };
      verdict = 'held';
    } else if (shown.streaming !== null) {
      verdict = 'streaming';
      if (repeat) reopenable = shown.streaming;
    } else if (ledger.applied !== null) {
      // The answer was not stopped here: a "cancelled" end is the cancel's, however late, and an end that would take
      // the answer's words away may be the other one's.
      const own = end.status !== 'cancelled' && !takesAway(end, ledger.applied.end);
      verdict = own ? 'replaces' : 'cancelled';
      if (own) answerId = ledger.applied.answerId;
    } else {
      verdict = 'none';
      for (const id of shown.interrupted) ledger.endedThere.add(id);
    }
    ledger.applied = reopenable === null ? null : { answerId: reopenable, end };
    ledger.forced = reopenable;
    const applied = verdict === 'streaming' || verdict === 'none';
    if (applied && (reopenable !== null || end.status === 'cancelled')) {
      // Stopped, or ended by what may not be its end: the service may still send pieces it had on their way. One that
      // had shown no piece of its own, if it goes on, still waits for its first.
      ledger.window = reopenable !== null && ledger.window !== null ? ledger.window : { count: shown.count, goesOn: true };
    } else if (verdict === 'streaming') {
      // The answer ended by itself: the count starts again with the next answer, and the service has answered a
      // question asked after every cancel it answered, so a "cancelled" end is no longer one of theirs.
      ledger.window = null;
      ledger.answered = 0;
      this.#counted.add(conversationId);
    }
    const nothingStreams = verdict === 'none' || (verdict === 'cancelled' && shown.streaming === null);
    if (nothingStreams && shown.loaded && !shown.answered && !cut) ledger.awaitingAnswer = true;
    const unsureEnded = verdict === 'streaming' && shown.streaming !== null && ledger.unsure.has(shown.streaming);
    const read = verdict === 'held' || cut || unsureEnded || (nothingStreams && ledger.awaitingAnswer);
    if (read) ledger.reads = 0;
    this.#tidy(conversationId);
    return { verdict, read, answerId };
  }

  /**
   * Tokens, a tool, citations or a confirmation request came for the conversation, whose newest message is `newest`:
   * the answer streaming is alive. A held end was the cancelled answer's; an answer ended by an end in doubt opens
   * again if it is still the newest message, its count going on (or, if it had shown no piece of its own, still waiting
   * for its first), and is returned.
   */
  lifeCame(conversationId: string, newest: string | null): string | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    ledger.held = null;
    ledger.echo = false;
    const reopen = ledger.forced !== null && ledger.forced === newest ? ledger.forced : null;
    if (reopen !== null) {
      ledger.applied = null;
      if (ledger.window?.goesOn) ledger.window = null;
    }
    ledger.forced = null;
    this.#tidy(conversationId);
    return reopen;
  }

  /**
   * The conversation was opened and read, and shows `messages`: with its last question unanswered, and no answer
   * streaming here, the service may still be writing the answer, and it is read again within the reads' bound. Whether
   * it is. With it answered and nothing there broken off, the service has finished writing there, and the next
   * answer's count starts as in a conversation begun here.
   */
  opened(conversationId: string, messages: readonly ShownAnswer[]): boolean {
    if (lastQuestionAnswered(messages)) {
      const finished = piecesAwaited(messages).length === 0 && !this.#ledgers.get(conversationId)?.window;
      if (finished) this.#counted.add(conversationId);
      return false;
    }
    const ledger = this.#ledger(conversationId);
    ledger.awaitingAnswer = true;
    ledger.reads = 0;
    return true;
  }

  /**
   * A read of the conversation was taken in (or failed: `placed` empty): `placed` maps the page's messages the read
   * found to the stored ones that took their place, `messages` is what the conversation shows now, `atWork` what the
   * answer streaming there is doing.
   */
  settle(
    conversationId: string,
    messages: readonly ShownAnswer[],
    placed: ReadonlyMap<string, string>,
    atWork: AtWork,
  ): Settled {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return { apply: null, readAgain: false };
    const shown = new Map(messages.map((m) => [m.id, m]));
    let apply: Settled['apply'] = null;
    if (ledger.held) {
      const stored = placed.get(ledger.held.answerId);
      if (stored !== undefined && waitsForLawyer(ledger.held.end, atWork)) {
        // Stored as far as it goes: an answer that waits for the lawyer is not ended by an end in doubt.
        ledger.held.answerId = stored;
      } else if (stored !== undefined) {
        apply = { answerId: stored, end: ledger.held.end };
        ledger.applied = apply;
        ledger.held = null;
      } else if (shown.get(ledger.held.answerId)?.status !== 'streaming') {
        // Ended some other way meanwhile (the lawyer's cancel, its silence).
        ledger.held = null;
      }
    }
    for (const id of ledger.unsure.keys()) if (!shown.has(id)) ledger.unsure.delete(id);
    const awaited = new Set(piecesAwaited(messages));
    for (const id of ledger.endedThere) if (!awaited.has(id)) ledger.endedThere.delete(id);
    if (ledger.applied !== null && !shown.has(ledger.applied.answerId)) {
      const stored = placed.get(ledger.applied.answerId);
      ledger.applied = stored === undefined ? null : { ...ledger.applied, answerId: stored };
    }
    if (ledger.forced !== null && !shown.has(ledger.forced)) ledger.forced = placed.get(ledger.forced) ?? null;
    if (ledger.awaitingAnswer && lastQuestionAnswered(messages)) ledger.awaitingAnswer = false;
    const readAgain = this.#wantsReads(ledger, shown);
    this.#tidy(conversationId);
    return { apply, readAgain };
  }

  #wantsReads(ledger: Ledger, shown: ReadonlyMap<string, ShownAnswer>): boolean {
    const unsureEnded = [...ledger.unsure.keys()].some((id) => shown.get(id)?.status !== 'streaming');
    return ledger.held !== null || unsureEnded || ledger.endedThere.size > 0 || ledger.awaitingAnswer;
  }

  /**
   * The conversations with something a read is to settle now (an answer whose words are in doubt only once it ended),
   * `messagesOf` giving what each shows, their number of reads counted anew: read again once the connection is back,
   * since what waited may have been stored meanwhile (within the time the reads had left, which a reconnection does not
   * lengthen).
   */
  readsFromStart(messagesOf: (conversationId: string) => readonly ShownAnswer[]): string[] {
    const waiting = [...this.#ledgers.entries()].filter(([id, l]) =>
      this.#wantsReads(l, new Map(messagesOf(id).map((m) => [m.id, m]))),
    );
    for (const [, ledger] of waiting) ledger.reads = 0;
    return waiting.map(([id]) => id);
  }

  /** The delay before the next settling read, or null once the reads' bound is reached. */
  nextRead(conversationId: string): number | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    const delay = this.readDelays[ledger.reads];
    if (delay === undefined) return null;
    ledger.reads += 1;
    return delay;
  }

  /**
   * The reads found nothing more within their bound: what they could not settle stays as shown. A held end, the only
   * end that came, ends its answer, unless that answer is plainly still at work: a tool runs, or the lawyer's
   * confirmation is awaited (then only an expiry of that confirmation ends it). Pieces after it are in doubt.
   */
  stopReading(conversationId: string, atWork: AtWork): { answerId: string; end: AnswerEnd } | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    const held = ledger.held;
    ledger.held = null;
    ledger.unsure.clear();
    ledger.awaitingAnswer = false;
    // Reached in time as in number: a read still on its way asks for no more.
    ledger.reads = this.readDelays.length;
    const forced = held && !atWork.toolRunning && !waitsForLawyer(held.end, atWork) ? held : null;
    ledger.applied = forced;
    ledger.forced = forced?.answerId ?? null;
    if (forced) ledger.window ??= { count: atWork.count, goesOn: true };
    this.#tidy(conversationId);
    return forced;
  }
}

/** The answer waits for the lawyer's confirmation, and the end is not that confirmation's expiry. */
const waitsForLawyer = (end: AnswerEnd, atWork: AtWork): boolean =>
  atWork.confirmationPending && !(end.status === 'error' && end.code === 'confirmation_expired');

/** Whether an answer follows the conversation's last question (or it has none). */
export function lastQuestionAnswered(messages: readonly ShownAnswer[]): boolean {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i] as ShownAnswer;
    if (m.role === 'AI') return true;
    if (m.role === 'USER') return false;
  }
  return true;
}

/**
 * The answers that broke off here with no finished answer after them: the service may still finish or store them.
 * Once the conversation has answered a later question, it writes them no more, and what it stored of them by then is
 * what a read of the conversation shows.
 */
export function piecesAwaited(messages: readonly ShownAnswer[]): string[] {
  const awaited: string[] = [];
  for (const m of messages) {
    if (m.role !== 'AI') continue;
    if (m.status === 'interrupted') awaited.push(m.id);
    else if (m.status === 'done') awaited.length = 0;
  }
  return awaited;
}

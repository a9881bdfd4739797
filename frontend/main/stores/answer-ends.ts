// Whose end an end of an answer is.
//
// The service's ends of an answer ("chat:done", "chat:error") and its tokens name only their conversation. That tells
// the answers apart as long as the service writes one answer at a time there and the page knows which. It stops
// telling them apart once the page has told the service to stop an answer (the lawyer's "Cancelar resposta", or the
// question asked again after an answer broke off here): the service answers such a cancel with the end of the answer
// it was writing, but nothing orders that end before the next answer's events, and a service that was writing nothing
// (it lost the answer, or finished it while the page was away) sends no end for it at all. While a cancel waits for
// its end, an end in that conversation may be the cancelled answer's or the next one's.
//
// The rule: an end in doubt takes nothing away, and the stored conversation settles it.
// - A "chat:done" whose reason is "cancelled" is the cancelled answer's, and so is any end while no answer streams
//   here (the next question is not taken yet). Nothing shown changes; the next answer's tokens may be numbered anew.
//   The page stops answers only by a cancel, so a "cancelled" end never takes the place of an end applied to an
//   answer the page did not stop.
// - Any other end is held. The answer streaming keeps its text and stays open, and its confirmation stays (it came
//   after the cancel, so it is the new answer's). The conversation is read: an answer the service stored after the
//   newest question is finished, so the held end is that answer's, and ends it as stored. A sign of life of the answer
//   (a token, a tool, a citation, a confirmation request) settles it the other way: the held end was the cancelled
//   answer's. So does a second end: a cancel is answered by one end at most, and an end taken for an answer's own
//   gives way to that answer's own end when it comes. When the reads find nothing within their bound, the held end
//   ends the answer as it is shown, since it is the only end that came, unless the answer is plainly still at work
//   (a tool running, the lawyer's confirmation awaited); a later sign of life opens the answer again.
// - A service may send the end of a cancel twice. Until the answer streaming shows a sign of life after that end, a
//   further end may be the same one again: a "cancelled" one is held as above, and any other ends the answer as it
//   comes but, like an end the reads' bound applied, gives way to a later sign of life, which opens the answer again.
// - Words that arrive while an end is in doubt may be another answer's, and an answer whose stream the service could
//   not resume lacks some: once such an answer ends, the conversation is read until it holds that answer, which then
//   shows as stored.
// - An end while nothing streams here, and no cancel waits, is the end of an answer the page holds nothing of (one
//   that broke off here, or one asked before the page was loaded): the conversation is read until it answers its last
//   question. The service has then stopped writing there, so an answer that broke off here needs no cancel any more.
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
  /** The conversation's answers that broke off here. */
  interrupted: readonly string[];
  /** Its messages have been read from the service (or are being read). */
  loaded: boolean;
  /** An answer follows its last question (or it has none). */
  answered: boolean;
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

/** Whether the answer ended by a held end is still plainly at work when the reads give up. */
export interface AtWork {
  toolRunning: boolean;
  confirmationPending: boolean;
}

interface Ledger {
  /** Cancels sent whose end has not come. */
  cancels: number;
  /** An end that may be the end of the answer streaming (`answerId`), or of the cancelled one. */
  held: { answerId: string; end: AnswerEnd } | null;
  /** The next answer's tokens may be numbered anew: the first one numbered below the last starts the count again. */
  renumber: boolean;
  /** Answers whose words may be partly another's or lack some: read until the service holds them, once they end. */
  unsure: Set<string>;
  /** Answers that broke off here and whose end the service has sent: no cancel for them; read until stored. */
  endedThere: Set<string>;
  /** An end came for an answer the page holds nothing of: read until the last question has an answer. */
  awaitingAnswer: boolean;
  /** Reads made to settle what is in doubt, against their bound. */
  reads: number;
  /** The answer a held end was applied to: that answer's own end, when it comes, takes its place. */
  applied: string | null;
  /** Of those, one the reads' bound ended, or an end that may repeat a cancel's ended: a sign of life opens it again. */
  forced: string | null;
  /** A cancel's end came and the answer streaming has shown no sign of life since: that end may come again. */
  echo: boolean;
}

const emptyLedger = (): Ledger => ({
  cancels: 0,
  held: null,
  renumber: false,
  unsure: new Set(),
  endedThere: new Set(),
  awaitingAnswer: false,
  reads: 0,
  applied: null,
  forced: null,
  echo: false,
});

export class AnswerEnds {
  readonly #ledgers = new Map<string, Ledger>();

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
    const waits =
      l &&
      (l.cancels > 0 || l.held || l.renumber || l.echo || l.unsure.size > 0 || l.endedThere.size > 0 || l.awaitingAnswer);
    if (l && !waits && !l.applied && !l.forced) this.#ledgers.delete(conversationId);
  }

  /** The page told the service to stop the answer it writes in the conversation. */
  cancelSent(conversationId: string): void {
    const ledger = this.#ledger(conversationId);
    ledger.cancels += 1;
    // Whatever the held end was, the answer it might end is being stopped.
    ledger.held = null;
    ledger.echo = false;
    ledger.applied = null;
    ledger.forced = null;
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

  /** Whether the service has sent the end of this answer that broke off here: it writes it no more. */
  endedThere(conversationId: string, answerId: string): boolean {
    return this.#ledgers.get(conversationId)?.endedThere.has(answerId) ?? false;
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
      ledger.echo = true;
      if (end.status === 'cancelled' || shown.streaming === null) {
        verdict = 'cancelled';
        ledger.renumber = true;
      } else {
        ledger.held = { answerId: shown.streaming, end };
        verdict = 'held';
      }
    } else if (shown.streaming !== null && repeat && end.status === 'cancelled') {
      // The cancel's end again: an end held meanwhile is the answer's own still, and stays held.
      ledger.held = before ?? { answerId: shown.streaming, end };
      verdict = before ? 'cancelled' : 'held';
    } else if (shown.streaming !== null) {
      verdict = 'streaming';
      if (repeat) reopenable = shown.streaming;
    } else if (ledger.applied !== null) {
      // The answer was not stopped here: a "cancelled" end is the cancel's, however late.
      verdict = end.status === 'cancelled' ? 'cancelled' : 'replaces';
      if (verdict === 'replaces') answerId = ledger.applied;
    } else {
      verdict = 'none';
      for (const id of shown.interrupted) ledger.endedThere.add(id);
    }
    ledger.applied = ledger.forced = reopenable;
    const nothingStreams = verdict === 'none' || (verdict === 'cancelled' && shown.streaming === null);
    if (nothingStreams && shown.loaded && !shown.answered && !cut) ledger.awaitingAnswer = true;
    const unsureEnded = verdict === 'streaming' && shown.streaming !== null && ledger.unsure.has(shown.streaming);
    const read = verdict === 'held' || cut || unsureEnded || (nothingStreams && ledger.awaitingAnswer);
    if (read) ledger.reads = 0;
    this.#tidy(conversationId);
    return { verdict, read, answerId };
  }

  /**
   * Tokens, a tool, citations or a confirmation request came for the conversation: the answer streaming is alive. A
   * held end was the cancelled answer's (the answer's tokens may then be numbered anew); an answer the reads' bound
   * ended opens again, and is returned.
   */
  lifeCame(conversationId: string): string | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    if (ledger.held) ledger.renumber = true;
    ledger.held = null;
    ledger.echo = false;
    const reopen = ledger.forced;
    if (reopen !== null) ledger.applied = null;
    ledger.forced = null;
    this.#tidy(conversationId);
    return reopen;
  }

  /** Whether the next tokens may be numbered anew (see `numbered`). */
  renumbering(conversationId: string): boolean {
    return this.#ledgers.get(conversationId)?.renumber ?? false;
  }

  /** Tokens were taken: numbered anew or on, the count stands again. */
  numbered(conversationId: string): void {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return;
    ledger.renumber = false;
    this.#tidy(conversationId);
  }

  /** Words went into `answerId`; while an end is in doubt they may be another answer's. */
  tookWords(conversationId: string, answerId: string): void {
    if (this.inDoubt(conversationId)) this.#ledger(conversationId).unsure.add(answerId);
  }

  /** The service could not resume the answer's stream: it lacks what was missed. */
  missedWords(conversationId: string, answerId: string): void {
    this.#ledger(conversationId).unsure.add(answerId);
  }

  /**
   * A read of the conversation was taken in (or failed: `placed` empty): `placed` maps the page's messages the read
   * found to the stored ones that took their place, `messages` is what the conversation shows now.
   */
  settle(conversationId: string, messages: readonly ShownAnswer[], placed: ReadonlyMap<string, string>): Settled {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return { apply: null, readAgain: false };
    const shown = new Map(messages.map((m) => [m.id, m]));
    let apply: Settled['apply'] = null;
    if (ledger.held) {
      const stored = placed.get(ledger.held.answerId);
      if (stored !== undefined) {
        apply = { answerId: stored, end: ledger.held.end };
        ledger.applied = stored;
        ledger.held = null;
      } else if (shown.get(ledger.held.answerId)?.status !== 'streaming') {
        // Ended some other way meanwhile (the lawyer's cancel, its silence).
        ledger.held = null;
      }
    }
    for (const id of ledger.unsure) if (!shown.has(id)) ledger.unsure.delete(id);
    for (const id of ledger.endedThere) if (shown.get(id)?.status !== 'interrupted') ledger.endedThere.delete(id);
    for (const key of ['applied', 'forced'] as const) {
      const id = ledger[key];
      if (id !== null && !shown.has(id)) ledger[key] = placed.get(id) ?? null;
    }
    if (ledger.awaitingAnswer && lastQuestionAnswered(messages)) ledger.awaitingAnswer = false;
    const readAgain = this.#wantsReads(ledger, shown);
    this.#tidy(conversationId);
    return { apply, readAgain };
  }

  #wantsReads(ledger: Ledger, shown: ReadonlyMap<string, ShownAnswer>): boolean {
    const unsureEnded = [...ledger.unsure].some((id) => shown.get(id)?.status !== 'streaming');
    return ledger.held !== null || unsureEnded || ledger.endedThere.size > 0 || ledger.awaitingAnswer;
  }

  /**
   * The conversations with something a read is to settle, their reads' bound counted anew: read again once the
   * connection is back, since what waited may have been stored meanwhile.
   */
  readsFromStart(): string[] {
    const waiting = [...this.#ledgers.entries()].filter(
      ([, l]) => l.held !== null || l.unsure.size > 0 || l.endedThere.size > 0 || l.awaitingAnswer,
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
   * confirmation is awaited (then only an expiry of that confirmation ends it).
   */
  stopReading(conversationId: string, atWork: AtWork): { answerId: string; end: AnswerEnd } | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    const held = ledger.held;
    ledger.held = null;
    ledger.unsure.clear();
    ledger.awaitingAnswer = false;
    const expiry = held?.end.status === 'error' && held.end.code === 'confirmation_expired';
    const working = atWork.toolRunning || (atWork.confirmationPending && !expiry);
    const forced = held && !working ? held : null;
    ledger.applied = ledger.forced = forced?.answerId ?? null;
    this.#tidy(conversationId);
    return forced;
  }
}

/** Whether an answer follows the conversation's last question (or it has none). */
export function lastQuestionAnswered(messages: readonly ShownAnswer[]): boolean {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i] as ShownAnswer;
    if (m.role === 'AI') return true;
    if (m.role === 'USER') return false;
  }
  return true;
}

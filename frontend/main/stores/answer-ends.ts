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
//   here (the next question is not taken yet). Nothing shown changes; the next tokens are numbered anew.
// - Any other end is held. The answer streaming keeps its text and stays open, and its confirmation stays (it came
//   after the cancel, so it is the new answer's). The conversation is read: an answer the service stored after the
//   newest question is finished, so the held end is that answer's, and ends it as stored. A sign of life of the answer
//   (a token, a tool, a citation, a confirmation request) settles it the other way: the held end was the cancelled
//   answer's. So does a second end: a cancel is answered by one end at most. When the reads find nothing within
//   their bound, the held end ends the answer as it is shown, since it is the only end that came; a later sign of life
//   opens the answer again.
// - Words that arrive while an end is in doubt may be another answer's. Once the answer that took them ends, the
//   conversation is read until it holds that answer, which then shows as stored.
// - An end while nothing streams here, and no cancel waits, is the end of an answer the page holds nothing of (one
//   that broke off here, or one asked before the page was loaded): the conversation is read until it answers its last
//   question. The service has then stopped writing there, so an answer that broke off here needs no cancel any more.
//
// This class keeps what each conversation is waiting for and says what follows from each event; the store applies it.

/** How the service ended an answer. */
export type AnswerEnd = { status: 'done' | 'cancelled' } | { status: 'error'; errorText: string };

/**
 * "streaming": the end of the answer streaming here, applied as the service says. "cancelled": the end of an answer
 * the page stopped; nothing shown changes. "held": in doubt; nothing changes until a read or the answer settles it.
 * "none": no answer streams here and no cancel waits: applied as it comes, and the conversation is read.
 */
export type EndVerdict = 'streaming' | 'cancelled' | 'held' | 'none';

/** What the page shows of a conversation when an end comes. */
export interface EndContext {
  /** The answer streaming here, if any. */
  streaming: string | null;
  /** The conversation's answers that broke off here. */
  interrupted: readonly string[];
  /** Its messages have been read from the service. */
  loaded: boolean;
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

interface Ledger {
  /** Cancels sent whose end has not come. */
  cancels: number;
  /** An end that may be the end of the answer streaming (`answerId`), or of the cancelled one. */
  held: { answerId: string; end: AnswerEnd } | null;
  /** Answers that took words while an end was in doubt: read until the service holds them, once they end. */
  mixed: Set<string>;
  /** Answers that broke off here and whose end the service has sent: no cancel for them; read until stored. */
  endedThere: Set<string>;
  /** An end came for an answer the page holds nothing of: read until the last question has an answer. */
  awaitingAnswer: boolean;
  /** Reads made to settle what is in doubt, against their bound. */
  reads: number;
  /** An answer ended by a held end the reads could not place; a sign of life opens it again. */
  forced: string | null;
}

const emptyLedger = (): Ledger => ({
  cancels: 0,
  held: null,
  mixed: new Set(),
  endedThere: new Set(),
  awaitingAnswer: false,
  reads: 0,
  forced: null,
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
    if (l && l.cancels === 0 && !l.held && l.mixed.size === 0 && l.endedThere.size === 0 && !l.awaitingAnswer && !l.forced) {
      this.#ledgers.delete(conversationId);
    }
  }

  /** The page told the service to stop the answer it writes in the conversation. */
  cancelSent(conversationId: string): void {
    const ledger = this.#ledger(conversationId);
    ledger.cancels += 1;
    // Whatever the held end was, the answer it might end is being stopped.
    ledger.held = null;
    ledger.forced = null;
  }

  /** An end in the conversation could be another answer's than the one streaming. */
  inDoubt(conversationId: string): boolean {
    const ledger = this.#ledgers.get(conversationId);
    return !!ledger && (ledger.cancels > 0 || ledger.held !== null);
  }

  /** Whether the answer took words while an end was in doubt, which only a read can tell from another answer's. */
  mayHoldOthersWords(conversationId: string, answerId: string): boolean {
    return this.#ledgers.get(conversationId)?.mixed.has(answerId) ?? false;
  }

  /** Whether the service has sent the end of this answer that broke off here: it writes it no more. */
  endedThere(conversationId: string, answerId: string): boolean {
    return this.#ledgers.get(conversationId)?.endedThere.has(answerId) ?? false;
  }

  /** Whose end an end is, and whether the conversation is to be read. */
  endCame(conversationId: string, end: AnswerEnd, shown: EndContext): { verdict: EndVerdict; read: boolean } {
    const ledger = this.#ledger(conversationId);
    // A second end: the held one was the cancelled answer's, since a cancel is answered by one end at most.
    ledger.held = null;
    const cut = shown.interrupted.length > 0;
    let verdict: EndVerdict;
    if (ledger.cancels > 0) {
      ledger.cancels -= 1;
      if (end.status === 'cancelled' || shown.streaming === null) verdict = 'cancelled';
      else {
        ledger.held = { answerId: shown.streaming, end };
        verdict = 'held';
      }
    } else if (shown.streaming !== null) {
      verdict = 'streaming';
    } else {
      verdict = 'none';
      for (const id of shown.interrupted) ledger.endedThere.add(id);
      if (shown.loaded && !cut) ledger.awaitingAnswer = true;
    }
    const mixedEnded = verdict === 'streaming' && shown.streaming !== null && ledger.mixed.has(shown.streaming);
    const read = verdict === 'held' || verdict === 'none' ? shown.loaded || cut : cut || mixedEnded;
    if (read) ledger.reads = 0;
    this.#tidy(conversationId);
    return { verdict, read };
  }

  /**
   * Tokens, a tool, citations or a confirmation request came for the conversation: the answer streaming is alive. A
   * held end was the cancelled answer's (the answer's tokens are then numbered anew); an answer the reads' bound ended
   * opens again.
   */
  lifeCame(conversationId: string): { renumber: boolean; reopen: string | null } {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return { renumber: false, reopen: null };
    const renumber = ledger.held !== null;
    ledger.held = null;
    const reopen = ledger.forced;
    ledger.forced = null;
    this.#tidy(conversationId);
    return { renumber, reopen };
  }

  /** Words went into `answerId`; while an end is in doubt they may be another answer's. */
  tookWords(conversationId: string, answerId: string): void {
    if (this.inDoubt(conversationId)) this.#ledger(conversationId).mixed.add(answerId);
  }

  /**
   * A read of the conversation was applied: `placed` maps the page's messages the read found to the stored ones that
   * took their place, `messages` is what the conversation shows now.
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
        ledger.held = null;
      } else if (shown.get(ledger.held.answerId)?.status !== 'streaming') {
        // Ended some other way meanwhile (the lawyer's cancel, its silence).
        ledger.held = null;
      }
    }
    for (const id of ledger.mixed) if (!shown.has(id)) ledger.mixed.delete(id);
    for (const id of ledger.endedThere) if (shown.get(id)?.status !== 'interrupted') ledger.endedThere.delete(id);
    if (ledger.forced !== null && !shown.has(ledger.forced)) ledger.forced = null;
    if (ledger.awaitingAnswer && lastQuestionAnswered(messages)) ledger.awaitingAnswer = false;
    const mixedEnded = [...ledger.mixed].some((id) => shown.get(id)?.status !== 'streaming');
    const readAgain = ledger.held !== null || mixedEnded || ledger.endedThere.size > 0 || ledger.awaitingAnswer;
    this.#tidy(conversationId);
    return { apply, readAgain };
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
   * The reads found nothing more within their bound: what they could not settle stays as shown, and a held end, the
   * only end that came, ends its answer.
   */
  stopReading(conversationId: string): { answerId: string; end: AnswerEnd } | null {
    const ledger = this.#ledgers.get(conversationId);
    if (!ledger) return null;
    const held = ledger.held;
    ledger.held = null;
    ledger.mixed.clear();
    ledger.awaitingAnswer = false;
    ledger.forced = held?.answerId ?? null;
    this.#tidy(conversationId);
    return held;
  }
}

/** Whether an answer follows the conversation's last question (or it has none). */
function lastQuestionAnswered(messages: readonly ShownAnswer[]): boolean {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const m = messages[i] as ShownAnswer;
    if (m.role === 'AI') return true;
    if (m.role === 'USER') return false;
  }
  return true;
}

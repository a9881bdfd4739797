// Follows a deadline analysis the service runs: asks its status every interval, one question at a time, and applies
// an answer only when it is newer than the last one applied and belongs to the polling under way. A slow answer
// therefore never overtakes a later one: a "running" that arrives after "finished" cannot bring the running state
// back with nobody left polling to end it.
import type { DeadlineAnalysis } from '../../../shared/service-surface';

export const POLL_INTERVAL_MS = 2500;

export interface PollTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: PollTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class AnalysisPolling {
  #generation = 0;
  #sent = 0;
  #applied = 0;
  #timer: unknown = null;

  constructor(
    private readonly ask: () => Promise<DeadlineAnalysis>,
    /** Each applied answer; polling has stopped already when it is not running. */
    private readonly apply: (status: DeadlineAnalysis) => void,
    private readonly timers: PollTimers = realTimers,
    private readonly intervalMs = POLL_INTERVAL_MS,
  ) {}

  /** Stops any polling under way, then asks after each interval until an answer is not running. */
  start(): void {
    this.stop();
    this.#schedule(this.#generation);
  }

  /** No further question; answers still on their way are dropped. */
  stop(): void {
    this.#generation += 1;
    if (this.#timer !== null) this.timers.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(generation: number): void {
    this.#timer = this.timers.setTimeout(() => {
      this.#timer = null;
      void this.#poll(generation);
    }, this.intervalMs);
  }

  async #poll(generation: number): Promise<void> {
    this.#sent += 1;
    const sequence = this.#sent;
    let status: DeadlineAnalysis;
    try {
      status = await this.ask();
    } catch {
      // A failed question is silent; the next one follows after the interval.
      if (generation === this.#generation) this.#schedule(generation);
      return;
    }
    if (generation !== this.#generation || sequence <= this.#applied) return;
    this.#applied = sequence;
    if (status.running) this.#schedule(generation);
    else this.stop();
    this.apply(status);
  }
}

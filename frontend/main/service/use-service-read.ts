// The one way a component reads from the service. Reads of the same thing overlap (a retry pressed again, a read
// after each write, polling, a new choice while the last one's read is on its way): only the newest read's answer or
// failure is taken in, and nothing once the component is gone. A failure meets the component's unauthenticated rule
// first, whichever read it answered, since a session it ended asks for nothing more; otherwise it is written to the
// console under the read's name and its text is shown until the next answer. What was shown stays while a read is on
// its way and after a failure, so a failed read is never shown as an empty list. `useCardRead` is the settings
// cards' form of it: a read whose answer fills the card, its state "loading", "failed" or "ready".
import { useCallback, useEffect, useRef, useState } from 'react';
import type { UnauthenticatedRule } from './unauthenticated';
import { useNewestRead, useRepeatWhile } from './use-repeat-while';

export interface ServiceReadOptions<T, A extends unknown[]> {
  /** The rule that ends the session on this read's failure (stores/page-stores.ts); null shows such a failure too. */
  onUnauthenticated: UnauthenticatedRule | null;
  /**
   * The console line a failure is written under (or the line for the read's arguments); null for a read asked again
   * anyway, whose failure stays silent.
   */
  log: string | null | ((...args: A) => string);
  /**
   * What a failure shows: a text, or the text made from the failure; null shows none. A function may also act on
   * the failure (a certificate gone, a calendar connection expired) and then answer null.
   */
  failureText: string | null | ((failure: unknown, ...args: A) => string | null);
  /** Read when the component appears (true unless said; reads that take arguments wait for `reload`). */
  onEntry?: boolean;
  /** Done with each answer taken in, beside showing it. */
  taken?: (answer: T, ...args: A) => void;
  /** Read again every `intervalMs` while what is shown says the service is still working on it. */
  repeatWhile?: (answer: T) => boolean;
  intervalMs?: number;
  /** Each read waits this long before it is sent, so that one sent at each keystroke goes out only once typing pauses. */
  delayMs?: number;
}

export interface ServiceRead<T, A extends unknown[]> {
  /** The newest answer taken in (or shown), null before the first. */
  data: T | null;
  /** The newest read failed; `error` is its text, null when it shows none. */
  failed: boolean;
  error: string | null;
  /** The newest read is on its way. */
  loading: boolean;
  /** Begins a read, newer than every other; resolves with its answer when that was taken in. */
  reload: (...args: A) => Promise<T | undefined>;
  /** Shows an answer got another way (a write answers with the record), newer than every read on its way. */
  show: (answer: T) => void;
  /** Changes what is shown; reads on their way still count. */
  update: (change: (data: T | null) => T | null) => void;
  /** Forgets what is shown and every read on its way. */
  clear: () => void;
}

interface Shown<T> {
  data: T | null;
  failed: boolean;
  error: string | null;
  loading: boolean;
}

const nothing = { data: null, failed: false, error: null, loading: false } as const;

export function useServiceRead<T, A extends unknown[] = []>(
  read: (...args: A) => Promise<T>,
  options: ServiceReadOptions<T, A>,
): ServiceRead<T, A> {
  const onEntry = options.onEntry ?? true;
  const [shown, setShown] = useState<Shown<T>>({ ...nothing, loading: onEntry });
  const beginRead = useNewestRead();
  const latest = useRef({ read, options });
  latest.current = { read, options };
  // The wait of the read that waits before it is sent; a newer read ends it, and the older read then drops itself.
  const delay = useRef<{ timer: ReturnType<typeof setTimeout>; end: () => void } | null>(null);

  const stopDelay = useCallback(() => {
    const waiting = delay.current;
    delay.current = null;
    if (waiting === null) return;
    clearTimeout(waiting.timer);
    waiting.end();
  }, []);

  const gone = useRef(false);

  const reload = useCallback(
    async (...args: A): Promise<T | undefined> => {
      if (gone.current) return undefined;
      const newest = beginRead();
      stopDelay();
      setShown((current) => ({ ...current, loading: true }));
      const { delayMs } = latest.current.options;
      if (delayMs !== undefined) {
        await new Promise<void>((end) => {
          delay.current = { timer: setTimeout(end, delayMs), end };
        });
        if (!newest()) return undefined;
        delay.current = null;
      }
      let answer: T;
      try {
        answer = await latest.current.read(...args);
      } catch (failure) {
        const { onUnauthenticated, log, failureText } = latest.current.options;
        if (onUnauthenticated?.(failure)) {
          if (newest()) setShown((current) => ({ ...current, loading: false }));
          return undefined;
        }
        if (!newest()) return undefined;
        if (log !== null) console.error(typeof log === 'function' ? log(...args) : log, failure);
        const error = typeof failureText === 'function' ? failureText(failure, ...args) : failureText;
        setShown((current) => ({ ...current, failed: true, error, loading: false }));
        return undefined;
      }
      if (!newest()) return undefined;
      setShown({ data: answer, failed: false, error: null, loading: false });
      latest.current.options.taken?.(answer, ...args);
      return answer;
    },
    [beginRead, stopDelay],
  );

  useEffect(() => {
    gone.current = false;
    if (onEntry) void reload(...([] as unknown[] as A));
    // Gone: nothing on its way is taken in any more, and nothing more is read.
    return () => {
      gone.current = true;
      beginRead();
      stopDelay();
    };
  }, [reload, beginRead, stopDelay]);

  const { repeatWhile, intervalMs } = options;
  const repeating = repeatWhile !== undefined && shown.data !== null && repeatWhile(shown.data);
  useRepeatWhile(repeating, () => reload(...([] as unknown[] as A)), intervalMs);

  const show = useCallback(
    (answer: T) => {
      beginRead();
      stopDelay();
      setShown({ ...nothing, data: answer });
    },
    [beginRead, stopDelay],
  );
  const update = useCallback((change: (data: T | null) => T | null) => {
    setShown((current) => ({ ...current, data: change(current.data) }));
  }, []);
  const clear = useCallback(() => {
    beginRead();
    stopDelay();
    setShown(nothing);
  }, [beginRead, stopDelay]);

  return { ...shown, reload, show, update, clear };
}

export type ReadState = 'loading' | 'failed' | 'ready';

/**
 * A card's read, on entry and again on "Tentar de novo"; only the newest read counts. `read` resolves with what its
 * answer changes, applied only while that read is still the newest; a failure, a refused session included, is written
 * to the console as `failureLog` and leaves the state "failed".
 */
export function useCardRead(read: () => Promise<() => void>, failureLog: string): { state: ReadState; reread: () => void } {
  const card = useServiceRead(read, {
    onUnauthenticated: null,
    log: failureLog,
    failureText: null,
    taken: (apply) => apply(),
  });
  const state = card.loading ? 'loading' : card.failed ? 'failed' : 'ready';
  return { state, reread: () => void card.reload() };
}

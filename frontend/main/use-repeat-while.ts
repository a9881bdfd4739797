// How screens read their lists under real timing. `useRepeatWhile` repeats a reload every `intervalMs` while `active`
// holds (the service is still working on something the screen shows); the timer goes with the screen or as soon as
// nothing is left to wait for, and a reload still running when the next one is due is not overlapped. `useNewestRead`
// drops answers older than the newest read; `useWrittenMeanwhile` keeps what the user wrote while a read was on its
// way.
import { useCallback, useEffect, useMemo, useRef } from 'react';

export function useRepeatWhile(active: boolean, reload: () => unknown, intervalMs = 3000): void {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    if (!active) return;
    let running = false;
    const timer = setInterval(() => {
      if (running) return;
      running = true;
      void Promise.resolve(latest.current()).finally(() => {
        running = false;
      });
    }, intervalMs);
    return () => clearInterval(timer);
  }, [active, intervalMs]);
}

/**
 * For reads of one list that may overlap (a poll and a reload the user asked for): call the answer at the start of
 * each read; what it answers then tells whether that read is still the newest, so an older answer arriving last is
 * dropped instead of taking back what a newer one brought.
 */
export function useNewestRead(): () => () => boolean {
  const started = useRef(0);
  return useCallback(() => {
    const read = ++started.current;
    return () => read === started.current;
  }, []);
}

/**
 * For a list read again while the user changes or adds its records: a read begun before the service confirmed such a
 * write cannot know it. `note` each confirmed record; `begin` at the start of a read gives the merge for its answer,
 * in which a record written since then replaces the read's copy, or comes first (newest first) when the read does not
 * hold it yet.
 */
export function useWrittenMeanwhile<T extends { id: string }>(): {
  note: (record: T) => void;
  begin: () => (read: readonly T[]) => T[];
} {
  const written = useRef<{ at: number; record: T }[]>([]);
  const clock = useRef(0);
  const note = useCallback((record: T) => {
    clock.current += 1;
    written.current.push({ at: clock.current, record });
  }, []);
  const begin = useCallback(() => {
    const since = clock.current;
    return (read: readonly T[]) => {
      const meanwhile = new Map<string, T>();
      for (const { at, record } of written.current) if (at > since) meanwhile.set(record.id, record);
      const merged = read.map((item) => {
        const newer = meanwhile.get(item.id);
        meanwhile.delete(item.id);
        return newer ?? item;
      });
      return [...[...meanwhile.values()].reverse(), ...merged];
    };
  }, []);
  return useMemo(() => ({ note, begin }), [note, begin]);
}

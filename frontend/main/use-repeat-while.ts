// Repeats a reload every `intervalMs` while `active` holds (the service is still working on something the screen
// shows); the timer goes with the screen or as soon as nothing is left to wait for. A reload still running when the
// next one is due is not overlapped, so a late answer cannot overwrite a newer one.
import { useCallback, useEffect, useRef } from 'react';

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

// Repeats a reload every `intervalMs` while `active` holds (the service is still working on something the screen
// shows); the timer goes with the screen or as soon as nothing is left to wait for. A reload still running when the
// next one is due is not overlapped, so a late answer cannot overwrite a newer one.
import { useEffect, useRef } from 'react';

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

// How screens read their lists under real timing. `useRepeatWhile` repeats a reload every `intervalMs` while `active`
// holds (the service is still working on something the screen shows); the timer goes with the screen or as soon as
// nothing is left to wait for, and a reload still running when the next one is due is not overlapped. `useNewestRead`
// drops answers older than the newest read; `useWrittenMeanwhile` keeps what the user wrote while a read was on its
// way.
import { useEffect, useRef, useState } from 'react';
import { newestReads, writtenMeanwhile, type WrittenMeanwhile } from '../../shared/answer-order';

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

/** `newestReads` for a component: only the newest read's answer is applied. */
export function useNewestRead(): () => () => boolean {
  return useState(newestReads)[0];
}

/** `writtenMeanwhile` for a component: a read's answer merged with the records confirmed after it began. */
export function useWrittenMeanwhile<T extends { id: string }>(): WrittenMeanwhile<T> {
  return useState(() => writtenMeanwhile<T>())[0];
}

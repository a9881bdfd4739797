// Making an older read of a screen answer after a newer one: the fake service holds the first answer back at a gate
// until the scenario opens it, and the scenario then waits until the page has handled that late answer before it
// looks at the screen.
import type { Page } from 'playwright-core';
import type { OperationName } from '../../../shared/service-surface';
import type { FakeService } from './fake-service';
import type { OperationHandler, OperationRequest } from './fake-service-state';

export interface Gate {
  /** Resolves once the gate is opened. */
  readonly passed: Promise<void>;
  open(): void;
}

export function gate(): Gate {
  let open = () => {};
  const passed = new Promise<void>((resolve) => (open = resolve));
  return { passed, open: () => open() };
}

/**
 * The answer to a read that may be held: its body is taken when the request comes (what the service knew then), and
 * only the first request after `hold` is armed waits at the gate.
 */
export function heldOnce<A extends unknown[], T>(
  read: (...request: A) => T | Promise<T>,
): { route: (...request: A) => Promise<T>; hold: () => Gate } {
  let armed: Gate | null = null;
  return {
    route: async (...request: A) => {
      const body = structuredClone(await read(...request));
      const waiting = armed;
      armed = null;
      if (waiting) await waiting.passed;
      return body;
    },
    hold: () => (armed = gate()),
  };
}

/** Two turns of the page's task queue (not its timers, which a fake clock may hold), so an answer just in is handled. */
export async function pageTurns(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (let turn = 0; turn < 2; turn += 1) {
      await new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    }
  });
}

/** Opens `held` and returns once the page has handled the answers of its next `answers` requests to `path`. */
export async function openAndHandled(page: Page, held: Gate, path: string, answers = 1): Promise<void> {
  await answersHandled(page, path, answers, () => held.open());
}

/**
 * Runs `setOff` and returns once the page has taken in the whole answers of its next `answers` requests to `path`
 * (the resource entry the page records as a body has come) and has had two turns to handle them.
 */
export async function answersHandled(page: Page, path: string, answers: number, setOff: () => unknown): Promise<void> {
  await page.evaluate(
    ({ watched, expected }) => {
      const holder = window as unknown as { __qmAnswered?: Promise<void> };
      holder.__qmAnswered = new Promise<void>((resolve) => {
        let seen = 0;
        const observer = new PerformanceObserver((entries) => {
          seen += entries.getEntries().filter((entry) => new URL(entry.name).pathname === watched).length;
          if (seen < expected) return;
          observer.disconnect();
          resolve();
        });
        observer.observe({ type: 'resource' });
      });
    },
    { watched: path, expected: answers },
  );
  await setOff();
  await page.evaluate(() => (window as unknown as { __qmAnswered: Promise<void> }).__qmAnswered);
  await pageTurns(page);
}

/**
 * Holds back the fake service's answer to the first `read` that follows a `write`, so the screen's read after that
 * write can be made to answer after a newer one. Both are otherwise answered from the service's own data; the
 * answer gives the gate once the write has come.
 */
export function holdReadAfterWrite<R extends OperationName, W extends OperationName>(
  service: FakeService,
  read: R,
  write: W,
): () => Gate {
  const handler = <K extends OperationName>(name: K) => service.state.handlers[name] as OperationHandler<K>;
  const held = heldOnce((request: OperationRequest<R>) => handler(read)(request));
  service.answer(read, held.route);
  let armed: Gate | undefined;
  service.answer(write, (request: OperationRequest<W>) => {
    armed ??= held.hold();
    return handler(write)(request);
  });
  return () => {
    if (!armed) throw new Error(`no ${write} has come, so no ${read} is held`);
    return armed;
  };
}

/**
 * Holds back every answer to `read` until the returned gate opens, so a screen's first read (sent twice in a
 * development build) can be made to answer after what the user did meanwhile. Each body is taken when its request
 * comes.
 */
export function holdEveryRead<R extends OperationName>(service: FakeService, read: R): Gate {
  const opening = gate();
  service.answer(read, async (request: OperationRequest<R>) => {
    const body = structuredClone(await (service.state.handlers[read] as OperationHandler<R>)(request));
    await opening.passed;
    return body;
  });
  return opening;
}

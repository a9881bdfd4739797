// The page's idle periods, held: what the page leaves for when it is idle (requestIdleCallback) waits until a scenario
// runs it, so a scenario decides when the page counts as idle, whatever the machine's speed.
import type { Page } from 'playwright-core';

interface Held {
  waiting: { id: number; run: IdleRequestCallback }[];
  next: number;
}

/** Holds the idle callbacks of every page loaded from now on in `page` (before its first load: `arrange`). */
export async function holdIdle(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const held: Held = { waiting: [], next: 1 };
    (window as unknown as { __idle: Held }).__idle = held;
    window.requestIdleCallback = (run) => {
      const id = held.next++;
      held.waiting.push({ id, run });
      return id;
    };
    window.cancelIdleCallback = (id) => {
      held.waiting = held.waiting.filter((waiting) => waiting.id !== id);
    };
  });
}

/** How many idle callbacks wait. */
export const idleWaiting = (page: Page): Promise<number> => page.evaluate(() => (window as unknown as { __idle: Held }).__idle.waiting.length);

/** Runs the idle callbacks waiting now, as in an idle period of 50 ms each; answers how many ran. */
export const runIdle = (page: Page): Promise<number> =>
  page.evaluate(() => {
    const held = (window as unknown as { __idle: Held }).__idle;
    const ran = held.waiting.splice(0);
    for (const { run } of ran) run({ didTimeout: false, timeRemaining: () => 50 });
    return ran.length;
  });

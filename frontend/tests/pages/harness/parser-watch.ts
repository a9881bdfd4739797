// The answer parser's worker as the page uses it, watched: every text the page sends it (by the first words of the
// text and the worker it went to), every worker made and ended. Held, the texts sent reach the worker only once
// released, so a scenario decides when the parser is busy and when it answers, whatever the machine's speed.
import type { Page } from 'playwright-core';

export interface ParserLog {
  /** The texts sent to be parsed, in order: the worker they went to (1 for the first made) and their first words. */
  asked: { worker: number; head: string }[];
  made: number;
  ended: number;
}

interface Watch extends ParserLog {
  held: boolean;
  waiting: (() => void)[];
}

/** Watches the workers of every page loaded from now on in `page` (before its first load: `arrange`). */
export async function watchParser(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const watch: Watch = { asked: [], made: 0, ended: 0, held: false, waiting: [] };
    (window as unknown as { __parser: Watch }).__parser = watch;
    const Made = window.Worker;
    window.Worker = class extends Made {
      readonly number: number;
      #ended = false;

      constructor(url: string | URL, options?: WorkerOptions) {
        super(url, options);
        watch.made += 1;
        this.number = watch.made;
      }

      // The page sends plain messages only.
      override postMessage(message: { id: number; text: string }): void {
        // The sample a worker warms up on is no text of an answer.
        if (message.id >= 0) watch.asked.push({ worker: this.number, head: message.text.slice(0, 40) });
        const send = () => {
          if (!this.#ended) super.postMessage(message);
        };
        if (watch.held) watch.waiting.push(send);
        else send();
      }

      override terminate(): void {
        this.#ended = true;
        watch.ended += 1;
        super.terminate();
      }
    };
  });
}

export const parserLog = (page: Page): Promise<ParserLog> =>
  page.evaluate(() => {
    const { asked, made, ended } = (window as unknown as { __parser: ParserLog }).__parser;
    return { asked, made, ended };
  });

/** Holds what is sent to the parser from now on, until released. */
export const holdParser = (page: Page): Promise<void> =>
  page.evaluate(() => {
    (window as unknown as { __parser: Watch }).__parser.held = true;
  });

/** Sends the parser what was held back; it stays held for what is sent next. */
export const releaseParser = (page: Page): Promise<void> =>
  page.evaluate(() => {
    for (const send of (window as unknown as { __parser: Watch }).__parser.waiting.splice(0)) send();
  });

// The page's side of the answer parser: texts go to one worker, started with the first, and come back as trees in
// the order sent. Where no worker can run (it cannot be made, or its script fails to load), each text is parsed
// here in a task of its own instead, so answers are still drawn, only at the page's cost.
import { parseAnswer, WARMING_ID, type ParsedAnswer } from './markdown-tree';
import type { TreeAnswered, TreeAsked } from './markdown-tree.worker';

/**
 * Parsed by the worker over and over as it starts (markdown-tree.worker.ts): a parser runs several times faster once
 * its engine has compiled its loops, and the first long answer, often opened with its conversation, should not pay
 * for that.
 */
const WARMING =
  '# Prazo\n\n> - 1. O prazo é de **15 dias** _úteis_, ~~não~~ [corridos](https://www.planalto.gov.br) e `art. 335`.\n\n' +
  '| Ato | Prazo |\n|:---|---:|\n| Contestação | 15 dias |\n\n```\ncódigo\n```\n\nVer a nota[^1] e &sect; 1º.\n\n[^1]: CPC.';

/** Undefined until the first text; null where no worker runs. */
let worker: Worker | null | undefined;
let nextId = 0;
const waiting = new Map<number, { text: string; done: (parsed: ParsedAnswer | null) => void }>();

/**
 * The longest text parsed on the page where no worker runs (about a tenth of a second of parsing): a longer one is
 * left unparsed, and drawn in pieces, rather than holding up the page for seconds.
 */
const LONGEST_HERE = 64 * 1024;

function parseHere(text: string, done: (parsed: ParsedAnswer | null) => void): void {
  if (text.length > LONGEST_HERE) {
    setTimeout(() => done(null), 0);
    return;
  }
  setTimeout(() => {
    let parsed: ParsedAnswer | null = null;
    try {
      parsed = parseAnswer(text);
    } catch {
      // Left null: the text is shown as it is.
    }
    done(parsed);
  }, 0);
}

function started(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL('./markdown-tree.worker.ts', import.meta.url), { type: 'module', name: 'markdown' });
  } catch {
    worker = null;
    return null;
  }
  worker.postMessage({ id: WARMING_ID, text: WARMING } satisfies TreeAsked);
  worker.onmessage = ({ data }: MessageEvent<TreeAnswered>) => {
    const asked = waiting.get(data.id);
    waiting.delete(data.id);
    asked?.done(data.parsed);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    console.error('the answer parser failed', event.message);
    worker?.terminate();
    worker = null;
    for (const asked of waiting.values()) parseHere(asked.text, asked.done);
    waiting.clear();
  };
  return worker;
}

/** Starts the worker ahead of the first long answer, so that one waits for no script to load. */
export function prepareParser(): void {
  started();
}

/** `text` parsed as the view draws it (markdown-tree.ts), away from the page where it can be; null where it fails. */
export function parseApart(text: string): Promise<ParsedAnswer | null> {
  return new Promise((done) => {
    const parser = started();
    if (!parser) {
      parseHere(text, done);
      return;
    }
    const id = nextId;
    nextId += 1;
    waiting.set(id, { text, done });
    parser.postMessage({ id, text } satisfies TreeAsked);
  });
}

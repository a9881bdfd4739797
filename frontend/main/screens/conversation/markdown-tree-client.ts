// The page's side of the answer parser. Texts wait here and go to one worker, started with the first, one at a time:
// the newest asked by an answer on screen first, then the newest of the others, so the answer the user looks at is
// never parsed after answers opened before it. An answer that leaves the screen takes its asks back: one still waiting
// is dropped, and the answer to one being parsed is not read. Where the worker is busy with a parse nobody wants any
// more and another text waits, the worker is ended and a new one started when that costs less than waiting for the
// parse to end. Where no worker can run (it cannot be made, or its script fails to load), each text is parsed here
// in a task of its own instead, so answers are still drawn, only at the page's cost.
import { pack, parseAnswer, READY_ID, WARMING_ID, type PackedAnswer } from './markdown-tree';
import type { TreeAnswered, TreeAsked } from './markdown-tree.worker';

/**
 * Parsed by the worker over and over as it starts (markdown-tree.worker.ts): a parser runs several times faster once
 * its engine has compiled its loops, and the first long answer, often opened with its conversation, should not pay
 * for that.
 */
const WARMING =
  '# Prazo\n\n> - 1. O prazo é de **15 dias** _úteis_, ~~não~~ [corridos](https://www.planalto.gov.br) e `art. 335`.\n\n' +
  '| Ato | Prazo |\n|:---|---:|\n| Contestação | 15 dias |\n\n```\ncódigo\n```\n\nVer a nota[^1] e &sect; 1º.\n\n[^1]: CPC.';

/**
 * The longest text parsed on the page where no worker runs (about a tenth of a second of parsing): a longer one is
 * left unparsed, and drawn in pieces, rather than holding up the page for seconds.
 */
const LONGEST_HERE = 64 * 1024;

/** A parse asked for; `cancel` takes it back. */
export interface ParseAsk {
  cancel(): void;
}

interface Ask extends ParseAsk {
  text: string;
  done: (parsed: PackedAnswer | null) => void;
  /** Whether the answer that asked is on screen. */
  shown: () => boolean;
  cancelled: boolean;
}

/** Undefined until the first text (and again once a worker was ended); null where no worker runs. */
let worker: Worker | null | undefined;
let nextId = 0;
/** Asks not yet sent, in the order asked. */
const waiting: Ask[] = [];
/** The ask being parsed, in the worker (by its id) or here. */
let parsing: { ask: Ask; id: number; since: number } | null = null;
let sendingSoon = false;

/**
 * What parsing costs, as measured: a worker's start (its script loaded, from its creation to its first word), and a
 * character of text. Until measured, about what a busy machine takes.
 */
let startedAt = 0;
let startMs = 200;
let msPerCharacter = 0.01;
/**
 * A worker is ended for a parse nobody wants when the rest of that parse would take longer than this many starts:
 * a new worker also parses its first texts more slowly.
 */
const STARTS_WORTH_WAITING = 2;

function parseHere(text: string): PackedAnswer | null {
  if (text.length > LONGEST_HERE) return null;
  try {
    return pack(parseAnswer(text));
  } catch {
    // Left null: the text is shown as it is.
    return null;
  }
}

function answered(parse: NonNullable<typeof parsing>, parsed: PackedAnswer | null): void {
  parsing = null;
  if (!parse.ask.cancelled) parse.ask.done(parsed);
  send();
}

function started(): Worker | null {
  if (worker !== undefined) return worker;
  let made: Worker;
  try {
    made = new Worker(new URL('./markdown-tree.worker.ts', import.meta.url), { type: 'module', name: 'markdown' });
  } catch {
    worker = null;
    return null;
  }
  worker = made;
  startedAt = performance.now();
  made.postMessage({ id: WARMING_ID, text: WARMING } satisfies TreeAsked);
  made.onmessage = ({ data }: MessageEvent<TreeAnswered>) => {
    // A worker ended for a parse nobody wanted may still have answered.
    if (worker !== made) return;
    if (data.id === READY_ID) {
      startMs = performance.now() - startedAt;
      return;
    }
    if (parsing?.id !== data.id) return;
    const { length } = parsing.ask.text;
    // Measured on long texts only: on short ones the fixed costs weigh more than the length.
    if (length >= 16 * 1024) msPerCharacter = (msPerCharacter + data.ms / length) / 2;
    answered(parsing, data.parsed);
  };
  made.onerror = (event) => {
    event.preventDefault();
    console.error('the answer parser failed', event.message);
    made.terminate();
    if (worker !== made) return;
    worker = null;
    // Parsed here instead, the text that was in the worker first.
    if (parsing && !parsing.ask.cancelled) waiting.push(parsing.ask);
    parsing = null;
    send();
  };
  return made;
}

/** Starts the worker ahead of the first long answer, so that one waits for no script to load. */
export function prepareParser(): void {
  started();
}

/** Whether no text waits to be parsed and none is being parsed. */
export const parserFree = (): boolean => parsing === null && waiting.length === 0;

/** Whether texts are parsed in a worker, away from the page. */
export const parsedInWorker = (): boolean => started() !== null;

/** The ask to serve next: the newest of those on screen, else the newest. */
function next(): Ask | undefined {
  let at = waiting.length - 1;
  for (let index = waiting.length - 1; index >= 0; index -= 1) {
    if ((waiting[index] as Ask).shown()) {
      at = index;
      break;
    }
  }
  return waiting.splice(at, 1)[0];
}

/** Sends the next text to the parser, if it is free. */
function send(): void {
  if (parsing || waiting.length === 0) return;
  const ask = next() as Ask;
  const parser = started();
  const parse = { ask, id: nextId, since: performance.now() };
  nextId += 1;
  parsing = parse;
  if (parser) {
    parser.postMessage({ id: parse.id, text: ask.text } satisfies TreeAsked);
    return;
  }
  setTimeout(() => answered(parse, ask.cancelled ? null : parseHere(ask.text)), 0);
}

/** Sends once the asks made together (the answers of a conversation drawn at once) are all in, to choose among them. */
function sendSoon(): void {
  if (sendingSoon) return;
  sendingSoon = true;
  queueMicrotask(() => {
    sendingSoon = false;
    send();
  });
}

/** Ends the worker when it parses a text nobody wants any more, another waits, and that is sooner than waiting. */
function giveUpUnwanted(): void {
  if (!worker || !parsing?.ask.cancelled || waiting.length === 0) return;
  const rest = parsing.ask.text.length * msPerCharacter - (performance.now() - parsing.since);
  if (rest <= STARTS_WORTH_WAITING * startMs) return;
  worker.terminate();
  worker = undefined;
  parsing = null;
  sendSoon();
}

/**
 * `text` parsed as the view draws it (markdown-tree.ts), away from the page where it can be: `done` gets it, or null
 * where the parse fails, unless the ask is cancelled first. `shown` tells whether the answer that asks is on screen.
 */
export function parseApart(text: string, done: (parsed: PackedAnswer | null) => void, shown: () => boolean = () => true): ParseAsk {
  const ask: Ask = {
    text,
    done,
    shown,
    cancelled: false,
    cancel: () => {
      if (ask.cancelled) return;
      ask.cancelled = true;
      const at = waiting.indexOf(ask);
      if (at >= 0) waiting.splice(at, 1);
      giveUpUnwanted();
    },
  };
  waiting.push(ask);
  giveUpUnwanted();
  sendSoon();
  return ask;
}

// An answer drawn as written: as react-markdown draws its whole text (markdown-drawing.tsx), with its nesting bounded
// (nesting-bound.ts), and at a cost in proportion to its length whatever it holds, so the page keeps taking clicks.
//
// The text is cut into its top-level blocks (block-splitter.ts). While the answer streams, each complete block is
// drawn whole: a short one parsed here, a long one (a table of thousands of rows, a paragraph of megabytes) parsed
// in a worker, its pieces standing in until its tree is in; the block still being written is drawn in its pieces.
// Once the answer is complete, its whole text is parsed (in the worker when it is longer than a piece), and where its
// blocks are the ones drawn, with no definition reaching across them, those drawings stay; else the whole tree is
// drawn anew. Until that tree is in, an answer shows its text: one that streamed here keeps what it showed, and one
// opened complete, once on screen, shows its blocks as a streaming answer does, the long ones in their pieces (where
// a worker parses, once its tree is not in within PIECES_AFTER_MS). A block drawn anew keeps what it showed in view
// until its new drawing is whole, that drawing being made hidden just before it meanwhile.
//
// A render draws for a few milliseconds only, shared by all the answers drawn in one task, and leaves the rest to a
// task of its own after it, so a long answer arriving at once, or a conversation of long answers opened from the
// list, appears in slices while the page keeps answering the user. The layout is never read in those tasks: a
// slice's elements are laid out in the frame that paints them, after which the view follows the end where it was there
// (follow-end.ts). An answer that leaves the screen takes back the parses it asked for (markdown-tree-client.ts).
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { BlockSplitter, isBlank, PIECE, withoutBlankEnd, type Block, type OpenBlock } from './block-splitter';
import { drawText, hiddenNode, TextDrawing, TreeDrawing, type Drawing } from './markdown-drawing';
import { parseApart, parsedInWorker, prepareParser, type ParseAsk } from './markdown-tree-client';
import { unpack, type PackedAnswer, type PackedBlock } from './markdown-tree';

/** How long a task draws answers before leaving the rest to the next slice. */
const SLICE_MS = 8;
/**
 * How long an answer opened complete waits for its tree, where a worker parses it, before its long blocks show their
 * pieces: a tree that comes within a few frames is drawn sooner alone (a piece of a list nested 10,000 levels costs
 * the page 15 to 70 ms, which the tree then waits for too), and one that takes seconds leaves the answer blank no
 * longer than this.
 */
const PIECES_AFTER_MS = 200;
/**
 * Drawn blocks are kept in groups of this many, so a render lists the groups and the one group still filling. Keys
 * follow where the blocks start, so a block keeps its elements as the answer grows and as its group fills. Each group
 * is a box of its own (a plain block, which the blocks' margins meet across as between siblings): a block added is
 * styled and laid out with the few of its box, where among the thousands of blocks of an answer of megabytes each
 * one added restyled and laid out them all, in every frame while it streamed.
 */
const GROUP = 32;

/** The pieces of a block, each parsed once, drawn while the answer streams. */
class PiecesDrawing implements Drawing {
  #sources: string[] = [];
  #nodes: ReactNode[] = [];
  node: ReactNode = null;
  complete = false;

  constructor(public pieces: readonly string[]) {}

  step(deadline: number): void {
    const { pieces } = this;
    const kept = this.#sources.findIndex((source, index) => pieces[index] !== source);
    if (kept >= 0) {
      this.#sources.length = kept;
      this.#nodes.length = kept;
    }
    let first = true;
    while (this.#nodes.length < pieces.length && (first || performance.now() < deadline)) {
      first = false;
      const index = this.#nodes.length;
      this.#sources.push(pieces[index] as string);
      this.#nodes.push(<Fragment key={index}>{drawText(pieces[index] as string)}</Fragment>);
    }
    this.complete = this.#nodes.length === pieces.length;
    this.node = this.#nodes.slice();
  }
}

/** What a block is drawn from: its text parsed here, its tree parsed apart, or its pieces while it streams. */
type Item = { key: string; text: string; start: number } & (
  | { kind: 'text' }
  | { kind: 'tree'; blocks: readonly PackedBlock[] }
  | { kind: 'pieces'; pieces: readonly string[] }
);

interface Entry {
  text: string;
  drawing: Drawing;
  /** The drawing under its key, kept while the drawing is the same. */
  keyed: ReactNode;
  drawn: ReactNode;
  /** What the text of this entry showed before this drawing took its place, shown until this one is whole. */
  standIn?: ReactNode;
}

/** Whether `now` is `before` with blocks added at its end (the splitter keeps the blocks it completed as they were). */
function grew(before: readonly Block[], now: readonly Block[]): boolean {
  if (now === before || now.length <= before.length) return false;
  return before.length === 0 || now[before.length - 1] === before[before.length - 1];
}

/** Where a parse apart stands: undefined while it runs, null where it failed; and when it was asked for. */
type Parse = { text: string; parsed: PackedAnswer | null | undefined; ask: ParseAsk; since: number };

/** The time left to draw in the task running now, shared by every answer drawn in it. */
interface Slice {
  deadline: number;
  /** Whether nothing was drawn in it yet: its first part is drawn whatever the time, so every slice draws some. */
  first: boolean;
}

let slice: Slice | null = null;

/**
 * The slice of the task running now. A conversation opened with forty long answers draws them in one render: they
 * share its few milliseconds (past a first part of each), and each one left over goes on in tasks of its own.
 */
function sliceNow(): Slice {
  if (!slice) {
    slice = { deadline: performance.now() + SLICE_MS, first: true };
    queueMicrotask(() => {
      slice = null;
    });
  }
  return slice;
}

/** What a block drawn before showed, by where it starts: it stands in for the new drawing of the text it lies in. */
type StandIn = { start: number; node: ReactNode };

/** Where the block a key is of starts ("b120", "p120" and "w120" are all of the block at 120; "whole" starts at 0). */
const startOf = (key: string): number => Number(key.slice(1)) || 0;

/**
 * A drawing made hidden in the place it takes once whole, and what stays in view until then after it. Each item has
 * two places in its group, these two, so the drawing's elements made hidden are the ones it shows.
 */
class Building {
  constructor(
    readonly hidden: ReactNode,
    readonly standIn: ReactNode,
  ) {}
}
type Shown = ReactNode | Building;

/** One answer's drawing, kept from render to render. */
class AnswerDrawing {
  #splitter = new BlockSplitter();
  #entries = new Map<string, Entry>();
  /** What blocks whose entries went showed, in the order of where they start, until an entry takes them. */
  #standIns: StandIn[] = [];
  #groups: { members: Shown[]; node: ReactNode }[] = [];
  /** Long blocks parsed apart, by where they start; and the whole answer once complete. */
  #trees = new Map<number, Parse>();
  #whole: Parse | null = null;
  #streamed = false;
  /** Whether its parses were taken back, the answer having left the screen. */
  #disposed = false;
  /** Trees come in between renders: each one counts here, so the items are made again. */
  #arrived = 0;
  /** The items of the blocks before the one still being written (all of them once complete), and what they are of. */
  #items: Item[] = [];
  #itemsOf: {
    completed: readonly Block[];
    streaming: boolean;
    text: string;
    arrived: number;
    openKey: string | undefined;
    /** Whether the long blocks showed their pieces, where that was decided (see #piecesShown). */
    pieces: boolean | null;
  } | null = null;
  /**
   * Whether the items depend on the answer having been on screen (it waits for its tree, and shows the pieces of its
   * long blocks meanwhile only once seen); and whether it has been. An answer that leaves the screen keeps what it
   * shows: dropping it would bring others into view, and back.
   */
  #screenMatters = false;
  #seen = false;
  /** The render asked for once the pieces are to be shown. */
  #piecesTimer: ReturnType<typeof setTimeout> | undefined;
  /** What the last render showed, and how many of its first items were drawn in full: those stay as they were. */
  #shown: Shown[] = [];
  #settled = 0;

  /** Asks for a render when a tree comes in. */
  wake: () => void = () => {};
  /**
   * Whether the answer is on screen (undefined until known): its parses go before those of answers that are not, and
   * it shows the pieces of its long blocks until its tree is in.
   */
  onScreen: () => boolean | undefined = () => true;

  /**
   * The elements for `text`: what was drawn before, more within `slice` (one part at least where nothing was drawn in
   * it yet), and whether more waits for a later slice. A token costs the block it changes: the blocks before it keep
   * their drawings untouched.
   */
  show(text: string, streaming: boolean, slice: Slice): { nodes: ReactNode[]; pending: boolean } {
    this.#streamed ||= streaming;
    this.#seen ||= this.onScreen() === true;
    const { completed, open } = this.#splitter.update(text);
    const basis = this.#itemsOf;
    const openItem = streaming ? this.#openItem(open) : null;
    if (basis && streaming && basis.streaming && basis.arrived === this.#arrived && grew(basis.completed, completed)) {
      // Blocks were completed at the end, as tokens complete them: the items before stay as they are drawn, so a
      // token costs what it adds, not the length of the answer.
      const added = this.#streamingItems(completed.slice(basis.completed.length));
      this.#items.push(...added);
      this.#itemsOf = { ...basis, completed, text, openKey: openItem?.key };
      const gone = basis.openKey;
      if (gone !== undefined && gone !== openItem?.key && !added.some((item) => item.key === gone)) {
        const entry = this.#entries.get(gone);
        if (entry?.keyed) this.#standIns = [...this.#standIns, { start: startOf(gone), node: entry.standIn ?? entry.keyed }].sort((a, b) => a.start - b.start);
        this.#entries.delete(gone);
      }
    } else if (
      !basis ||
      basis.completed !== completed ||
      basis.streaming !== streaming ||
      basis.arrived !== this.#arrived ||
      (!streaming && basis.text !== text) ||
      (basis.pieces !== null && basis.pieces !== this.#piecesShown())
    ) {
      this.#screenMatters = false;
      this.#items = streaming ? this.#streamingItems(completed) : this.#completeItems(text, completed, open);
      const pieces = this.#screenMatters ? this.#piecesShown() : null;
      this.#itemsOf = { completed, streaming, text, arrived: this.#arrived, openKey: openItem?.key, pieces };
      this.#settled = 0;
      const used = new Set(this.#items.map((item) => item.key));
      if (openItem) used.add(openItem.key);
      // What a block showed stays in view until the new drawing of the text it lies in is whole.
      const standIns: StandIn[] = [];
      for (const [key, entry] of this.#entries) {
        if (used.has(key)) continue;
        if (entry.keyed) standIns.push({ start: startOf(key), node: entry.standIn ?? entry.keyed });
        this.#entries.delete(key);
      }
      this.#standIns = standIns.sort((a, b) => a.start - b.start);
    }
    const items = this.#items;
    const count = items.length + (openItem ? 1 : 0);
    const settledBefore = this.#settled;
    // An answer that shows nothing yet draws its first part whatever the time, as the first one drawn in the slice
    // does: a conversation opened shows each of its answers in its first render.
    let first = slice.first || this.#shown.length === 0;
    const shown = this.#shown.slice(0, settledBefore);
    let pending = false;
    for (let index = settledBefore; index < count; index += 1) {
      const item = index < items.length ? (items[index] as Item) : (openItem as Item);
      const entry = this.#entry(item);
      if (!entry.drawing.complete && (first || performance.now() < slice.deadline)) {
        first = false;
        slice.first = false;
        entry.drawing.step(slice.deadline);
      }
      if (!entry.drawing.complete && entry.standIn !== undefined) {
        // A block drawn anew (its tree came in) keeps what it showed until the new drawing is whole, and the blocks
        // after it stay in view meanwhile. The new drawing is made hidden before it, a slice at a time, so showing it
        // costs its layout only, not the making of all its elements in one task.
        const hidden = hiddenNode(entry.drawing.node);
        shown.push(hidden === undefined ? entry.standIn : new Building(<Fragment key={item.key}>{hidden}</Fragment>, entry.standIn));
        pending = true;
        continue;
      }
      // Nothing of it drawn yet: it and the blocks after it wait for the next slice.
      if (entry.drawing.node === null) {
        pending = true;
        break;
      }
      if (entry.drawn !== entry.drawing.node) {
        entry.drawn = entry.drawing.node;
        entry.keyed = <Fragment key={item.key}>{entry.drawn}</Fragment>;
      }
      shown.push(entry.keyed);
      if (!entry.drawing.complete) {
        pending = true;
        break;
      }
      entry.standIn = undefined;
      if (index < items.length && index === this.#settled) this.#settled = index + 1;
    }
    this.#shown = shown;
    return { nodes: this.#grouped(shown, settledBefore), pending };
  }

  /**
   * Whether what a complete answer shows is its last drawing, once its slices are done: its text parsed here, or its
   * whole tree in (or parsed nowhere); not while it waits for that tree.
   */
  get final(): boolean {
    const basis = this.#itemsOf;
    return basis !== null && !basis.streaming && (basis.text.length <= PIECE || this.#whole?.parsed !== undefined);
  }

  /** Whether coming on screen would change what the answer shows: it then asks for a render. */
  get waitsForScreen(): boolean {
    return this.#screenMatters && !this.#seen;
  }

  /**
   * Whether an answer opened complete shows the pieces of its long blocks until its tree is in: once it has been on
   * screen, and, where a worker parses it, once the tree has been waited for PIECES_AFTER_MS.
   */
  #piecesShown(): boolean {
    const since = this.#whole?.since;
    if (!this.#seen || since === undefined || !parsedInWorker()) return this.#seen;
    const left = since + PIECES_AFTER_MS - performance.now();
    if (left <= 0) return true;
    this.#piecesTimer ??= setTimeout(() => {
      this.#piecesTimer = undefined;
      this.wake();
    }, left);
    return false;
  }

  /** Takes back the parses still asked for, once the answer leaves the screen. */
  dispose(): void {
    clearTimeout(this.#piecesTimer);
    this.#piecesTimer = undefined;
    for (const [start, parse] of this.#trees) {
      if (parse.parsed !== undefined) continue;
      parse.ask.cancel();
      this.#trees.delete(start);
    }
    if (this.#whole?.parsed === undefined) {
      this.#whole?.ask.cancel();
      this.#whole = null;
    }
    // Asked again when drawn again (a view that comes back with the same drawing).
    this.#itemsOf = null;
    this.#disposed = true;
  }

  /** Whether the parses were taken back: the answer, back on screen, is to be drawn again. */
  revive(): boolean {
    const disposed = this.#disposed;
    this.#disposed = false;
    return disposed;
  }

  /** The entry drawing `item`: the one drawn before under its key while it draws the same, else a new one. */
  #entry(item: Item): Entry {
    const known = this.#entries.get(item.key);
    if (item.kind === 'pieces') {
      if (known?.drawing instanceof PiecesDrawing) {
        if (known.drawing.pieces !== item.pieces) {
          known.drawing.pieces = item.pieces;
          known.drawing.complete = false;
        }
        return known;
      }
    } else if (known && known.text === item.text && !(known.drawing instanceof PiecesDrawing)) {
      // The same text drawn from its own parse or from the whole answer's: the same elements.
      return known;
    }
    const standIn = known?.keyed ? (known.standIn ?? known.keyed) : this.#takeStandIns(item.start, item.start + Math.max(1, item.text.length));
    const drawing =
      item.kind === 'pieces'
        ? new PiecesDrawing(item.pieces)
        : item.kind === 'tree'
          ? // Bounded steps for a drawing made hidden, and for one of an answer never seen, whose layout waits for the
            // view (conversation.css): drawn near the view or while the page is idle, it leaves the page every slice.
            new TreeDrawing(unpack(item.blocks), standIn !== undefined || !this.#seen)
          : new TextDrawing(item.text);
    const entry: Entry = { text: item.text, drawing, keyed: null, drawn: undefined };
    if (standIn !== undefined) entry.standIn = standIn;
    this.#entries.set(item.key, entry);
    return entry;
  }

  /** What the blocks drawn before that started from `start` up to `end` showed, taken for one new drawing. */
  #takeStandIns(start: number, end: number): ReactNode | undefined {
    const standIns = this.#standIns;
    let low = 0;
    for (let high = standIns.length; low < high; ) {
      const middle = (low + high) >> 1;
      if ((standIns[middle] as StandIn).start < start) low = middle + 1;
      else high = middle;
    }
    let to = low;
    while (to < standIns.length && (standIns[to] as StandIn).start < end) to += 1;
    if (to === low) return undefined;
    const taken = standIns.splice(low, to - low).map((standIn) => standIn.node);
    return taken.length === 1 ? taken[0] : taken;
  }

  /** `shown` in groups of GROUP; the groups within its first `settled` items are the ones made before. */
  #grouped(shown: Shown[], settled: number): ReactNode[] {
    const groups: ReactNode[] = [];
    for (let index = 0; index * GROUP < shown.length; index += 1) {
      const known = this.#groups[index];
      if (known && (index + 1) * GROUP <= settled) {
        groups.push(known.node);
        continue;
      }
      const members = shown.slice(index * GROUP, (index + 1) * GROUP);
      if (members.length === GROUP && known?.members.length === GROUP && known.members.every((member, at) => member === members[at])) {
        groups.push(known.node);
      } else {
        const places = members.flatMap((member) => (member instanceof Building ? [member.hidden, member.standIn] : [member, null]));
        const node = (
          <div key={index} className="qm-md-group">
            {places}
          </div>
        );
        this.#groups[index] = { members, node };
        groups.push(node);
      }
    }
    this.#groups.length = groups.length;
    return groups;
  }

  /** Starts parsing `text` apart; `parse` records the outcome, and a render follows it. */
  #parseApart(text: string): Parse {
    const parse: Parse = { text, parsed: undefined, ask: { cancel: () => {} }, since: performance.now() };
    parse.ask = parseApart(
      text,
      (parsed) => {
        parse.parsed = parsed;
        this.#arrived += 1;
        this.wake();
      },
      () => this.onScreen() ?? true,
    );
    return parse;
  }

  /** A complete block drawn whole where that is at hand: parsed here when short, else once its tree is in. */
  #wholeBlock(block: Block): Item | null {
    const { start, text } = block;
    const key = `b${start}`;
    if (text.length <= PIECE) return { key, text, start, kind: 'text' };
    let parse = this.#trees.get(start);
    if (parse?.text !== text) {
      parse?.ask.cancel();
      parse = this.#parseApart(text);
      this.#trees.set(start, parse);
    }
    if (parse.parsed === undefined) return null;
    // Parsed nowhere (the parser failed on it, or it is too long to parse on the page): drawn in its pieces.
    if (parse.parsed === null) return { key, text, start, kind: 'pieces', pieces: block.pieces };
    return { key, text, start, kind: 'tree', blocks: parse.parsed.blocks };
  }

  #streamingItems(completed: readonly Block[]): Item[] {
    return completed.map((block) => this.#wholeBlock(block) ?? piecesOf(block));
  }

  /** The block still being written, in its pieces; null while it holds nothing to show. */
  #openItem(open: OpenBlock): Item | null {
    const last = isBlank(open.last) ? [] : [open.last];
    if (open.pieces.length + last.length === 0) return null;
    return { key: `p${open.start}`, text: '', start: open.start, kind: 'pieces', pieces: last.length === 0 ? open.pieces : [...open.pieces, ...last] };
  }

  /** The blocks as a streaming answer draws them, the last one in its pieces. */
  #blockItems(completed: readonly Block[], open: OpenBlock): Item[] {
    const last = this.#openItem(open);
    return last ? [...this.#streamingItems(completed), last] : this.#streamingItems(completed);
  }

  #completeItems(text: string, completed: readonly Block[], open: OpenBlock): Item[] {
    // Short enough to parse here at once, as one document.
    if (text.length <= PIECE) return [{ key: 'whole', text, start: 0, kind: 'text' }];
    const lastText = withoutBlankEnd(text.slice(open.start));
    const blocks: Block[] =
      lastText === ''
        ? [...completed]
        : [...completed, { start: open.start, text: lastText, pieces: isBlank(open.last) ? open.pieces : [...open.pieces, open.last] }];
    if (this.#whole?.text !== text) {
      this.#whole?.ask.cancel();
      this.#whole = this.#parseApart(text);
    }
    const whole = this.#whole.parsed;
    // Parsed nowhere: its blocks as they are drawn while it streams.
    if (whole === null) return this.#blockItems(completed, open);
    if (whole) {
      // The blocks' own trees are not needed again: a block kept is drawn already, the others from the whole tree.
      for (const parse of this.#trees.values()) parse.ask.cancel();
      this.#trees.clear();
      return wholeItems(text, whole, blocks);
    }
    // Until the whole tree is in: what streamed here stays as it was drawn.
    if (this.#streamed) return this.#blockItems(completed, open);
    // Opened complete: its short blocks parsed here, and the long ones in their pieces (their own trees are not
    // asked for: the whole one is), once seen on screen and the tree is not in within a few frames (#piecesShown).
    // Until then, its short blocks up to the first long one: drawing the pieces of every long answer of a
    // conversation would parse all of them on the page, for nobody.
    this.#screenMatters = true;
    const pieces = this.#piecesShown();
    const items: Item[] = [];
    for (const block of blocks) {
      if (block.text.length <= PIECE) items.push({ key: `b${block.start}`, text: block.text, start: block.start, kind: 'text' });
      else if (pieces) items.push(piecesOf(block));
      else break;
    }
    return items;
  }
}

const piecesOf = (block: Block): Item => ({ key: `p${block.start}`, text: block.text, start: block.start, kind: 'pieces', pieces: block.pieces });

/**
 * The whole tree as items, cut where the tree and the blocks drawn before both start a block: each item then stands
 * where whole blocks drawn before stood, and is drawn in their place once whole. Where no definition reaches across
 * blocks, an item whose text is a block's drawn before keeps that drawing (the same elements); where one does, every
 * item is drawn anew.
 */
function wholeItems(text: string, whole: PackedAnswer, blocks: readonly Block[]): Item[] {
  const drawn = new Map(blocks.map((block, index) => [block.start, index]));
  const kind = whole.definitions ? 'w' : 'b';
  const items: Item[] = [];
  let start = blocks[0]?.start ?? 0;
  let members: PackedBlock[] = [];
  const close = (end: number) => {
    if (members.length === 0) return;
    const at = drawn.get(start);
    const same = at === undefined ? undefined : blocks[at];
    const next = at === undefined ? undefined : (blocks[at + 1]?.start ?? text.length);
    const itemText = same && next === end ? same.text : withoutBlankEnd(text.slice(start, end));
    items.push({ key: `${kind}${start}`, text: itemText, start, kind: 'tree', blocks: members });
    members = [];
  };
  for (const block of whole.blocks) {
    if (members.length > 0 && drawn.has(block.start)) {
      close(block.start);
      start = block.start;
    }
    members.push(block);
  }
  close(text.length);
  return items;
}

/** Runs `then` in a task of its own, so input and painting waiting before it come first; answers its cancel. */
function nextTask(then: () => void): () => void {
  const channel = new MessageChannel();
  channel.port1.onmessage = then;
  channel.port2.postMessage(null);
  return () => channel.port1.close();
}

/** Whether each answer is on screen, as last seen; and what to wake when that changes. */
const onScreen = new WeakMap<Element, boolean>();
const screenWakers = new WeakMap<Element, () => void>();
let screenWatch: IntersectionObserver | null | undefined;
/** Where no observer tells, every answer counts as on screen. */
const screenWatched = () => typeof IntersectionObserver === 'function';

function watch(answer: Element, wake: () => void): () => void {
  if (screenWatch === undefined) {
    screenWatch = screenWatched()
      ? new IntersectionObserver((seen) => {
          for (const entry of seen) {
            onScreen.set(entry.target, entry.isIntersecting);
            if (entry.isIntersecting) screenWakers.get(entry.target)?.();
          }
        })
      : null;
  }
  screenWakers.set(answer, wake);
  screenWatch?.observe(answer);
  return () => {
    screenWatch?.unobserve(answer);
    screenWakers.delete(answer);
  };
}

/** `onWhole` is told once a complete answer is drawn whole: its last drawing, all of it. */
export function AnswerMarkdown({ text, streaming, onWhole }: { text: string; streaming: boolean; onWhole?: () => void }) {
  const drawing = useRef<AnswerDrawing | null>(null);
  const element = useRef<HTMLDivElement>(null);
  const [, nextSlice] = useState(0);
  drawing.current ??= new AnswerDrawing();
  const current = drawing.current;
  current.wake = () => nextSlice((slice) => slice + 1);
  current.onScreen = () => (screenWatched() ? (element.current ? onScreen.get(element.current) : undefined) : true);
  const { nodes, pending } = current.show(text, streaming, sliceNow());
  useEffect(() => {
    // The parser of long answers starts with the first answer shown.
    prepareParser();
    const stop = element.current
      ? watch(element.current, () => {
          if (current.waitsForScreen) current.wake();
        })
      : () => {};
    // Put back on the screen with its drawing, after its parses were taken back: drawn again, which asks them again.
    if (current.revive()) current.wake();
    return () => {
      stop();
      current.dispose();
    };
  }, [current]);
  // Told before the page is painted, so what waits for it (the room kept for the answer) goes in the same frame.
  const whole = !streaming && !pending && current.final;
  useLayoutEffect(() => {
    if (whole) onWhole?.();
  }, [whole, onWhole]);
  // Scheduled as the slice is committed, and the next one drawn at once in its task: a slice costs one task.
  useLayoutEffect(() => {
    if (!pending) return undefined;
    return nextTask(() => flushSync(() => nextSlice((slice) => slice + 1)));
  });
  return (
    <div className="qm-markdown" ref={element}>
      {nodes}
    </div>
  );
}

// A conversation's answers are drawn as they come near its view, and the others while the page is idle, so that
// opening a conversation of many long answers costs what its screenful costs. Drawing an answer parses it and lays it
// out (a table of thousands of rows, a paragraph of megabytes): drawing all of a conversation's answers as it opened
// held the page for seconds, clicks and keys waiting, for answers nobody was looking at.
//
// Until it is drawn, an answer holds a box of the height it will likely take: the height it took when last drawn with
// the same text, or one reckoned from its text, so the view does not jump as answers above it are drawn or as the
// conversation is read again. The newest answers, those at the end the view opens on, are drawn at once; the others as
// they come within NEAR of the view, or, once the view has been open IDLE_AFTER_MS, one per idle period of the page and
// of the answer parser, newest first, each drawing in its own slices (markdown.tsx) and parsed before the next one
// starts. Until drawn, an answer's text is not in the page: neither find-in-page nor assistive technology reach it
// until the page has been idle long enough to draw it, which keeps the page from laying out megabytes of text nobody
// looks at. Drawn, a complete answer out of view is left out of the layout (content-visibility, conversation.css),
// where both still reach it.
import { parserFree } from './markdown-tree-client';

/** How far beyond the view, above and below, an answer counts as near: one and a half views. */
const NEAR = '150% 0px';
/** How long a conversation is open before the answers far from its view are drawn while the page is idle. */
const IDLE_AFTER_MS = 500;
/** The least idle time left in an idle period for an answer to be drawn in it. */
const IDLE_LEAST_MS = 4;

// The heights reckoned from an answer's text: a line of prose, a table row and the gap between blocks, at the sizes
// conversation.css gives them, and the characters a line of the answer's box holds.
const LINE_PX = 22;
const ROW_PX = 32;
const GAP_PX = 10;
const LINE_CHARACTERS = 75;

/** The height an answer drawn from `text` likely takes: by its lines, the rows of its tables and its blocks. */
export function reckonedHeight(text: string): number {
  let height = 0;
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    let first = start;
    while (first < end && (text[first] === ' ' || text[first] === '\t' || text[first] === '\r')) first += 1;
    if (first === end) height += GAP_PX;
    else if (text[first] === '|') height += ROW_PX;
    else height += Math.ceil((end - first) / LINE_CHARACTERS) * LINE_PX;
    start = end + 1;
  }
  return Math.max(LINE_PX, Math.round(height));
}

/**
 * What an answer's frame takes besides its text: the heading over it, the gap between them and the box's padding and
 * border.
 */
const FRAME_PX = 52;

/**
 * What an answer's heights are kept by: its message's id, and the text they hold for. A read of the conversation gives
 * every message anew, as another object: the same answer read again with the same text keeps its heights (reckoned
 * again, the answers above the view would move what it shows by thousands of pixels). An answer whose text changed (as
 * it streams, or read again with other words) is reckoned anew: what was measured no longer holds. What its frame shows
 * besides its text (a note, the sources cited) is not told apart: the height it took with them is nearer than one
 * reckoned without, and it is measured again as it is drawn.
 */
type Known = { readonly id: string; readonly text: string };

/** The heights known of an answer while its text is `text`: reckoned from it, and as last drawn, whole and text alone. */
type Heights = { text: string; reckoned?: number; whole?: number; ofText?: number };

/** How many answers' heights are kept at most, the first kept going first: those of a conversation deleted stay. */
const KEPT_MOST = 5_000;
const heightsById = new Map<string, Heights>();

function heightsOf(answer: Known): Heights {
  const known = heightsById.get(answer.id);
  if (known?.text === answer.text) {
    // The same words in the string a read gave: the older copy goes, and the next look finds the very string.
    known.text = answer.text;
    return known;
  }
  const heights: Heights = { text: answer.text };
  heightsById.delete(answer.id);
  heightsById.set(answer.id, heights);
  if (heightsById.size > KEPT_MOST) heightsById.delete(heightsById.keys().next().value as string);
  return heights;
}

/** The height of an answer's text not drawn yet: as last drawn, else as reckoned from the text. */
export function textHeight(answer: Known): number {
  const heights = heightsOf(answer);
  return heights.ofText ?? (heights.reckoned ??= reckonedHeight(answer.text));
}

/** The height an answer not drawn yet takes, its frame with its text: as last drawn, else as reckoned from its text. */
export const waitingHeight = (answer: Known): number => heightsOf(answer).whole ?? FRAME_PX + textHeight(answer);

/** Keeps `height` as the one `answer` took when drawn, whole or its text alone. */
function keepDrawnHeight(answer: Known, whole: boolean, height: number): void {
  const heights = heightsOf(answer);
  if (whole) heights.whole = height;
  else heights.ofText = height;
}

/**
 * The answers among `answers` (oldest first) drawn as the conversation opens: the newest ones, as many as fill a view of
 * `viewHeight` by their waiting heights, and at least the newest.
 */
export function drawnOnOpening<T extends Known>(answers: readonly T[], viewHeight: number): Set<T> {
  const drawn = new Set<T>();
  let height = 0;
  for (let index = answers.length - 1; index >= 0 && (drawn.size === 0 || height < viewHeight); index -= 1) {
    const answer = answers[index] as T;
    drawn.add(answer);
    height += waitingHeight(answer);
  }
  return drawn;
}

// A question's bubble: its padding, and the characters a line of it holds (it takes three quarters of the column).
const QUESTION_PADDING_PX = 20;
const QUESTION_LINE_CHARACTERS = 57;
/** The gap between the messages of a conversation (conversation.css). */
export const MESSAGE_GAP_PX = 18;

/** The height a question of `text` likely takes, without the files it names. */
export function questionHeight(text: string): number {
  let lines = 0;
  for (const line of text.split('\n')) lines += Math.max(1, Math.ceil(line.length / QUESTION_LINE_CHARACTERS));
  return QUESTION_PADDING_PX + lines * LINE_PX;
}

/** The least messages a conversation puts in the page as it opens; with as many more or fewer, it puts them all. */
export const MOUNTED_LEAST = 60;
/** How many more of the older messages are put in the page at each step after it opens. */
export const MOUNT_STEP = 40;

/**
 * How many of `messages` (oldest first), from the first, are left out of the page as a conversation opens, to be put
 * in MOUNT_STEP at a time: all but the newest, as many as fill three views by `heightOf` (the view the conversation
 * opens on and the room above it where answers are drawn as they come near), and at least MOUNTED_LEAST. Making the
 * parts of hundreds of messages, even of answers not drawn yet, held the page for a tenth of a second and more.
 */
export function unmountedOnOpening<T>(messages: readonly T[], heightOf: (message: T) => number, viewHeight: number): number {
  let height = 0;
  let first = messages.length;
  while (first > 0 && (messages.length - first < MOUNTED_LEAST || height < 3 * viewHeight)) {
    first -= 1;
    height += heightOf(messages[first] as T) + MESSAGE_GAP_PX;
  }
  return first < MOUNT_STEP ? 0 : first;
}

/**
 * Whether the browser keeps what the view shows in place as content above it changes size (scroll anchoring). Where
 * it does not (WebKit), the drawer does: an answer drawn above the view takes another height than it waited in.
 */
const anchored = typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('overflow-anchor', 'auto');

type IdleDeadline = { timeRemaining(): number };

/** The page's idle callback, else a timer that leaves the page a while first. */
function whenIdle(then: (deadline: IdleDeadline) => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(then);
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(() => {
    const until = performance.now() + 2 * IDLE_LEAST_MS;
    then({ timeRemaining: () => Math.max(0, until - performance.now()) });
  }, 100);
  return () => clearTimeout(id);
}

/** Draws the answers of a conversation's view as they come near it, and while the page is idle. */
export class NearDrawer {
  #box: Element | null = null;
  #near: IntersectionObserver | null = null;
  #sizes: ResizeObserver | null = null;
  /** The answers waiting to be drawn (the older messages of a long conversation are put in the page after the newer). */
  #waiting = new Map<Element, () => void>();
  /**
   * The drawn answers and texts whose height is kept, what each is known by and whether it is the whole answer's; and
   * the height each of them, and each answer waiting, took when last laid out.
   */
  #drawn = new Map<Element, { answer: () => Known; whole: boolean }>();
  #heights = new WeakMap<Element, number>();
  #idle: (() => void) | null = null;
  /** What the view was to move by, where the browser does not keep it in place, and could not. */
  #owed = 0;
  #followsEnd: () => boolean = () => false;

  /** Whether answers can be told near the view: where they cannot, every answer is drawn at once. */
  static get works(): boolean {
    return typeof IntersectionObserver === 'function';
  }

  /**
   * Starts watching the answers of the view that scrolls in `box`; `followsEnd` answers whether the view is kept at its
   * end as the content changes size (then the end, not what the view shows, is what stays in place).
   */
  attach(box: Element, followsEnd: () => boolean = () => false): void {
    this.#box = box;
    this.#followsEnd = followsEnd;
    this.#near = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) if (entry.isIntersecting) this.#draw(entry.target);
      },
      { root: box, rootMargin: NEAR },
    );
    for (const element of this.#waiting.keys()) this.#near.observe(element);
    if (typeof ResizeObserver === 'function') {
      // Reported once the page is laid out, before it is painted: the view moved then is never seen elsewhere.
      this.#sizes = new ResizeObserver((entries) => {
        let moved = 0;
        let view: number | undefined;
        for (const entry of entries) {
          const kept = this.#drawn.get(entry.target);
          const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.contentRect.height;
          // An answer taken out of the page reports no size: it keeps the one it had.
          if ((!kept && !this.#waiting.has(entry.target)) || height <= 0) continue;
          const before = this.#heights.get(entry.target);
          this.#heights.set(entry.target, height);
          // An answer waiting to be drawn takes the room kept for it, not a height of its own; that room changes as
          // a read gives it other words.
          if (kept) keepDrawnHeight(kept.answer(), kept.whole, height);
          // An answer's text moves nothing its answer does not.
          if (kept?.whole === false || anchored || before === undefined || height === before) continue;
          // An answer that starts above the view moves what the view shows by as much as it grew.
          view ??= box.getBoundingClientRect().top;
          if (entry.target.getBoundingClientRect().top < view) moved += height - before;
        }
        this.#move(moved);
      });
      for (const element of [...this.#drawn.keys(), ...this.#waiting.keys()]) this.#sizes.observe(element);
    }
    if (this.#waiting.size > 0) this.#idleSoon();
  }

  /** Moves the view by `moved`, where the browser does not keep what it shows in place. */
  #move(moved: number): void {
    const box = this.#box;
    // A view that follows the end is taken back to it as the content changes size: moved as well, it would leave the
    // end by as much, and stop following it.
    if (moved === 0 || !box || this.#followsEnd()) return;
    // The view moves by whole pixels: what it could not move by is carried over to the next time (not where it met
    // its start or its end).
    const wanted = box.scrollTop + moved + this.#owed;
    box.scrollTop = wanted;
    const owed = wanted - box.scrollTop;
    this.#owed = Math.abs(owed) < 1 ? owed : 0;
  }

  /**
   * Content is about to be put in the page right above `element`: answers what, called once it is laid out, keeps
   * what the view shows in place, where the browser does not and the content goes in above the view's top.
   */
  holdPlace(element: Element): () => void {
    const box = this.#box;
    if (anchored || !box) return () => undefined;
    // Where `element` is on the screen: the content coming in may also move the view itself (at the end, content
    // above that shrinks takes the view up with the end). So the content comes in within the same task as this look,
    // before the view can move for anything else (following the end, the lawyer's scroll).
    const before = element.getBoundingClientRect().top;
    if (before >= box.getBoundingClientRect().top) return () => undefined;
    return () => this.#move(element.getBoundingClientRect().top - before);
  }

  detach(): void {
    this.#near?.disconnect();
    this.#sizes?.disconnect();
    this.#near = null;
    this.#sizes = null;
    this.#box = null;
    this.#stopIdle();
  }

  #stopIdle(): void {
    this.#idle?.();
    this.#idle = null;
  }

  /** `element` holds an answer not drawn yet: `draw` draws it, once. Answers the undoing, for an answer taken away. */
  wait(element: Element, draw: () => void): () => void {
    // The answers of a conversation just opened: those far from the view wait for it to have been open a while.
    if (this.#waiting.size === 0) this.#stopIdle();
    this.#waiting.set(element, draw);
    this.#near?.observe(element);
    this.#sizes?.observe(element);
    if (this.#box) this.#idleSoon();
    return () => {
      this.#waiting.delete(element);
      this.#near?.unobserve(element);
      this.#sizes?.unobserve(element);
    };
  }

  /**
   * `element` holds the drawing of the answer `answer()` tells (the message it is drawn from, which changes as it
   * streams), or of its text alone (`whole` false): its height is kept for when it is drawn again. `waited`: the
   * height the answer waited in, where it did.
   */
  keepHeight(element: Element, answer: () => Known, whole: boolean, waited?: number): () => void {
    this.#drawn.set(element, { answer, whole });
    if (waited !== undefined) this.#heights.set(element, waited);
    this.#sizes?.observe(element);
    return () => {
      const height = this.#heights.get(element);
      if (height !== undefined) keepDrawnHeight(answer(), whole, height);
      this.#drawn.delete(element);
      this.#sizes?.unobserve(element);
    };
  }

  #draw(element: Element): void {
    const draw = this.#waiting.get(element);
    if (!draw) return;
    this.#waiting.delete(element);
    this.#near?.unobserve(element);
    draw();
  }

  /** The answer waiting to be drawn that comes last in the page. */
  #newestWaiting(): Element | undefined {
    let newest: Element | undefined;
    for (const element of this.#waiting.keys()) {
      if (!newest || newest.compareDocumentPosition(element) & Node.DOCUMENT_POSITION_FOLLOWING) newest = element;
    }
    return newest;
  }

  /** Draws the answers left one per idle period, newest first, once the view has been open a while. */
  #idleSoon(): void {
    if (this.#idle) return;
    const timer = setTimeout(() => {
      const next = (deadline: IdleDeadline) => {
        // Nor while the parser has work: what it parses for the answers in view goes first.
        if (deadline.timeRemaining() >= IDLE_LEAST_MS && parserFree()) {
          const newest = this.#newestWaiting();
          if (newest) this.#draw(newest);
        }
        if (this.#waiting.size === 0) {
          this.#idle = null;
          return;
        }
        // The next one once the page is idle again: after this one's drawing, and whatever the lawyer did meanwhile.
        this.#idle = whenIdle(next);
      };
      this.#idle = whenIdle(next);
    }, IDLE_AFTER_MS);
    this.#idle = () => clearTimeout(timer);
  }
}

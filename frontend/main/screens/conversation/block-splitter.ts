// A streamed answer grows at its end only. Its Markdown is cut into its top-level blocks, so the blocks already
// complete keep their text (the very same strings) and only the block still being written changes as tokens arrive.
// The cutter goes on from where it stopped, so each token costs the same however long the answer.
//
// A block is cut only where the whole text has a block boundary too: before a line at the margin that follows a
// blank one, outside a fenced code block and outside an HTML comment or another HTML block that blank lines do not
// end, and not before an item that goes on the list above (a list whose items stand apart is still one list). What
// the parser has open after each line, and so whether a fence or a tag alone on its line opens a block, is read as
// the parser reads it (open-blocks.ts). An indented line after a blank one still belongs to the block above (a list
// item's next paragraph, a footnote's continuation). Parsed apart, the blocks then draw as the whole text does, but
// for link and footnote definitions, which reach across blocks (see hasDefinitions).
//
// While the answer streams, a block is also cut into pieces of at most PIECE for drawing (the block still being
// written is parsed again as it grows, and parsing costs more than the length for some text): at a line's start
// where one lies in the piece's second half, else after a blank, else anywhere. A piece that continues a fenced code
// block or a table starts with the fence's opening line or the table's head, so it still shows as code or as rows of
// that table; one that starts in the middle of a line of prose goes on as text, never opening a list, quote or
// heading of its own. Pieces change how a block looks (a paragraph shows as several), so they are for the block
// still being written; a complete block is drawn whole.

import { continuingLine } from './nesting-bound';
import { BLANK, delimiterCells, indentation, isThematicBreak, listItem, OpenBlocks, type ListItem } from './open-blocks';

export const PIECE = 4096;

/** A top-level block of an answer. */
export interface Block {
  /** Where it starts in the answer. */
  readonly start: number;
  /** Its text, without the blank lines after it. */
  readonly text: string;
  /** Its pieces for drawing while the answer streams: the text itself when it is no longer than PIECE. */
  readonly pieces: readonly string[];
}

/** The block still being written: where it starts, its pieces cut so far and the piece still growing. */
export interface OpenBlock {
  readonly start: number;
  readonly pieces: readonly string[];
  readonly last: string;
}

/** How a line that opens a quote or a list item begins. */
const CONTAINER = /^[->+*\d]/;
const RULE_LIKE = /^[ \t]*([-*_])(?:[ \t]*\1)*[ \t]*$/;
/**
 * Lines and blanks as the parser reads them: a line ends at a CR, an LF or a CR LF, and is blank when it holds only
 * spaces and tabs (a no-break space or an ideographic space is text: a line of them is a paragraph).
 */
const LINE_END = /\r\n?|\n/g;
const SHOWS = /[^ \t\r\n]/;
const BLANK_END = /[ \t\r\n]+$/;

/** Whether `text` is blank as the parser reads blanks: spaces, tabs and line ends only, or nothing. */
export const isBlank = (text: string): boolean => !SHOWS.test(text);

/**
 * A block's text without the blank lines after it; the spaces ending its last line stay (in indented code they are
 * code).
 */
export const withoutBlankEnd = (text: string): string => text.replace(/(?:(?:\r\n?|\n)[ \t]*)+$/, '');

/** A head longer than this is not repeated: each piece would carry it. */
const MAX_HEAD = 512;
/** How far back the start of a growing text is checked against the text already read. */
const CHECKED = 64;

export class BlockSplitter {
  #text = '';
  #completed: Block[] = [];
  /** Whether an array is already a new one in this update (one copy per update, however many are added). */
  #copied = false;
  #piecesCopied = false;
  /** Where the block still being written starts, and its pieces cut so far. */
  #blockStart = 0;
  #pieces: string[] = [];
  /** Where the piece of that block not yet cut starts. */
  #openStart = 0;
  /** What the piece at #openStart starts with when it continues a code block or a table. */
  #openHead = '';
  /** Whether the piece at #openStart was cut from the middle of a line outside code and tables. */
  #openMidLine = false;
  /** Where the first line not yet read starts, and how far it has been searched for its end. */
  #scan = 0;
  #searched = 0;
  /** What the parser has open at the end of the last line read: a top-level fenced code or HTML block is read apart. */
  #blocks = new OpenBlocks();
  /** The top-level list that may still go on: its items' kind and the column their content starts at. */
  #list: ListItem | null = null;
  #afterBlank = false;
  /** The head a piece cut inside the current block carries, and the line before the current one. */
  #head = '';
  #previousLine = '';

  /** The blocks complete so far (the same array while none is added) and the block still being written. */
  update(text: string): { completed: readonly Block[]; open: OpenBlock } {
    if (!this.#continues(text)) this.#reset();
    this.#text = text;
    this.#copied = false;
    this.#piecesCopied = false;
    let lineEnd = this.#lineEnd(Math.max(this.#scan, this.#searched));
    while (lineEnd >= 0) {
      this.#cutPieces(lineEnd);
      this.#line(this.#scan, lineEnd);
      this.#scan = lineEnd + 1;
      lineEnd = this.#lineEnd(this.#scan);
    }
    // A CR at the end is looked at again with what follows it.
    this.#searched = text.endsWith('\r') ? text.length - 1 : text.length;
    // A line begun at the margin after a blank one closes the block above before the line is complete, once what it
    // begins with rules out an item of the list above.
    const first = text[this.#scan] as string;
    if (this.#afterBlank && !this.#blocks.topLevel && this.#scan < text.length && !/[ \t\r]/.test(first) && !(this.#blocks.code && CONTAINER.test(first))) {
      if (!this.#mayGoOnList(first)) this.#cut(this.#scan);
    }
    this.#cutPieces(text.length);
    return { completed: this.#completed, open: { start: this.#blockStart, pieces: this.#pieces, last: this.#piece(text.length) } };
  }

  /**
   * Where the first line ending at or after `from` ends: its last character (the LF of a CR LF), or -1 where none is
   * known yet. A CR ending the text is not one yet: an LF may come after it.
   */
  #lineEnd(from: number): number {
    LINE_END.lastIndex = from;
    const found = LINE_END.exec(this.#text);
    if (!found) return -1;
    const end = found.index + found[0].length - 1;
    return found[0] === '\r' && end === this.#text.length - 1 ? -1 : end;
  }

  /** Whether `at` is where a line starts. */
  #lineStart(at: number): boolean {
    const before = this.#text[at - 1];
    return at === 0 || before === '\n' || (before === '\r' && this.#text[at] !== '\n');
  }

  /**
   * Whether `text` is the text already read with more at its end. Only its first and last stretch are compared:
   * an answer grows at its end, and comparing all of it on every token would cost its whole length each time.
   */
  #continues(text: string): boolean {
    const known = this.#text;
    if (text.length < known.length) return false;
    const tail = Math.max(0, known.length - CHECKED);
    return text.startsWith(known.slice(0, Math.min(CHECKED, known.length))) && text.startsWith(known.slice(tail), tail);
  }

  #reset(): void {
    this.#text = '';
    this.#completed = [];
    this.#blockStart = 0;
    this.#pieces = [];
    this.#openStart = 0;
    this.#openHead = '';
    this.#openMidLine = false;
    this.#scan = 0;
    this.#searched = 0;
    this.#blocks.reset();
    this.#list = null;
    this.#afterBlank = false;
    this.#head = '';
    this.#previousLine = '';
  }

  /** Whether a line after a blank one that begins with `first` may still be an item of the list above. */
  #mayGoOnList(first: string): boolean {
    const kind = this.#list?.kind;
    if (kind === undefined) return false;
    return kind === '.' || kind === ')' ? first >= '0' && first <= '9' : first === kind;
  }

  /** Closes the block still being written where the next one starts. */
  #cut(start: number): void {
    if (start > this.#blockStart) {
      this.#cutPieces(start);
      const text = withoutBlankEnd(this.#text.slice(this.#blockStart, start));
      if (!isBlank(text)) {
        const last = this.#piece(start).replace(BLANK_END, '');
        const pieces = this.#pieces.length === 0 ? [text] : last === '' ? this.#pieces : [...this.#pieces, last];
        if (!this.#copied) this.#completed = this.#completed.slice();
        this.#copied = true;
        this.#completed.push({ start: this.#blockStart, text, pieces });
      }
      this.#blockStart = start;
      this.#openStart = start;
      this.#pieces = [];
      this.#openMidLine = false;
    }
    // The next block is no part of this one's code, table or list, even where a piece was cut at its start already.
    this.#openHead = '';
    this.#head = '';
    this.#list = null;
  }

  /**
   * Cuts pieces of the block still being written while more than PIECE of it lies before `end`, which is the end of
   * the line starting at #scan (or of the text). Called before that line is read, so every line before it lies
   * within the piece already and #head is the head of a piece starting there.
   */
  #cutPieces(end: number): void {
    while (this.#openHead.length + end - this.#openStart > PIECE) {
      const from = this.#openStart;
      const limit = from + PIECE - this.#openHead.length;
      const half = from + ((PIECE - this.#openHead.length) >> 1);
      let at = this.#scan > half && this.#scan <= limit ? this.#scan : -1;
      if (at < 0) {
        // Searched in the second half alone: a text without a blank would otherwise be searched to its start.
        const second = this.#text.slice(half, limit);
        const blank = Math.max(second.lastIndexOf(' '), second.lastIndexOf('\t'));
        if (blank > 0) at = half + blank + 1;
      }
      if (at < 0) at = /[\uD800-\uDBFF]/.test(this.#text[limit - 1] as string) ? limit - 1 : limit;
      const piece = this.#piece(at);
      if (!this.#piecesCopied) this.#pieces = this.#pieces.slice();
      this.#piecesCopied = true;
      this.#pieces.push(piece);
      this.#openStart = at;
      this.#openHead = this.#head;
      // A piece ending in a run of one rule character shows a rule, and the one after it is read as it stands, so a
      // line of list markers still lists in its last piece.
      const lastLine = piece.slice(Math.max(piece.lastIndexOf('\n'), piece.lastIndexOf('\r')) + 1);
      this.#openMidLine = this.#head === '' && !this.#lineStart(at) && !RULE_LIKE.test(lastLine);
    }
  }

  /** The piece from #openStart to `end`, with the head it carries. */
  #piece(end: number): string {
    const text = this.#text.slice(this.#openStart, end);
    return this.#openHead + (this.#openMidLine ? continuingLine(text) : text);
  }

  #line(start: number, end: number): void {
    // A line ended by CR LF is read without its CR, as the parser reads it.
    const crLf = this.#text[end] === '\n' && end > start && this.#text[end - 1] === '\r';
    const line = this.#text.slice(start, crLf ? end - 1 : end);
    const previous = this.#previousLine;
    this.#previousLine = line;
    const within = this.#blocks.topLevel;
    const afterCode = this.#blocks.code;
    const opened = this.#blocks.read(line);
    if (within) {
      if (this.#blocks.topLevel) return;
      if (within.kind === 'fence') {
        this.#head = '';
        return;
      }
      // The blank line that ends an HTML block is a blank line after it.
      if (!BLANK.test(line)) return;
    }
    if (BLANK.test(line)) {
      this.#afterBlank = true;
      // An item that begins with a blank line ends at the next one: what is indented after it is not its own.
      if (this.#list?.empty) this.#list = { ...this.#list, content: Infinity };
      return;
    }
    const { columns, at } = indentation(line);
    const item = listItem(line, at, columns);
    // The parser reads an item that the line after indented code opens as if it interrupted a paragraph: one that is
    // empty, or numbered other than 1, is then text, which drawn apart would be a list.
    const readAsText = afterCode && item !== null && !item.interrupts;
    if (this.#afterBlank && !readAsText && at === 0 && !(this.#list && !isThematicBreak(line) && item?.kind === this.#list.kind)) {
      this.#cut(start);
    }
    this.#afterBlank = false;
    // The list goes on while the parser is in one of its items: a line that opens one more, or goes on the last one.
    if (!this.#blocks.inList) this.#list = null;
    // A line indented into the list item above, or by four columns or more, is that item's or an indented code
    // block's: nothing in it opens a block of the answer's own.
    if (this.#list && columns >= this.#list.content) {
      if (this.#list.empty) this.#list = { ...this.#list, empty: false };
      return;
    }
    if (columns > 3) return;
    if (opened) {
      if (opened.kind === 'fence') this.#head = line.length < MAX_HEAD ? `${line}\n` : '';
      return;
    }
    // Where the parser opened no item, a line that looks like one is a rule, a heading's line or text.
    if (this.#blocks.inList) this.#list = item ?? this.#list;
    if (!this.#head && line.length < MAX_HEAD && previous.includes('|') && delimiterCells(line) > 0) {
      const head = `${previous}\n${line}\n`;
      this.#head = head.length < MAX_HEAD ? head : '';
    }
  }
}

/**
 * Definitions that a reference elsewhere in the answer may use (link references, footnotes) only resolve when the
 * whole answer is one document. Read generously: a definition may also stand in a quote or a list item.
 */
export const hasDefinitions = (text: string): boolean => /^[ \t>*+\-\d.)]*\[[^\]]+\]:/m.test(text);

// A streamed answer grows at its end only. Its Markdown is cut into its top-level blocks, so the blocks already
// complete keep their text (the very same strings) and only the block still being written changes as tokens arrive.
// The cutter goes on from where it stopped, so each token costs the same however long the answer.
//
// A block is cut only where the whole text has a block boundary too: before a line at the margin that follows a
// blank one, outside a fenced code block and outside an HTML comment or another HTML block that blank lines do not
// end, and not before an item that goes on the list above (a list whose items stand apart is still one list). An
// indented line after a blank one still belongs to the block above (a list item's next paragraph, a footnote's
// continuation). Parsed apart, the blocks then draw as the whole text does, but for link and footnote definitions,
// which reach across blocks (see hasDefinitions).
//
// While the answer streams, a block is also cut into pieces of at most PIECE for drawing (the block still being
// written is parsed again as it grows, and parsing costs more than the length for some text): at a line's start
// where one lies in the piece's second half, else after a blank, else anywhere. A piece that continues a fenced code
// block or a table starts with the fence's opening line or the table's head, so it still shows as code or as rows of
// that table; one that starts in the middle of a line of prose goes on as text, never opening a list, quote or
// heading of its own. Pieces change how a block looks (a paragraph shows as several), so they are for the block
// still being written; a complete block is drawn whole.

import { continuingLine } from './nesting-bound';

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

/** A fence opening code: backticks without a backtick after them, or tildes. */
const FENCE = /^ {0,3}(?:(`{3,})[^`]*|(~{3,})[^]*)$/;
/** How a line that opens a quote or a list item begins. */
const CONTAINER = /^[->+*\d]/;
const RULE_LIKE = /^[ \t]*([-*_])(?:[ \t]*\1)*[ \t]*$/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
/** HTML blocks that go on over blank lines, by how they open and how they end. */
const LASTING_HTML: readonly (readonly [RegExp, RegExp])[] = [
  [/^<(?:pre|script|style|textarea)(?=[\s>]|$)/i, /<\/(?:pre|script|style|textarea)>/i],
  [/^<!--/, /-->/],
  [/^<\?/, /\?>/],
  [/^<![A-Za-z]/, />/],
  [/^<!\[CDATA\[/, /\]\]>/],
];
/**
 * HTML blocks that a blank line ends: one opened by a block element's tag, and one opened by any other tag alone on
 * its line, which cannot interrupt a paragraph. A fence or a comment in them is HTML. A line longer than PIECE is not
 * read as a lone tag: reading a line of megabytes of attributes would hold the page for a second, and no answer
 * writes such a tag (its block is then cut as text while it streams, and drawn right once whole).
 */
const HTML_TO_BLANK =
  /^<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \t>]|\/>|$)/i;
const LONE_TAG =
  /^(?:<[A-Za-z][A-Za-z0-9-]*(?:[ \t]+[A-Za-z_:][\w.:-]*(?:[ \t]*=[ \t]*(?:[^ \t"'=<>`/]+|'[^']*'|"[^"]*"))?)*[ \t]*\/?>|<\/[A-Za-z][A-Za-z0-9-]*[ \t]*>)[ \t]*$/;
/**
 * Lines and blanks as the parser reads them: a line ends at a CR, an LF or a CR LF, and is blank when it holds only
 * spaces and tabs (a no-break space or an ideographic space is text: a line of them is a paragraph).
 */
const LINE_END = /\r\n?|\n/g;
const BLANK = /^[ \t]*$/;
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

/** The columns a line is indented by (tabs to the next multiple of four) and where its content starts. */
function indentation(line: string): { columns: number; at: number } {
  let columns = 0;
  let at = 0;
  for (; line[at] === ' ' || line[at] === '\t'; at += 1) columns += line[at] === '\t' ? 4 - (columns % 4) : 1;
  return { columns, at };
}

/**
 * A list item's kind (its bullet, or the delimiter after its number), the column its content starts at, and whether
 * nothing of it has come yet after a marker alone on its line.
 */
interface ListItem {
  kind: string;
  content: number;
  empty: boolean;
}

/** The list item a line begins with its marker at `at`, `columns` in. */
function listItem(line: string, at: number, columns: number): ListItem | null {
  const marker = /^(?:([-+*])|\d{1,9}([.)]))(?=[ \t]|$)/.exec(line.slice(at));
  if (!marker) return null;
  const after = indentation(line.slice(at + marker[0].length));
  const width = columns + marker[0].length;
  const blank = at + marker[0].length + after.at === line.length;
  return { kind: (marker[1] ?? marker[2]) as string, content: width + (blank || after.columns > 4 ? 1 : after.columns), empty: blank };
}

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
  /** The top-level fenced code block or HTML block open, by what ends it. */
  #fence: { char: string; length: number } | null = null;
  #html: RegExp | null = null;
  /** The top-level list that may still go on: its items' kind and the column their content starts at. */
  #list: ListItem | null = null;
  #afterBlank = false;
  /**
   * Whether the last line that is no list item's is indented by four columns or more: the parser reads the quotes and
   * items that the line after an indented code block opens as if they interrupted a paragraph (an empty item, or one
   * numbered other than 1, is then text), so that line is not cut from the code's block.
   */
  #indented = false;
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
    if (this.#afterBlank && !this.#fence && !this.#html && this.#scan < text.length && !/[ \t\r]/.test(first) && !(this.#indented && CONTAINER.test(first))) {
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
    this.#fence = null;
    this.#html = null;
    this.#list = null;
    this.#afterBlank = false;
    this.#indented = false;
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
    if (this.#fence) {
      const closing = /^ {0,3}(`+|~+)[ \t]*$/.exec(line)?.[1];
      if (closing && closing[0] === this.#fence.char && closing.length >= this.#fence.length) {
        this.#fence = null;
        this.#head = '';
      }
      return;
    }
    if (this.#html) {
      if (this.#html.test(line)) this.#html = null;
      // The blank line that ends an HTML block is a blank line after it.
      if (this.#html || !BLANK.test(line)) return;
    }
    if (BLANK.test(line)) {
      this.#afterBlank = true;
      // An item that begins with a blank line ends at the next one: what is indented after it is not its own.
      if (this.#list?.empty) this.#list = { ...this.#list, content: Infinity };
      return;
    }
    const { columns, at } = indentation(line);
    const afterBlank = this.#afterBlank || start === 0;
    const item = listItem(line, at, columns);
    const afterCode = this.#indented && CONTAINER.test(line);
    if (this.#afterBlank && !afterCode && at === 0 && !(this.#list && !THEMATIC_BREAK.test(line) && item?.kind === this.#list.kind)) {
      this.#cut(start);
    }
    this.#afterBlank = false;
    // A line indented into the list item above, or by four columns or more, is that item's or an indented code
    // block's: nothing in it opens a block of the answer's own.
    if (this.#list && columns >= this.#list.content) {
      if (this.#list.empty) this.#list = { ...this.#list, empty: false };
      return;
    }
    this.#indented = columns > 3;
    if (this.#indented) return;
    const content = line.slice(at);
    const fence = FENCE.exec(line);
    if (fence) {
      const run = (fence[1] ?? fence[2]) as string;
      this.#fence = { char: run[0] as string, length: run.length };
      this.#list = null;
      this.#head = line.length < MAX_HEAD ? `${line}\n` : '';
      return;
    }
    const html = LASTING_HTML.find(([opens]) => opens.test(content));
    if (html) {
      // It may end on its first line already ("<!-- nota -->").
      if (!html[1].test(content)) this.#html = html[1];
      this.#list = null;
      return;
    }
    if (HTML_TO_BLANK.test(content) || (afterBlank && content.length <= PIECE && LONE_TAG.test(content))) {
      this.#html = BLANK;
      this.#list = null;
      return;
    }
    if (THEMATIC_BREAK.test(line) || /^(?:#{1,6}(?:[ \t]|$)|>)/.test(content)) {
      this.#list = null;
    } else {
      // Any other line at the list's margin may be a lazy continuation of its last item: the list may go on.
      this.#list = item ?? this.#list;
    }
    if (!this.#head && line.length < MAX_HEAD && previous.includes('|') && TABLE_DELIMITER.test(line)) {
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

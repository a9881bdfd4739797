// Which block of an answer is open at the end of each of its lines, and inside which quotes and list items, as the
// parser (micromark, under remark) reads them, as far as the block cutter needs it (block-splitter.ts).
//
// What is open decides how the next line is read. A tag alone on its line opens an HTML block that only a blank line
// ends, so a fence or a comment under it is HTML, unless a paragraph is open, which it then goes on (such a tag cannot
// interrupt a paragraph; after a heading, a rule, a closed fence, an HTML block or a table it opens one). A line that
// no longer carries the quote markers or the indentation of the quotes and items it was in goes on their paragraph
// ("lazily") when it opens nothing that interrupts one; else it closes them. Fenced code and HTML take every line that
// stays inside their containers; an item numbered other than 1, or an empty one, cannot interrupt a paragraph (nor,
// with this parser, indented code). A table runs from its head and delimiter rows to a blank line or a line that opens
// another block: its other lines are rows.
//
// Containers are read as deep as the drawing keeps them (MAX_NESTING): past that bound their markers are text.

import { MAX_NESTING } from './nesting-bound';

/** A fence opening code: backticks without a backtick after them, or tildes. */
const FENCE = /^ {0,3}(?:(`{3,})[^`]*|(~{3,})[^]*)$/;
const CLOSING_FENCE = /^ {0,3}(`+|~+)[ \t]*$/;
const HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const DELIMITER_CELL = /^[ \t]*:?-+:?[ \t]*$/;
export const BLANK = /^[ \t]*$/;
/** HTML blocks that go on over blank lines, by how they open and how they end. */
const LASTING_HTML: readonly (readonly [RegExp, RegExp])[] = [
  [/^<(?:pre|script|style|textarea)(?=[\s>]|$)/i, /<\/(?:pre|script|style|textarea)>/i],
  [/^<!--/, /-->/],
  [/^<\?/, /\?>/],
  [/^<![A-Za-z]/, />/],
  [/^<!\[CDATA\[/, /\]\]>/],
];
/** An HTML block that a blank line ends, opened by a block element's tag; it may interrupt a paragraph. */
const HTML_TO_BLANK =
  /^<\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \t>]|\/>|$)/i;
/** Any other complete tag alone on its line: it opens an HTML block that a blank line ends, but no paragraph. */
const LONE_TAG =
  /^(?:<[A-Za-z][A-Za-z0-9-]*(?:[ \t]+[A-Za-z_:][\w.:-]*(?:[ \t]*=[ \t]*(?:[^ \t"'=<>`/]+|'[^']*'|"[^"]*"))?)*[ \t]*\/?>|<\/[A-Za-z][A-Za-z0-9-]*[ \t]*>)[ \t]*$/;
/**
 * A line longer than this is not read as a lone tag: reading a line of megabytes of attributes would hold the page
 * for a second, and no answer writes such a tag (its block is then cut as text while it streams, and drawn right once
 * whole).
 */
const LONGEST_TAG = 4096;

/**
 * The columns a line is indented by from `from`, which stands `column` columns in (tabs go to the next multiple of
 * four), and where its content starts.
 */
export function indentation(line: string, from = 0, column = 0): { columns: number; at: number } {
  let reached = column;
  let at = from;
  for (; line[at] === ' ' || line[at] === '\t'; at += 1) reached += line[at] === '\t' ? 4 - (reached % 4) : 1;
  return { columns: reached - column, at };
}

/**
 * Whether a line is a thematic break from `from`: three or more of one of "-", "*" and "_", with spaces and tabs
 * alone between and around them. Read by hand: a regular expression would take a second to turn down a line of
 * megabytes of dashes that ends in a letter.
 */
export function isThematicBreak(line: string, from = 0): boolean {
  const { columns, at } = indentation(line, from);
  const mark = line[at];
  if (columns > 3 || (mark !== '-' && mark !== '*' && mark !== '_')) return false;
  let marks = 0;
  for (let index = at; index < line.length; index += 1) {
    const char = line[index];
    if (char === mark) marks += 1;
    else if (char !== ' ' && char !== '\t') return false;
  }
  return marks >= 3;
}

/**
 * A list item's kind (its bullet, or the delimiter after its number), the column its content starts at, and whether
 * nothing of it has come yet after a marker alone on its line.
 */
export interface ListItem {
  kind: string;
  content: number;
  empty: boolean;
}

/** A list item's marker on a line: also whether it may interrupt a paragraph (by its number), and where it ends. */
interface ListMarker extends ListItem {
  interrupts: boolean;
  end: number;
}

/** The list item a line begins with its marker at `at`, `column` columns in. */
export function listItem(line: string, at: number, column: number): ListMarker | null {
  const marker = /^(?:([-+*])|(\d{1,9})([.)]))(?=[ \t]|$)/.exec(line.slice(at, at + 11));
  if (!marker) return null;
  const end = at + marker[0].length;
  const width = column + marker[0].length;
  const after = indentation(line, end, width);
  const blank = after.at === line.length;
  return {
    kind: (marker[1] ?? marker[3]) as string,
    // Content indented by more than four columns after the marker is indented code one column in.
    content: width + (blank || after.columns > 4 ? 1 : after.columns),
    empty: blank,
    interrupts: !blank && (marker[2] === undefined || marker[2] === '1'),
    end,
  };
}

/**
 * Where a line is read up to: the next character, the column it stands at, and the columns of a tab before it that
 * are not read yet (a tab after a quote's marker, or one that goes past an item's content column, is read in part).
 */
class Place {
  at = 0;
  column = 0;
  spare = 0;

  constructor(readonly line: string) {}

  /** The columns of spaces and tabs from here, and where they end. */
  indent(): { columns: number; at: number } {
    const { columns, at } = indentation(this.line, this.at, this.column);
    return { columns: this.spare + columns, at };
  }

  /** Goes on `columns` columns of spaces and tabs; false, and nothing read, where there are fewer. */
  skip(columns: number): boolean {
    const { line } = this;
    let { at, column, spare } = this;
    let need = columns - spare;
    spare = need < 0 ? -need : 0;
    for (; need > 0; at += 1) {
      const char = line[at];
      if (char !== ' ' && char !== '\t') return false;
      const width = char === '\t' ? 4 - (column % 4) : 1;
      column += width;
      need -= width;
      if (need < 0) spare = -need;
    }
    this.at = at;
    this.column = column;
    this.spare = spare;
    return true;
  }

  /** Goes on to `column`, over spaces and tabs; false, and nothing read, where they end before it. */
  skipTo(column: number): boolean {
    return this.skip(column - this.column + this.spare);
  }

  /** Goes past a quote's marker and the space after it, where the line has one here. */
  quote(): boolean {
    const { columns, at } = this.indent();
    if (columns > 3 || this.line[at] !== '>') return false;
    this.skip(columns);
    this.at += 1;
    this.column += 1;
    this.spare = 0;
    this.skip(Math.min(1, this.indent().columns));
    return true;
  }

  /** Goes past a list item's marker and the spaces that set its content's column. */
  item(item: ListMarker, at: number, column: number): void {
    this.at = item.end;
    this.column = column + (item.end - at);
    this.spare = 0;
    if (item.empty) this.at = this.line.length;
    else this.skipTo(item.content);
  }

  /** What is left of the line, its indentation (read as spaces, four at most) and what follows it. */
  rest(): string {
    const { columns, at } = this.indent();
    return ' '.repeat(Math.min(columns, 4)) + this.line.slice(at);
  }
}

/**
 * The cells of a table's head row, 0 where the line cannot be one: split at pipes not escaped, a pipe at either end
 * opening or closing no cell.
 */
function headCells(content: string): number {
  const row = content.replace(/^[ \t]+|[ \t]+$/g, '');
  if (row === '' || row === '|' || indentation(content).columns > 3) return 0;
  let cells = 1;
  for (let at = row[0] === '|' ? 1 : 0; at < row.length; at += 1) {
    if (row[at] === '\\') at += 1;
    else if (row[at] === '|' && at < row.length - 1) cells += 1;
  }
  return cells;
}

/**
 * The cells of a table's delimiter row, 0 where the line is none (dashes alone make a rule or a heading's line): cells
 * of dashes, each maybe with a colon at either end, between pipes.
 */
export function delimiterCells(content: string): number {
  const { columns, at } = indentation(content);
  if (columns > 3 || !/[|:]/.test(content) || /[^-:| \t]/.test(content)) return 0;
  let row = content.slice(at).replace(/[ \t]+$/, '');
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|')) row = row.slice(0, -1);
  const cells = row.split('|');
  return cells.every((cell) => DELIMITER_CELL.test(cell)) ? cells.length : 0;
}

/** A quote, or a list item whose content starts `content` columns in; and whether it is empty yet. */
interface Container {
  quote: boolean;
  content: number;
  empty: boolean;
}

/** The block open innermost: code and HTML by what ends them. */
export type Leaf =
  | { kind: 'none' | 'paragraph' | 'table' | 'code' }
  | { kind: 'fence'; char: string; length: number }
  | { kind: 'html'; end: RegExp };

const NONE: Leaf = { kind: 'none' };
const PARAGRAPH: Leaf = { kind: 'paragraph' };
const TABLE: Leaf = { kind: 'table' };
const CODE: Leaf = { kind: 'code' };
/**
 * Indented code opened by a line that leaves quotes or items: this parser ends it with that line (its next indented
 * line opens code anew), and an item after it need not be able to interrupt a paragraph.
 */
const CODE_AFTER_CONTAINERS: Leaf = { kind: 'code' };
const TO_BLANK: Leaf = { kind: 'html', end: BLANK };

/**
 * The block a line's content opens where nothing is open (`paragraph` false) or where a paragraph is (true): none for
 * a blank, a heading or a rule, and PARAGRAPH where it opens none of its own (it then goes on the paragraph).
 */
function opening(content: string, paragraph: boolean): Leaf {
  const { columns, at } = indentation(content);
  if (at === content.length) return NONE;
  if (columns > 3) return paragraph ? PARAGRAPH : CODE;
  const start = content.slice(at);
  switch (start[0]) {
    case '`':
    case '~': {
      const fence = FENCE.exec(start);
      const run = fence?.[1] ?? fence?.[2];
      if (run) return { kind: 'fence', char: run[0] as string, length: run.length };
      break;
    }
    case '<': {
      const lasting = LASTING_HTML.find(([opens]) => opens.test(start));
      if (lasting) return { kind: 'html', end: lasting[1] };
      if (HTML_TO_BLANK.test(start) || (!paragraph && start.length <= LONGEST_TAG && LONE_TAG.test(start))) return TO_BLANK;
      break;
    }
    case '#':
      if (HEADING.test(start)) return NONE;
      break;
    case '-':
    case '*':
    case '_':
      if (isThematicBreak(start)) return NONE;
      break;
  }
  return PARAGRAPH;
}

/** Where the last character of `line` outside `chars` stands, -1 where there is none. */
function lastOutside(line: string, chars: string): number {
  let at = line.length - 1;
  while (at >= 0 && chars.includes(line[at] as string)) at -= 1;
  return at;
}

export class OpenBlocks {
  /** The quotes and list items open, outermost first, and the block open inside the innermost. */
  #containers: Container[] = [];
  #leaf: Leaf = NONE;
  /** The cells of the paragraph's last line, were it a table's head row (0 where it cannot be one). */
  #cells = 0;

  /** The fenced code or HTML block open outside any container: every line is its own until it ends. */
  get topLevel(): Leaf | null {
    const leaf = this.#leaf;
    return this.#containers.length === 0 && (leaf.kind === 'fence' || leaf.kind === 'html') ? leaf : null;
  }

  /**
   * Whether indented code is open outside any container: an item that the next line opens must then be able to
   * interrupt a paragraph, as this parser reads it, else that line is text.
   */
  get code(): boolean {
    return this.#containers.length === 0 && this.#leaf === CODE;
  }

  /** Whether an item of a list outside any other container is open. */
  get inList(): boolean {
    return this.#containers[0]?.quote === false;
  }

  reset(): void {
    this.#containers = [];
    this.#leaf = NONE;
    this.#cells = 0;
  }

  /**
   * Reads the next line (without its line end). Answers the block its content opens outside any container, where it
   * opens one (a code or HTML block that ends on this very line too).
   */
  read(line: string): Leaf | null {
    const containers = this.#containers;
    // Where the line's last character that shows stands: from there on it is blank.
    const filled = lastOutside(line, ' \t') + 1;
    const place = new Place(line);
    let kept = 0;
    for (; kept < containers.length; kept += 1) {
      const container = containers[kept] as Container;
      if (container.quote ? !place.quote() : place.at < filled && !place.skipTo(container.content)) break;
    }
    if (place.at >= filled) {
      this.#blank(kept);
      return null;
    }
    for (let index = 0; index < kept; index += 1) (containers[index] as Container).empty = false;
    const leaf = this.#leaf;
    const deepest = kept === containers.length;
    if (deepest && leaf.kind === 'fence') {
      const closing = CLOSING_FENCE.exec(place.rest())?.[1];
      if (closing && closing[0] === leaf.char && closing.length >= leaf.length) this.#leaf = NONE;
      return null;
    }
    if (deepest && leaf.kind === 'html') {
      if (leaf.end.test(line.slice(place.at))) this.#leaf = NONE;
      return null;
    }
    // The quotes and items the line opens. Only on a line that goes on every container is what is open there able to
    // keep an item out.
    let interrupt = deepest && (leaf.kind === 'paragraph' || leaf === CODE);
    // Where the last character that no rule holds stands, once needed: no rule starts before it, so a line of many
    // markers is not read to its end again at each one.
    let other: number | undefined;
    const opened: Container[] = [];
    while (kept + opened.length < MAX_NESTING) {
      if (place.quote()) {
        opened.push({ quote: true, content: 0, empty: false });
      } else {
        const { columns, at } = place.indent();
        const column = place.column - place.spare + columns;
        const item = columns < 4 ? listItem(line, at, column) : null;
        if (!item || (interrupt && !item.interrupts) || (at > (other ??= lastOutside(line, '-*_ \t')) && isThematicBreak(line, at))) break;
        opened.push({ quote: false, content: item.content, empty: item.empty });
        place.item(item, at, column);
      }
      interrupt = false;
    }
    const content = place.rest();
    if (opened.length === 0 && !deepest && leaf.kind === 'paragraph' && opening(content, true) === PARAGRAPH) {
      // A lazy line: it goes on the paragraph of the containers it left. A tag alone on it, though, opens an HTML
      // block there, as this parser reads it ("> a\n<span>" quotes the tag, and the line after it is no longer lazy).
      this.#cells = 0;
      if (opening(content, false) === TO_BLANK) this.#leaf = TO_BLANK;
      return null;
    }
    if (opened.length > 0 || !deepest) {
      containers.length = kept;
      containers.push(...opened);
      const opens = this.#open(content, false);
      if (opened.length === 0) {
        if (this.#leaf === CODE) this.#leaf = CODE_AFTER_CONTAINERS;
        // A line that leaves the containers of a table is read as a row it cannot be: it heads no table of its own.
        if (leaf.kind === 'table') this.#cells = 0;
      }
      return opens;
    }
    if (leaf.kind === 'paragraph') {
      const cells = delimiterCells(content);
      if (cells > 0 && cells === this.#cells) {
        this.#leaf = TABLE;
        return null;
      }
      if (SETEXT_UNDERLINE.test(content)) {
        this.#leaf = NONE;
        return null;
      }
      return this.#open(content, true);
    }
    const opens = this.#open(content, false);
    // Any other line of a table is one of its rows.
    if (leaf.kind === 'table' && this.#leaf === PARAGRAPH) this.#leaf = TABLE;
    return opens;
  }

  /** A blank line that goes on the first `kept` containers: the quotes after them close. */
  #blank(kept: number): void {
    const containers = this.#containers;
    if (kept < containers.length) {
      containers.length = kept;
      this.#leaf = NONE;
    } else if (this.#leaf.kind !== 'fence' && this.#leaf.kind !== 'code' && !(this.#leaf.kind === 'html' && this.#leaf.end !== BLANK)) {
      this.#leaf = NONE;
    }
    // An item that begins with a blank line ends at the next one.
    if (containers.at(-1)?.empty) {
      containers.pop();
      this.#leaf = NONE;
    }
  }

  /**
   * The block a line's content opens inside the containers now open; `paragraph` where it would go on one. Answers
   * it where no container is open.
   */
  #open(content: string, paragraph: boolean): Leaf | null {
    const leaf = opening(content, paragraph);
    this.#cells = leaf === PARAGRAPH ? headCells(content) : 0;
    // An HTML block may end on its first line already ("<!-- nota -->").
    this.#leaf = leaf.kind === 'html' && leaf.end !== BLANK && leaf.end.test(content) ? NONE : leaf;
    return this.#containers.length === 0 && (leaf.kind === 'fence' || leaf.kind === 'html') ? leaf : null;
  }
}

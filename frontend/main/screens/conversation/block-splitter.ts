// A streamed answer grows at its end only. Its Markdown is cut into blocks at blank lines, so the blocks already
// complete keep their text (the very same strings) and only the block still being written is parsed again as
// tokens arrive. The cutter goes on from where it stopped, so each token costs the same however long the answer.
//
// A block ends at a blank line followed by a line that starts at the margin, outside a fenced code block: an
// indented line after a blank one still belongs to the block above (a list item's next paragraph, a footnote's
// continuation), and a code fence keeps its blank lines.
//
// No piece handed on is longer than PIECE: a block that grows past it (a long table, a code listing, a line of
// megabytes without a break) is cut into pieces, at a line's start where one lies in the piece's second half, else
// after a blank, else anywhere. Parsing costs more than the length for some text, so a piece's bound is what keeps
// the answer's cost in proportion to its length, and what lets the view draw it a slice at a time. A piece that
// continues a fenced code block or a table starts with the fence's opening line or the table's head, so it still
// shows as code or as rows of that table; one that starts in the middle of a line of prose goes on as text, never
// opening a list, quote or heading of its own.

import { continuingLine } from './nesting-bound';

export const PIECE = 4096;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const RULE_LIKE = /^[ \t]*([-*_])(?:[ \t]*\1)*[ \t]*$/;
const TABLE_DELIMITER = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
/** A head longer than this is not repeated: each piece would carry it. */
const MAX_HEAD = 512;
/** How far back the start of a growing text is checked against the text already read. */
const CHECKED = 64;

export class BlockSplitter {
  #text = '';
  #completed: string[] = [];
  /** Whether #completed is already a new array in this update (one copy per update, however many are added). */
  #copied = false;
  /** Where the block still being written starts, or the piece of it not yet handed on. */
  #openStart = 0;
  /** What the piece at #openStart starts with when it continues a code block or a table. */
  #openHead = '';
  /** Whether the piece at #openStart was cut from the middle of a line outside code and tables. */
  #openMidLine = false;
  /** Where the first line not yet read starts, and how far it has been searched for its end. */
  #scan = 0;
  #searched = 0;
  #fence: { char: string; length: number; line: string } | null = null;
  #afterBlank = false;
  /** The head a piece cut inside the current block carries, and the line before the current one. */
  #head = '';
  #previousLine = '';

  /** The pieces complete so far (the same array while none is added) and the piece still being written. */
  update(text: string): { completed: readonly string[]; open: string } {
    if (!this.#continues(text)) this.#reset();
    this.#text = text;
    this.#copied = false;
    let lineEnd = text.indexOf('\n', Math.max(this.#scan, this.#searched));
    while (lineEnd >= 0) {
      this.#cutPieces(lineEnd);
      this.#line(this.#scan, lineEnd);
      this.#scan = lineEnd + 1;
      lineEnd = text.indexOf('\n', this.#scan);
    }
    this.#searched = text.length;
    // A line begun at the margin after a blank one already closes the block above, before the line is complete.
    if (this.#afterBlank && !this.#fence && this.#scan < text.length && !/[ \t]/.test(text[this.#scan] as string)) {
      this.#cut(this.#scan);
    }
    this.#cutPieces(text.length);
    return { completed: this.#completed, open: this.#piece(text.length) };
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
    this.#openStart = 0;
    this.#openHead = '';
    this.#openMidLine = false;
    this.#scan = 0;
    this.#searched = 0;
    this.#fence = null;
    this.#afterBlank = false;
    this.#head = '';
    this.#previousLine = '';
  }

  /** Closes the block still being written where the next one starts. */
  #cut(start: number): void {
    if (start > this.#openStart) {
      this.#cutPieces(start);
      const block = this.#piece(start).trimEnd();
      if (block !== '') this.#add(block);
      this.#openStart = start;
      this.#openMidLine = false;
    }
    // The next block is no part of this one's code or table, even where a piece was cut at its start already.
    this.#openHead = '';
    this.#head = '';
  }

  /**
   * Hands on pieces of the block still being written while more than PIECE of it lies before `end`, which is the
   * end of the line starting at #scan (or of the text). Called before that line is read, so every line before it
   * lies within the piece already and #head is the head of a piece starting there.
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
      this.#add(piece);
      this.#openStart = at;
      this.#openHead = this.#head;
      // A piece ending in a run of one rule character shows a rule, and the one after it is read as it stands, so a
      // line of list markers still lists in its last piece.
      this.#openMidLine =
        this.#head === '' && this.#text[at - 1] !== '\n' && !RULE_LIKE.test(piece.slice(piece.lastIndexOf('\n') + 1));
    }
  }

  /** The piece from #openStart to `end`, with the head it carries. */
  #piece(end: number): string {
    const text = this.#text.slice(this.#openStart, end);
    return this.#openHead + (this.#openMidLine ? continuingLine(text) : text);
  }

  #add(piece: string): void {
    if (!this.#copied) this.#completed = this.#completed.slice();
    this.#copied = true;
    this.#completed.push(piece);
  }

  #line(start: number, end: number): void {
    const line = this.#text.slice(start, end);
    const fence = FENCE.exec(line);
    const previous = this.#previousLine;
    this.#previousLine = line;
    if (this.#fence) {
      const closing = fence?.[1];
      if (closing && closing[0] === this.#fence.char && closing.length >= this.#fence.length && line.trim() === closing) {
        this.#fence = null;
        this.#head = '';
      }
      return;
    }
    if (line.trim() === '') {
      this.#afterBlank = true;
      return;
    }
    if (this.#afterBlank && !/^[ \t]/.test(line)) this.#cut(start);
    this.#afterBlank = false;
    if (fence?.[1]) {
      this.#fence = { char: fence[1][0] as string, length: fence[1].length, line };
      this.#head = line.length < MAX_HEAD ? `${line}\n` : '';
    } else if (!this.#head && line.length < MAX_HEAD && previous.includes('|') && TABLE_DELIMITER.test(line)) {
      const head = `${previous}\n${line}\n`;
      this.#head = head.length < MAX_HEAD ? head : '';
    }
  }
}

/**
 * Definitions that a reference elsewhere in the answer may use (link references, footnotes) only resolve when the
 * whole answer is one document; such an answer is rendered whole once it is complete.
 */
export const hasDefinitions = (text: string): boolean => /^ {0,3}\[[^\]\n]+\]:/m.test(text);

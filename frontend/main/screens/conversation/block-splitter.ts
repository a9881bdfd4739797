// A streamed answer grows at its end only. Its Markdown is cut into blocks at blank lines, so the blocks already
// complete keep their text (the very same strings) and only the block still being written is parsed again as
// tokens arrive. The cutter goes on from where it stopped, so each token costs the same however long the answer.
//
// A block ends at a blank line followed by a line that starts at the margin, outside a fenced code block: an
// indented line after a blank one still belongs to the block above (a list item's next paragraph, a footnote's
// continuation), and a code fence keeps its blank lines.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export class BlockSplitter {
  #text = '';
  #completed: string[] = [];
  /** Where the block still being written starts. */
  #openStart = 0;
  /** Where the first line not yet read starts. */
  #scan = 0;
  #fence: { char: string; length: number } | null = null;
  #afterBlank = false;

  /** The blocks complete so far (the same array while none is added) and the block still being written. */
  update(text: string): { completed: readonly string[]; open: string } {
    if (!this.#continues(text)) this.#reset();
    this.#text = text;
    let lineEnd = text.indexOf('\n', this.#scan);
    while (lineEnd >= 0) {
      this.#line(this.#scan, lineEnd);
      this.#scan = lineEnd + 1;
      lineEnd = text.indexOf('\n', this.#scan);
    }
    // A line begun at the margin after a blank one already closes the block above, before the line is complete.
    if (this.#afterBlank && !this.#fence && this.#scan < text.length && !/[ \t]/.test(text[this.#scan] as string)) {
      this.#cut(this.#scan);
    }
    return { completed: this.#completed, open: text.slice(this.#openStart) };
  }

  /** Whether `text` is the text already read with more at its end; looks at a bounded piece, not the whole. */
  #continues(text: string): boolean {
    const known = this.#text;
    if (text.length < known.length) return false;
    const from = Math.max(0, this.#scan - 64);
    return text.slice(from, known.length) === known.slice(from);
  }

  #reset(): void {
    this.#text = '';
    this.#completed = [];
    this.#openStart = 0;
    this.#scan = 0;
    this.#fence = null;
    this.#afterBlank = false;
  }

  /** Closes the block still being written where the next one starts. */
  #cut(start: number): void {
    if (start <= this.#openStart) return;
    const block = this.#text.slice(this.#openStart, start).replace(/\s+$/, '');
    if (block !== '') this.#completed = [...this.#completed, block];
    this.#openStart = start;
  }

  #line(start: number, end: number): void {
    const line = this.#text.slice(start, end);
    const fence = FENCE.exec(line);
    if (this.#fence) {
      const closing = fence?.[1];
      if (closing && closing[0] === this.#fence.char && closing.length >= this.#fence.length && line.trim() === closing) {
        this.#fence = null;
      }
      return;
    }
    if (line.trim() === '') {
      this.#afterBlank = true;
      return;
    }
    if (this.#afterBlank && !/^[ \t]/.test(line)) this.#cut(start);
    this.#afterBlank = false;
    if (fence?.[1]) this.#fence = { char: fence[1][0] as string, length: fence[1].length };
  }
}

/**
 * Definitions that a reference elsewhere in the answer may use (link references, footnotes) only resolve when the
 * whole answer is one document; such an answer is rendered whole once it is complete.
 */
export const hasDefinitions = (text: string): boolean => /^ {0,3}\[[^\]\n]+\]:/m.test(text);

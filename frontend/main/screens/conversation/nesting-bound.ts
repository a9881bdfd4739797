// Markdown nests without limit, and its parser and renderer pay for depth far more than for length: a line of ten
// thousand "> " or "- " costs seconds to minutes to parse and then overflows the stack, and so do runs of emphasis
// or brackets nested as deep. Before an answer (or a piece of one) is parsed, every marker that would open a level
// beyond MAX_NESTING is escaped, so it shows as the plain character it is and everything around it renders as
// written.
//
// Depth is estimated from the text alone, in one pass, never below what the parser would build:
// - containers (quotes, list items) by the markers at the start of each line, and by its indentation, which can
//   carry a line into list items opened above it (each level of those takes at least two columns);
// - inline spans by the emphasis, strikethrough and bracket runs able to open a span, less those that close one,
//   counted per kind and reset at blank lines, past which no span reaches.
// Nothing is skipped as code: whether a stretch is code depends on the whole document, and a wrong guess would let
// unbounded nesting through. A code line only changes once a quite unusual depth is reached.

export const MAX_NESTING = 32;

const OTHER = 0;
const SPACE = 1;
const PUNCTUATION = 2;

/** Characters classed as the parser classes them around an emphasis run. */
function kindOf(char: string | undefined): number {
  if (char === undefined || /\s/u.test(char)) return SPACE;
  return /\p{P}|\p{S}/u.test(char) ? PUNCTUATION : OTHER;
}

/** The length of a container marker at `at` ("> ", "- ", "1. "), or 0. */
function markerLength(line: string, at: number): number {
  const char = line[at];
  if (char === '>') return 1;
  let end = at;
  if (char === '-' || char === '+' || char === '*') end = at + 1;
  else {
    while (end - at < 9 && line[end] !== undefined && line[end]! >= '0' && line[end]! <= '9') end += 1;
    if (end === at || (line[end] !== '.' && line[end] !== ')')) return 0;
    end += 1;
  }
  const next = line[end];
  return next === undefined || next === ' ' || next === '\t' ? end - at : 0;
}

const THEMATIC_BREAK = /^([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
/** Lines as the parser reads them: ended by a CR, an LF or a CR LF, blank with spaces and tabs alone. */
const LINE_END = /\r\n?|\n/g;
const BLANK = /^[ \t]*$/;

/** Counts of inline runs still open in the current paragraph, by kind. */
type OpenRuns = Record<'*' | '_' | '~' | '[', number>;

const openTotal = (open: OpenRuns) => open['*'] + open._ + open['~'] + open['['];

/** `text` with every marker beyond `limit` levels escaped; the very same string when there is none. */
export function boundNesting(text: string, limit = MAX_NESTING): string {
  return withEscapes(text, nestingEscapes(text, limit));
}

/** `text` with a backslash before each of the characters at `escapes` (ascending). */
export function withEscapes(text: string, escapes: readonly number[]): string {
  if (escapes.length === 0) return text;
  const parts: string[] = [];
  let from = 0;
  for (const at of escapes) {
    parts.push(text.slice(from, at), '\\');
    from = at;
  }
  parts.push(text.slice(from));
  return parts.join('');
}

/** Where `boundNesting` puts its escapes: before these characters of `text`, in ascending order. */
export function nestingEscapes(text: string, limit = MAX_NESTING): number[] {
  const escapes: number[] = [];
  let open: OpenRuns = { '*': 0, _: 0, '~': 0, '[': 0 };
  let lineStart = 0;
  while (lineStart <= text.length) {
    LINE_END.lastIndex = lineStart;
    const ending = LINE_END.exec(text);
    const lineEnd = ending ? ending.index : text.length;
    const line = text.slice(lineStart, lineEnd);
    if (BLANK.test(line)) {
      open = { '*': 0, _: 0, '~': 0, '[': 0 };
    } else {
      const content = boundContainers(line, limit, (at) => escapes.push(lineStart + at));
      boundInline(line, content, open, limit, (at) => escapes.push(lineStart + at));
    }
    lineStart = ending ? lineEnd + ending[0].length : lineEnd + 1;
  }
  return escapes;
}

/**
 * A piece cut from the middle of a line, as text that goes on the line: what would open a block at a line's start
 * (a list or quote marker, a heading, a fence, a rule) is escaped, and leading blanks, which a paragraph drops
 * anyway, go. Else a line of ten thousand "1. " cut into pieces opens the full nesting bound again in every piece.
 */
export function continuingLine(piece: string): string {
  const start = piece.search(/\S/);
  if (start < 0) return piece;
  const rest = piece.slice(start);
  const length = markerLength(rest, 0);
  const at = length > 0 ? length - 1 : /^[#`~<|=*_+-]/.test(rest) ? 0 : -1;
  return at < 0 ? rest : `${rest.slice(0, at)}\\${rest.slice(at)}`;
}

/** Escapes the first container marker past the limit; answers where the line's content starts. */
function boundContainers(line: string, limit: number, escape: (at: number) => void): number {
  let depth = 0;
  let at = 0;
  for (;;) {
    let columns = 0;
    for (; line[at] === ' ' || line[at] === '\t'; at += 1) columns += line[at] === '\t' ? 4 - (columns % 4) : 1;
    depth += columns >> 1;
    const length = markerLength(line, at);
    if (length === 0) return at;
    if (depth + 1 > limit) {
      // A rule of dashes or stars opens nothing, however many there are.
      if (!THEMATIC_BREAK.test(line.slice(at))) escape(at + length - 1);
      return at;
    }
    depth += 1;
    at += length;
  }
}

/** Escapes the emphasis, strikethrough and bracket runs that would open a span past the limit. */
function boundInline(line: string, from: number, open: OpenRuns, limit: number, escape: (at: number) => void): void {
  const special = /[\\*_~[\]]/g;
  special.lastIndex = from;
  for (let found = special.exec(line); found; found = special.exec(line)) {
    const at = found.index;
    const char = line[at] as '\\' | '*' | '_' | '~' | '[' | ']';
    if (char === '\\') {
      special.lastIndex = at + 2;
      continue;
    }
    if (char === ']') {
      if (open['['] > 0) open['['] -= 1;
      continue;
    }
    if (char === '[') {
      if (openTotal(open) + 1 > limit) escape(at);
      else open['['] += 1;
      continue;
    }
    let end = at + 1;
    while (line[end] === char) end += 1;
    special.lastIndex = end;
    const size = end - at;
    // Three tildes or more are plain text, never strikethrough.
    if (char === '~' && size > 2) continue;
    const before = at === from ? SPACE : kindOf(line[at - 1]);
    const after = kindOf(line[end]);
    const tildeBefore = line[at - 1] === '~' && char !== '~';
    const tildeAfter = line[end] === '~' && char !== '~';
    const leftFlanking = after === OTHER || (after === PUNCTUATION && before !== OTHER) || tildeAfter;
    const rightFlanking = before === OTHER || (before === PUNCTUATION && after !== OTHER) || tildeBefore;
    const opens = char === '_' ? leftFlanking && (before !== OTHER || !rightFlanking) : leftFlanking;
    const closes = char === '_' ? rightFlanking && (after !== OTHER || !leftFlanking) : rightFlanking;
    // A run that may open is counted as opening, even when it may also close: never below the parser's depth.
    if (opens) {
      if (openTotal(open) + size > limit) for (let i = at; i < end; i += 1) escape(i);
      else open[char] += size;
    } else if (closes) {
      open[char] = Math.max(0, open[char] - size);
    }
  }
}

// Answers as GitHub Flavored Markdown: tables, strikethrough, task lists, autolinks, footnotes. No raw HTML is
// rendered, addresses pass the library's own sanitiser (no javascript: or data:), links leave through the user's
// browser, and pictures named in an answer are never loaded (an address in an answer could carry what the page
// read to whoever serves the picture): their text is shown instead, linked when the address is https.
//
// An answer is cut into pieces of bounded length (see block-splitter.ts) and each piece is parsed once, with its
// nesting bounded (nesting-bound.ts): the text's cost stays in proportion to its length whatever it holds. A render
// parses new pieces for a few milliseconds only and leaves the rest to a task of its own after it, so a long answer
// arriving at once, or opened from the list, appears in slices while the page keeps answering the user.
import { Fragment, memo, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { BlockSplitter, hasDefinitions, PIECE } from './block-splitter';
import { boundNesting } from './nesting-bound';
import { OutsideLink } from './outside-link';

const PLUGINS = [remarkGfm];

const COMPONENTS: Components = {
  // A task list's boxes show the state the answer gave; they are not for ticking.
  input: ({ type, checked }) =>
    type === 'checkbox' ? (
      <input type="checkbox" checked={checked === true} disabled aria-label={checked ? 'Item concluído' : 'Item pendente'} />
    ) : null,
  a: ({ href, children }) => <OutsideLink href={href}>{children}</OutsideLink>,
  img: ({ alt, src }) => {
    const label = alt?.trim() ? `[imagem: ${alt.trim()}]` : '[imagem]';
    return (
      <OutsideLink className="qm-md-image" href={typeof src === 'string' ? src : null}>
        {label}
      </OutsideLink>
    );
  },
};

/** A piece as React elements. Text the parser still fails on is shown as it is rather than failing the view. */
function renderPiece(text: string): ReactNode {
  try {
    return Markdown({ children: boundNesting(text), remarkPlugins: PLUGINS, components: COMPONENTS, skipHtml: true });
  } catch {
    return <p>{text}</p>;
  }
}

const Whole = memo(function Whole({ text }: { text: string }) {
  return renderPiece(text);
});

/** The longest answer rendered whole, as one document, for its definitions. */
const WHOLE_LIMIT = 4 * PIECE;
/** How long a render parses new pieces before leaving the rest to the next slice. */
const SLICE_MS = 8;
/**
 * Parsed pieces are kept in groups of this many, so a render lists the groups and the one group still filling.
 * Keys follow the pieces' places, so a piece keeps its elements as it completes and as its group fills.
 */
const GROUP = 32;

/** The pieces of one answer parsed so far, as elements kept from render to render. */
class AnswerPieces {
  #splitter = new BlockSplitter();
  /** The pieces parsed, and their elements. */
  #sources: string[] = [];
  #parsed: ReactNode[] = [];
  #groups: ReactNode[] = [];
  #open: { text: string; node: ReactNode } = { text: '', node: null };

  /**
   * The elements for `text`: the pieces parsed before, more parsed until `deadline` (one at least), and the piece
   * still being written once every complete one is in. `pending` when complete pieces wait for a later slice.
   */
  show(text: string, deadline: number): { nodes: ReactNode[]; pending: boolean } {
    const { completed, open } = this.#splitter.update(text);
    if (completed.length < this.#sources.length || this.#sources.some((source, index) => completed[index] !== source)) {
      this.#sources = [];
      this.#parsed = [];
      this.#groups = [];
    }
    let first = true;
    while (this.#parsed.length < completed.length && (first || performance.now() < deadline)) {
      first = false;
      const index = this.#parsed.length;
      const source = completed[index] as string;
      this.#sources.push(source);
      this.#parsed.push(<Fragment key={index}>{renderPiece(source)}</Fragment>);
      if (this.#parsed.length % GROUP === 0) {
        const group = this.#groups.length;
        this.#groups.push(<Fragment key={group}>{this.#parsed.slice(group * GROUP)}</Fragment>);
      }
    }
    const pending = this.#parsed.length < completed.length;
    const rest = this.#parsed.slice(this.#groups.length * GROUP);
    if (!pending && open.trim() !== '') {
      if (open !== this.#open.text) this.#open = { text: open, node: renderPiece(open) };
      rest.push(<Fragment key={completed.length}>{this.#open.node}</Fragment>);
    }
    return { nodes: [...this.#groups, <Fragment key={this.#groups.length}>{rest}</Fragment>], pending };
  }
}

/** Runs `then` in a task of its own, so input and painting waiting before it come first; answers its cancel. */
function nextTask(then: () => void): () => void {
  const channel = new MessageChannel();
  channel.port1.onmessage = then;
  channel.port2.postMessage(null);
  return () => channel.port1.close();
}

/** The box `element` scrolls in, with its scroll position, when it is scrolled to its end. */
function scrolledToEnd(element: Element | null): { box: Element; top: number } | null {
  for (let box = element?.parentElement ?? null; box; box = box.parentElement) {
    if (!/auto|scroll/.test(getComputedStyle(box).overflowY)) continue;
    return box.scrollHeight - box.scrollTop - box.clientHeight < 2 ? { box, top: box.scrollTop } : null;
  }
  return null;
}

export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const pieces = useRef<AnswerPieces | null>(null);
  const element = useRef<HTMLDivElement>(null);
  // A view at its end when the slices began is taken to the end once they are all in, unless it was scrolled since
  // (null: it was not at its end). Looked at only then: reading the layout after every slice would lay the page out
  // once more for each.
  const follow = useRef<{ box: Element; top: number } | null | undefined>(undefined);
  const [, nextSlice] = useState(0);
  let shown: ReactNode;
  let pending = false;
  if (!streaming && text.length <= WHOLE_LIMIT && hasDefinitions(text)) {
    shown = <Whole text={text} />;
  } else {
    pieces.current ??= new AnswerPieces();
    ({ nodes: shown, pending } = pieces.current.show(text, performance.now() + SLICE_MS));
  }
  // Scheduled as the slice is committed, and the next one drawn at once in its task: a slice costs one task.
  useLayoutEffect(() => {
    if (!pending) {
      const end = follow.current;
      follow.current = undefined;
      if (end && end.box.scrollTop === end.top) end.box.scrollTop = end.box.scrollHeight;
      return undefined;
    }
    return nextTask(() => {
      if (follow.current === undefined) follow.current = scrolledToEnd(element.current);
      flushSync(() => nextSlice((slice) => slice + 1));
    });
  });
  return (
    <div className="qm-markdown" ref={element}>
      {shown}
    </div>
  );
}

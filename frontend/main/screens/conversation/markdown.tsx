// Answers as GitHub Flavored Markdown: tables, strikethrough, task lists, autolinks, footnotes. No raw HTML is
// rendered, addresses pass the library's own sanitiser (no javascript: or data:), links leave through the user's
// browser, and pictures named in an answer are never loaded (an address in an answer could carry what the page
// read to whoever serves the picture): their text is shown instead, linked when the address is https.
//
// While an answer streams, the blocks already complete are rendered once and kept; only the last block is parsed
// again as tokens come (see block-splitter.ts).
import { memo, useRef } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { BlockSplitter, hasDefinitions } from './block-splitter';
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

const Block = memo(function Block({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={PLUGINS} components={COMPONENTS} skipHtml>
      {text}
    </ReactMarkdown>
  );
});

/**
 * Complete blocks are kept in groups of this many, so a frame renders the list of groups and the one group still
 * filling. Keys follow the blocks' places, so a block keeps its component as it completes and as its group fills.
 */
const GROUP = 32;

const BlockGroup = memo(function BlockGroup({ blocks, open = '' }: { blocks: readonly string[]; open?: string }) {
  const shown = open === '' ? blocks : [...blocks, open];
  return shown.map((text, index) => <Block key={index} text={text} />);
});

/** The complete blocks as full groups that never change (the same arrays from frame to frame) and the rest. */
class BlockGroups {
  #full: (readonly string[])[] = [];
  #first: string | undefined;

  update(completed: readonly string[]): { full: readonly (readonly string[])[]; rest: readonly string[] } {
    if (completed[0] !== this.#first || completed.length < this.#full.length * GROUP) {
      this.#full = [];
      this.#first = completed[0];
    }
    while ((this.#full.length + 1) * GROUP <= completed.length) {
      const start = this.#full.length * GROUP;
      this.#full = [...this.#full, completed.slice(start, start + GROUP)];
    }
    return { full: this.#full, rest: completed.slice(this.#full.length * GROUP) };
  }
}

export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const cut = useRef<{ splitter: BlockSplitter; groups: BlockGroups } | null>(null);
  if (!streaming && hasDefinitions(text)) return <Block text={text} />;
  cut.current ??= { splitter: new BlockSplitter(), groups: new BlockGroups() };
  const { completed, open } = cut.current.splitter.update(text);
  const { full, rest } = cut.current.groups.update(completed);
  return [
    ...full.map((blocks, index) => <BlockGroup key={index} blocks={blocks} />),
    <BlockGroup key={full.length} blocks={rest} open={open} />,
  ];
}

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

const CompletedBlocks = memo(function CompletedBlocks({ blocks }: { blocks: readonly string[] }) {
  return blocks.map((text, index) => <Block key={index} text={text} />);
});

export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const splitter = useRef<BlockSplitter | null>(null);
  if (!streaming && hasDefinitions(text)) return <Block text={text} />;
  splitter.current ??= new BlockSplitter();
  const { completed, open } = splitter.current.update(text);
  return (
    <>
      <CompletedBlocks blocks={completed} />
      {open !== '' && <Block text={open} />}
    </>
  );
}

// An answer parsed whole into the tree of elements it is drawn from, by react-markdown's own processor (GitHub
// Flavored Markdown; raw HTML kept as raw nodes, which the drawing skips), so nothing differs from drawing the text
// at once. Long answers are parsed so in a worker (markdown-tree.worker.ts), where the cost of a long paragraph or
// table never holds up the page.
//
// The tree is answered by its top-level blocks, each with where it starts in the text, so the view can tell whether
// the blocks it cut the text into while it streamed are the blocks of the whole text; and whether the text holds a
// definition (a link reference's or a footnote's), whose uses only resolve in the whole text.

import type { Nodes, Root as HastRoot, RootContent } from 'hast';
import type { Root as MdastRoot, RootContent as MdastContent } from 'mdast';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { nestingEscapes, withEscapes } from './nesting-bound';

/** A top-level block of a parsed answer: where it starts in the answer's text, and its elements. */
export interface TreeBlock {
  start: number;
  nodes: RootContent[];
}

/** The id the worker's warming text is sent with: it is parsed over and over, unanswered, until a text to answer comes. */
export const WARMING_ID = -1;
/** The id the worker answers with once its script has loaded, so the page knows what starting a worker costs. */
export const READY_ID = -2;

export interface ParsedAnswer {
  blocks: TreeBlock[];
  definitions: boolean;
}

/**
 * A parsed answer as the page receives it: each block's nodes as JSON text, read only when the block is drawn. Copying
 * text from the worker costs next to nothing, where copying the tree builds all of it on the page in one task (a
 * quarter of a second for a table of 60 KB on a busy machine), also for an answer no longer on screen.
 */
export interface PackedAnswer {
  blocks: PackedBlock[];
  definitions: boolean;
}

export interface PackedBlock {
  start: number;
  /** The block's nodes (TreeBlock's), as JSON. */
  packed: string;
}

export const pack = ({ blocks, definitions }: ParsedAnswer): PackedAnswer => ({
  blocks: blocks.map(({ start, nodes }) => ({ start, packed: JSON.stringify(nodes) })),
  definitions,
});

export const unpack = (blocks: readonly PackedBlock[]): RootContent[] => blocks.flatMap((block) => JSON.parse(block.packed) as RootContent[]);

const holdsDefinitions = (nodes: readonly MdastContent[]): boolean =>
  nodes.some(
    (node) =>
      node.type === 'definition' ||
      node.type === 'footnoteDefinition' ||
      ((node.type === 'blockquote' || node.type === 'list' || node.type === 'listItem') && holdsDefinitions(node.children)),
  );

/** Drops where each node stood in the text: the tree is smaller to send, and the drawing does not read it. */
function withoutPositions(node: Nodes): void {
  delete node.position;
  if ('children' in node) for (const child of node.children) withoutPositions(child);
}

/** `text` parsed with its nesting bounded, as the view draws it. */
export function parseAnswer(text: string): ParsedAnswer {
  const escapes = nestingEscapes(text);
  let definitions = false;
  let tree: HastRoot = { type: 'root', children: [] };
  Markdown({
    children: withEscapes(text, escapes),
    remarkPlugins: [remarkGfm, () => (document: MdastRoot) => void (definitions = holdsDefinitions(document.children))],
    // The tree is taken here, and an empty one left to react-markdown, which would otherwise make elements of it.
    rehypePlugins: [
      () => (elements: HastRoot) => {
        tree = elements;
        return { type: 'root', children: [] } satisfies HastRoot;
      },
    ],
  });
  // Offsets in the bounded text, read back to the answer's own: the escapes before an offset are taken off it.
  let before = 0;
  const original = (offset: number) => {
    while (before < escapes.length && (escapes[before] as number) + before < offset) before += 1;
    return offset - before;
  };
  const blocks: TreeBlock[] = [];
  for (const node of tree.children) {
    const offset = node.position?.start.offset;
    withoutPositions(node);
    if (offset !== undefined) blocks.push({ start: original(offset), nodes: [node] });
    // The line breaks set between blocks draw nothing; what else stands on its own (the footnotes, gathered at the
    // end) goes with the block before it.
    else if (node.type === 'text' && node.value.trim() === '') continue;
    else if (blocks.length > 0) blocks.at(-1)?.nodes.push(node);
    else blocks.push({ start: 0, nodes: [node] });
  }
  return { blocks, definitions };
}

// How an answer's Markdown becomes elements: GitHub Flavored Markdown (tables, strikethrough, task lists, autolinks,
// footnotes). No raw HTML is rendered, addresses pass the library's own sanitiser (no javascript: or data:), links
// leave through the user's browser, and pictures named in an answer are never loaded (an address in an answer could
// carry what the page read to whoever serves the picture): their text is shown instead, linked when the address is
// https.
//
// A text is drawn here at once (drawText); a tree parsed apart (markdown-tree.ts) goes through react-markdown's own
// last step (drawNodes), the same as for a text, so both draw alike. A long tree is drawn a slice at a time
// (TreeDrawing): its short parts at once, a long list or quote an item at a time, the rows of a long table in groups
// that double in size (a table's columns are as wide as its widest cells, so each group added lays all of the table
// out again: doubling keeps that to twice the table's own layout), and the text of a very long paragraph or code
// block in runs of about PIECE, each a box of its own that the browser lays out only near the view (a paragraph of
// megabytes laid out at once holds the page for seconds). A drawing made while what it replaces stays in view is made
// hidden in its place (hiddenNode), laid out but shown nowhere, in steps of a bounded number of nodes, so showing it
// once whole costs the page little: showing the same elements, laid out already.
import { cloneElement, Fragment, isValidElement, type ReactElement, type ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import type { Element, ElementContent, Root, RootContent } from 'hast';
import { PIECE } from './block-splitter';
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

/** A text as elements, parsed here with its nesting bounded. Text the parser still fails on is shown as it is. */
export function drawText(text: string): ReactNode {
  try {
    return Markdown({ children: boundNesting(text), remarkPlugins: PLUGINS, components: COMPONENTS, skipHtml: true });
  } catch {
    return <p>{text}</p>;
  }
}

/** Nodes of a parsed tree as elements, by react-markdown's last step: the tree takes the place of an empty text's. */
export function drawNodes(nodes: readonly RootContent[]): ReactNode {
  const tree = () => (): Root => ({ type: 'root', children: [...nodes] });
  return Markdown({ children: '', rehypePlugins: [tree], components: COMPONENTS, skipHtml: true });
}

/**
 * Drawing costs by the nodes drawn, laying out by the text: a part of a tree with up to MANY_NODES nodes and
 * LONG_TEXT characters is drawn in one go (a quote nested thirty levels deep around a long line is drawn at once).
 */
const MANY_NODES = 1024;
/** Text directly in one element beyond this is drawn in runs of about PIECE. */
const LONG_TEXT = 8 * PIECE;
/** Elements whose children may be drawn a few at a time: none drawn by a component of the view. */
const SPLIT = new Set(['blockquote', 'ul', 'ol', 'li', 'p', 'pre', 'code', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'section', 'table', 'tbody']);
/** Elements whose line breaks between children are dropped, as react-markdown drops them: a table holds no text. */
const TABLE_PARTS = new Set(['table', 'thead', 'tbody', 'tfoot', 'tr']);
/** The rows of a long table's first group; each group after the second is twice the one before. */
const FIRST_ROWS = 64;
/**
 * The nodes a step of a hidden drawing adds at most (past its first part): the page makes their elements and lays them
 * out after the step, in the same task, which the step's deadline does not see.
 */
const HIDDEN_STEP_NODES = 2 * MANY_NODES;
/** Elements that stand as blocks of their own among a long text's runs. */
const BLOCKS = new Set([...SPLIT, 'table', 'hr', 'div']);
BLOCKS.delete('code');

type Node = RootContent | ElementContent;

/** A part of a tree drawn in one go (nodes, or a run of a long text), or an element drawn a part at a time. */
type Unit =
  | { kind: 'nodes' | 'run'; nodes: Node[]; size: number; drawn?: ReactNode }
  | { kind: 'element'; element: Element; units: Unit[]; size: number; shell?: ReactElement | null; drawn?: ReactNode };

/** The nodes in a part of a tree, and the characters of its text. */
interface Size {
  nodes: number;
  text: number;
}

/** Nodes gathered into one unit of `units` until they are `enough`. */
class Gathering {
  #nodes: Node[] = [];
  size: Size = { nodes: 0, text: 0 };

  constructor(
    readonly kind: 'nodes' | 'run',
    readonly units: Unit[],
    readonly enough: (size: Size) => boolean,
  ) {}

  add(node: Node, size: Size): void {
    this.#nodes.push(node);
    this.size = { nodes: this.size.nodes + size.nodes, text: this.size.text + size.text };
    if (this.enough(this.size)) this.close();
  }

  /** Makes the nodes gathered so far a unit. */
  close(): void {
    if (this.#nodes.length > 0) this.units.push({ kind: this.kind, nodes: this.#nodes, size: this.size.nodes });
    this.#nodes = [];
    this.size = { nodes: 0, text: 0 };
  }
}

const isBlock = (node: Node) => node.type === 'element' && BLOCKS.has(node.tagName);

class Planner {
  #sizes = new Map<Node, Size>();

  /** Whether the drawing's steps are bounded: its table rows then come in groups of FIRST_ROWS, so a step stops in time. */
  constructor(readonly bounded: boolean) {}

  size(node: Node): Size {
    if (node.type !== 'element') return { nodes: 1, text: 'value' in node ? node.value.length : 0 };
    let size = this.#sizes.get(node);
    if (size === undefined) {
      size = { nodes: 1, text: 0 };
      for (const child of node.children) {
        const inner = this.size(child);
        size.nodes += inner.nodes;
        size.text += inner.text;
      }
      this.#sizes.set(node, size);
    }
    return size;
  }

  units(nodes: readonly Node[]): Unit[] {
    const run = new Gathering('nodes', [], (size) => size.nodes >= MANY_NODES / 4 || size.text >= LONG_TEXT / 4);
    for (const node of nodes) {
      const size = this.size(node);
      if ((size.nodes > MANY_NODES || size.text > LONG_TEXT) && node.type === 'element' && SPLIT.has(node.tagName)) {
        run.close();
        run.units.push(this.element(node));
      } else {
        run.add(node, size);
      }
    }
    run.close();
    return run.units;
  }

  element(element: Element): Unit {
    if (TABLE_PARTS.has(element.tagName)) {
      const children = element.children.filter((child) => child.type !== 'text' || child.value.trim() !== '');
      const units = element.tagName === 'tbody' ? this.rows(children) : this.units(children);
      return { kind: 'element', element, units, size: this.size(element).nodes };
    }
    let inline = 0;
    for (const child of element.children) if (!isBlock(child)) inline += this.size(child).text;
    const units = inline > LONG_TEXT ? this.runs(element) : this.units(element.children);
    return { kind: 'element', element, units, size: this.size(element).nodes };
  }

  /** A long table's rows in groups that double in size (of FIRST_ROWS each where the drawing's steps are bounded). */
  rows(rows: readonly Node[]): Unit[] {
    const units: Unit[] = [];
    const growth = this.bounded ? 1 : 2;
    for (let at = 0, size = FIRST_ROWS; at < rows.length; at += size, size *= units.length > 1 ? growth : 1) {
      const nodes = rows.slice(at, at + size);
      units.push({ kind: 'nodes', nodes, size: nodes.reduce((sum, row) => sum + this.size(row).nodes, 0) });
    }
    return units;
  }

  /** A long text's units: runs of about PIECE of its text and inline elements, its blocks apart. */
  runs(element: Element): Unit[] {
    // Code is cut after a line, prose after a blank, so each run ends where a line may end anyway.
    const breaks = element.tagName === 'code' ? '\n' : ' ';
    const run = new Gathering('run', [], (size) => size.text >= PIECE);
    for (const node of element.children) {
      if (isBlock(node)) {
        run.close();
        run.units.push(...this.units([node]));
        continue;
      }
      if (node.type !== 'text') {
        const size = this.size(node);
        // A long element within the text (the code of a long code block) is drawn in runs of its own.
        if (node.type === 'element' && SPLIT.has(node.tagName) && (size.text > LONG_TEXT || size.nodes > MANY_NODES)) {
          run.close();
          run.units.push(this.element(node));
        } else {
          run.add(node, size);
        }
        continue;
      }
      if (node.value.length > PIECE - run.size.text) run.close();
      let from = 0;
      while (node.value.length - from > PIECE) {
        const limit = from + PIECE;
        // Looked for in the run's second half only: searching back from its end through a text without a break
        // would read all of the text before it, for every run (seconds for a line of megabytes).
        const half = from + PIECE / 2;
        const blank = node.value.slice(half, limit).lastIndexOf(breaks);
        let at = blank >= 0 ? half + blank + 1 : limit;
        if (at === limit && /[\uD800-\uDBFF]/.test(node.value[at - 1] as string)) at -= 1;
        run.add({ type: 'text', value: node.value.slice(from, at) }, { nodes: 1, text: at - from });
        run.close();
        from = at;
      }
      if (from < node.value.length) run.add(from === 0 ? node : { type: 'text', value: node.value.slice(from) }, { nodes: 1, text: node.value.length - from });
    }
    run.close();
    return run.units;
  }
}

/** The element an element node is drawn as, without its children; null where it is not one plain element. */
function shellOf(element: Element): ReactElement | null {
  const drawn = drawNodes([{ ...element, children: [] }]);
  const shell = isValidElement<{ children?: ReactNode }>(drawn) ? drawn.props.children : null;
  return isValidElement(shell) ? shell : null;
}

/**
 * Draws `units` while `more` allows (it is asked before each unit, with the nodes the unit holds beyond its own
 * element); answers what is drawn and whether it is all.
 */
function drawUnits(units: readonly Unit[], more: (size: number) => boolean): { nodes: ReactNode[]; complete: boolean } {
  const nodes: ReactNode[] = [];
  for (const [index, unit] of units.entries()) {
    if (unit.drawn === undefined) {
      if (unit.kind === 'element') {
        if (unit.shell === undefined) unit.shell = shellOf(unit.element);
        const { shell } = unit;
        if (shell) {
          const inner = drawUnits(unit.units, more);
          const element = cloneElement(shell, { key: index }, inner.nodes);
          if (!inner.complete) return { nodes: [...nodes, element], complete: false };
          unit.drawn = element;
        } else {
          if (!more(unit.size)) return { nodes, complete: false };
          unit.drawn = <Fragment key={index}>{drawNodes([unit.element])}</Fragment>;
        }
      } else {
        if (!more(unit.size)) return { nodes, complete: false };
        const drawn = drawNodes(unit.nodes as RootContent[]);
        unit.drawn = <Fragment key={index}>{unit.kind === 'run' ? <span className="qm-md-run">{drawn}</span> : drawn}</Fragment>;
      }
    }
    nodes.push(unit.drawn);
  }
  return { nodes, complete: true };
}

/** A drawing made a slice at a time: each step draws one part at least, and more until its deadline. */
export interface Drawing {
  step(deadline: number): void;
  readonly complete: boolean;
  readonly node: ReactNode;
}

/** Nodes of a parsed tree, drawn a slice at a time. */
export class TreeDrawing implements Drawing {
  #units: Unit[];
  node: ReactNode = null;
  complete = false;

  /**
   * `bounded`: a step adds up to HIDDEN_STEP_NODES nodes, a table's rows in groups of FIRST_ROWS, so the page makes
   * (and lays out) its elements a slice at a time. For a drawing made hidden (hiddenNode), while what it takes the
   * place of stays in view, and shown once whole: shown only then, all of its elements would be made in the one task
   * that shows it. And for one out of view, whose layout waits for the view: a group of rows doubling in size would be
   * made in one task however long it takes.
   */
  constructor(
    nodes: readonly RootContent[],
    readonly bounded = false,
  ) {
    this.#units = new Planner(bounded).units(nodes);
  }

  step(deadline: number): void {
    let first = true;
    let drawn = 0;
    const more = (size: number) => {
      const may = first || (performance.now() < deadline && (!this.bounded || drawn + size <= HIDDEN_STEP_NODES));
      first = false;
      if (may) drawn += size;
      return may;
    };
    const { nodes, complete } = drawUnits(this.#units, more);
    this.node = nodes;
    this.complete = complete;
  }
}

/** A text drawn at once. */
export class TextDrawing implements Drawing {
  node: ReactNode = null;
  complete = false;

  constructor(readonly text: string) {}

  step(): void {
    this.node = drawText(this.text);
    this.complete = true;
  }
}

const hiddenNodes = new WeakMap<object, ReactNode>();
/** What hiddenNode answers where a part cannot be hidden. */
const VISIBLE = Symbol('visible');

/**
 * `node` with each of its elements at the top hidden: the same elements, keys and places, so that the elements the
 * page made for it while hidden are the ones it shows once `node` takes its place. Undefined where a part of it
 * cannot be hidden (text other than blanks, or an element drawn by a component).
 */
export function hiddenNode(node: ReactNode): ReactNode | undefined {
  const made = hide(node);
  return made === VISIBLE ? undefined : made;
}

function hide(node: ReactNode): ReactNode | typeof VISIBLE {
  if (node === null || node === undefined || typeof node === 'boolean') return node;
  // The line ends react-markdown leaves between blocks show nothing.
  if (typeof node === 'string') return node.trim() === '' ? node : VISIBLE;
  if (typeof node !== 'object') return VISIBLE;
  const known = hiddenNodes.get(node);
  if (known !== undefined) return known;
  let made: ReactNode;
  if (Array.isArray(node)) {
    const members: ReactNode[] = [];
    for (const member of node as ReactNode[]) {
      const hidden = hide(member);
      if (hidden === VISIBLE) return VISIBLE;
      members.push(hidden);
    }
    made = members;
  } else if (!isValidElement<{ children?: ReactNode }>(node)) {
    return VISIBLE;
  } else if (node.type === Fragment) {
    const children = hide(node.props.children);
    if (children === VISIBLE) return VISIBLE;
    made = cloneElement(node, { children });
  } else if (typeof node.type === 'string') {
    made = cloneElement(node as ReactElement<{ hidden?: boolean }>, { hidden: true });
  } else {
    return VISIBLE;
  }
  hiddenNodes.set(node, made);
  return made;
}

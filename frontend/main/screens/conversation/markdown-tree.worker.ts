// Parses long answers away from the page (markdown-tree.ts), so that however long a paragraph or a table takes to
// parse, the page goes on taking clicks meanwhile.
import { parseAnswer, type ParsedAnswer } from './markdown-tree';

export interface TreeAsked {
  id: number;
  text: string;
}

export interface TreeAnswered {
  id: number;
  /** Null for a text the parser failed on: the view shows it as it is. */
  parsed: ParsedAnswer | null;
}

interface WorkerScope {
  onmessage: ((event: MessageEvent<TreeAsked>) => void) | null;
  postMessage(message: TreeAnswered): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = ({ data: { id, text } }) => {
  let parsed: ParsedAnswer | null = null;
  try {
    parsed = parseAnswer(text);
  } catch {
    // Left null: the text is shown as it is.
  }
  scope.postMessage({ id, parsed });
};

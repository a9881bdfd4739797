// A scrolling list of rows of one height that puts in the document only the rows in view (and a few around them),
// so a list of thousands of entries (meetings, documents, conversations) opens as fast as a short one. What the
// box shows before and after the rows (column heads, a drop zone) scrolls with them.
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import './windowed-list.css';

const OVERSCAN = 6;

/** The first and last (exclusive) row to draw for a viewport of `height` pixels, `top` pixels into the rows. */
export function visibleRange(count: number, rowHeight: number, top: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / rowHeight) + OVERSCAN);
  return [first, Math.max(first, last)];
}

export function WindowedList<T>({
  items,
  rowHeight,
  label,
  className,
  renderRow,
  keyOf,
  before,
  after,
}: {
  items: readonly T[];
  rowHeight: number;
  label: string;
  className?: string;
  renderRow: (item: T, index: number) => ReactNode;
  keyOf: (item: T) => string;
  before?: ReactNode;
  after?: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  // Until the box is measured, a screenful is a guess; a tall window simply draws a few rows more at first.
  const [view, setView] = useState({ top: 0, height: 900 });

  const measure = useCallback(() => {
    const element = box.current;
    if (!element) return;
    const top = element.scrollTop - (list.current?.offsetTop ?? 0);
    const height = element.clientHeight || 900;
    setView((shown) => (shown.top === top && shown.height === height ? shown : { top, height }));
  }, []);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [measure]);
  // What comes before the rows can change height (an upload starts), which moves them: measured after each render.
  useLayoutEffect(measure);

  const [first, last] = visibleRange(items.length, rowHeight, view.top, view.height);
  const rows: ReactNode[] = [];
  for (let index = first; index < last; index += 1) {
    const item = items[index] as T;
    rows.push(
      <li
        key={keyOf(item)}
        className="qm-window-row"
        style={{ top: index * rowHeight, height: rowHeight }}
        aria-setsize={items.length}
        aria-posinset={index + 1}
      >
        {renderRow(item, index)}
      </li>,
    );
  }
  return (
    <div ref={box} className={`qm-window ${className ?? ''}`.trim()} onScroll={measure}>
      {before}
      <ul ref={list} aria-label={label} className="qm-window-rows" style={{ height: items.length * rowHeight }}>
        {rows}
      </ul>
      {after}
    </div>
  );
}

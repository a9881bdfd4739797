// A scrolling list of rows of one height that puts in the document only the rows in view (and a few around them),
// so a library of thousands of meetings opens as fast as a short one.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

const OVERSCAN = 6;

/** The first and last (exclusive) row to draw for a viewport of `height` pixels scrolled to `top`. */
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
}: {
  items: readonly T[];
  rowHeight: number;
  label: string;
  className?: string;
  renderRow: (item: T, index: number) => ReactNode;
  keyOf: (item: T) => string;
}) {
  const box = useRef<HTMLDivElement>(null);
  // Until the box is measured, a screenful is a guess; a tall window simply draws a few rows more at first.
  const [view, setView] = useState({ top: 0, height: 900 });

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight || 900 });
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);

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
    <div
      ref={box}
      className={`qm-window ${className ?? ''}`.trim()}
      onScroll={(event) => {
        const element = event.currentTarget;
        setView({ top: element.scrollTop, height: element.clientHeight || view.height });
      }}
    >
      <ul aria-label={label} className="qm-window-rows" style={{ height: items.length * rowHeight }}>
        {rows}
      </ul>
    </div>
  );
}

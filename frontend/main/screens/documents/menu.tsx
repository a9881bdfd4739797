// The small menus of the documents screen (status filter, sort, a row's actions): a trigger and a list of choices
// that a choice, Escape, or a mouse press outside closes.
import { useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { Check } from 'lucide-react';

/** Closes an open menu on a mouse press outside `inside` (its trigger and itself) or on Escape within the page. */
export function useDismiss(open: boolean, close: () => void, inside: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!inside.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open, close, inside]);
}

export interface MenuChoice<K extends string> {
  key: K;
  label: string;
}

/** A menu of choices, the chosen one (if any) with a check mark; choosing closes it. */
export function ChoiceMenu<K extends string>({
  label,
  heading,
  choices,
  chosen,
  onChoose,
  className,
}: {
  label: string;
  heading?: string;
  choices: readonly MenuChoice<K>[];
  chosen?: K;
  onChoose: (key: K) => void;
  className?: string;
}) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div className={`qm-docs-menu ${className ?? ''}`.trim()} role="menu" aria-label={label}>
      {heading && (
        <div className="qm-section-label qm-docs-menu-heading" role="presentation">
          {heading}
        </div>
      )}
      {choices.map((choice, index) => (
        <button
          key={choice.key}
          ref={index === 0 ? first : undefined}
          type="button"
          role={chosen === undefined ? 'menuitem' : 'menuitemradio'}
          aria-checked={chosen === undefined ? undefined : choice.key === chosen}
          className="qm-docs-menu-item"
          onClick={() => onChoose(choice.key)}
        >
          <span>{choice.label}</span>
          {choice.key === chosen ? <Check size={14} aria-hidden="true" /> : <span className="qm-docs-menu-space" />}
        </button>
      ))}
    </div>
  );
}

export function Spinner({ label }: { label?: string }) {
  return <span className="qm-docs-spinner" role={label ? 'status' : undefined} aria-label={label} aria-hidden={label ? undefined : true} />;
}

export function MenuAnchor({ children, anchor }: { children: ReactNode; anchor: RefObject<HTMLDivElement | null> }) {
  return (
    <div className="qm-docs-anchor" ref={anchor}>
      {children}
    </div>
  );
}
